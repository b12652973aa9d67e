// Process entry: start-up in a fixed order, the main script, then the frame loop until the
// window is asked to close or SIGINT/SIGTERM arrives. A normal close ends with exit
// status 1; a signal ends the same way after the current frame, with 128 + its number.
#include <GLFW/glfw3.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "app/runtime.h"

namespace {

volatile sig_atomic_t stop_signal = 0;

// The first signal asks the loop to stop after the frame it is in; a second one, for a
// run that does not get there (a script stuck in a loop), ends the process at once.
void on_stop_signal(int number) {
  if (stop_signal) _exit(128 + number);
  stop_signal = number;
}

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main() {
  catch_stop_signals();
  if (!Runtime_Start_Window()) return 1;
  Runtime_Run_Main_Script();
  while (!stop_signal && !glfwWindowShouldClose(runtime.window)) Runtime_Frame();
  // The audio stream closes at exit (the audio layer's atexit), as after a closed window.
  std::fflush(stdout);
  glfwTerminate();
  return stop_signal ? 128 + stop_signal : 1;
}
