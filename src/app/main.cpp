// Process entry: start-up in a fixed order, the main script, then the frame loop until the
// window is asked to close. A normal close ends with exit status 1.
#include <GLFW/glfw3.h>

#include "app/runtime.h"

int main() {
  if (!Runtime_Start_Window()) return 1;
  Runtime_Run_Main_Script();
  while (!glfwWindowShouldClose(runtime.window)) Runtime_Frame();
  glfwTerminate();
  return 1;
}
