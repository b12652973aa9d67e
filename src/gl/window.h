// The application window and its GL context (the GL entry points live in gl/gl.h).
#pragma once
#include <cstdint>

struct GLFWwindow;
struct GLFWmonitor;

struct WindowConfig {
  int32_t width;
  int32_t height;
  int32_t fullscreen;
  int32_t refresh_rate;
  int32_t resizable;
  int32_t samples;
  const char* title;
  GLFWmonitor* monitor;
};

WindowConfig* WindowConfig_Init(WindowConfig* config, int32_t width, int32_t height, int32_t fullscreen,
                                int32_t refresh_rate, int32_t resizable, const char* title, int32_t samples);
GLFWwindow* Window_Create(WindowConfig* config);

// The window kept for keyboard queries.
extern GLFWwindow* current_window;

// Sets the title of the kept window: false (nothing done) when there is none.
bool Window_Set_Title(const char* title);
