// The shared hidden GL window of the tests and benchmarks.
#include "support/gl_context.h"

#include <GLFW/glfw3.h>

#include <cstdlib>
#include <cstring>

#include "gl/gl.h"
#include "gl/window.h"

GLFWwindow* gl_test_context() {
  static GLFWwindow* window = nullptr;
  static bool tried = false;
  if (tried) {
    if (window) glfwMakeContextCurrent(window);
    return window;
  }
  // Set before the first attempt, so a failure is remembered too: later calls return null at once
  // without trying GLFW again.
  tried = true;
  if (!glfwInit()) return nullptr;
  // Hints need an initialised GLFW and affect only windows created afterwards, hence its place
  // between the two.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  WindowConfig config;
  WindowConfig_Init(&config, 640, 480, 0, 60, 0, "stoat test", 4);
  window = Window_Create(&config);
  if (!window) return nullptr;
  current_window = window;
  GL_Load_Extensions();
  GL_Set_Fixed_State();
  return window;
}

bool gl_missing_allowed() {
  const char* value = std::getenv("STOAT_ALLOW_NO_GL");
  // The text is not parsed, so even "no" or "00" gives true.
  return value && *value && std::strcmp(value, "0") != 0;
}
