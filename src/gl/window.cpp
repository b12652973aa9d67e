// Window creation: the GLFW hints and the window kept for keyboard queries.
#include "gl/window.h"

#include <GLFW/glfw3.h>

// Starts null and Window_Create does not assign it, only returning the new window; until it is
// set, Window_Set_Title changes nothing and returns false.
GLFWwindow* current_window = nullptr;

WindowConfig* WindowConfig_Init(WindowConfig* config, int32_t width, int32_t height, int32_t fullscreen,
                                int32_t refresh_rate, int32_t resizable, const char* title, int32_t samples) {
  config->width = width;
  config->height = height;
  config->fullscreen = fullscreen;
  config->refresh_rate = refresh_rate;
  config->resizable = resizable;
  // Only the pointer is stored, so the text must stay alive until Window_Create has used it.
  config->title = title;
  config->samples = samples;
  return config;
}

GLFWwindow* Window_Create(WindowConfig* config) {
  // With a null monitor GLFW opens an ordinary window instead of a fullscreen one.
  config->monitor = config->fullscreen ? glfwGetPrimaryMonitor() : nullptr;
  // Hints apply only to windows created after them, so they must precede glfwCreateWindow.
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_RESIZABLE, config->resizable);
  glfwWindowHint(GLFW_SAMPLES, config->samples);
  glfwWindowHint(GLFW_REFRESH_RATE, config->refresh_rate);
  GLFWwindow* window =
      glfwCreateWindow(config->width, config->height, config->title, config->monitor, nullptr);
  // If creation failed, the current context is left alone and the caller gets null.
  if (window) glfwMakeContextCurrent(window);
  return window;
}

bool Window_Set_Title(const char* title) {
  if (!title || !current_window) return false;
  glfwSetWindowTitle(current_window, title);
  return true;
}
