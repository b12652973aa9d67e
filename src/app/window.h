// The application window, its GL context and the GL entry points fetched at run time.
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

// Vertex-array and buffer-mapping entry points (OES names, core names as fallback).
typedef void (*GlGenVertexArraysFn)(int n, unsigned* arrays);
typedef void (*GlBindVertexArrayFn)(unsigned array);
typedef void (*GlDeleteVertexArraysFn)(int n, const unsigned* arrays);
typedef void* (*GlMapBufferFn)(unsigned target, unsigned access);
typedef unsigned char (*GlUnmapBufferFn)(unsigned target);
extern GlGenVertexArraysFn gl_gen_vertex_arrays;
extern GlBindVertexArrayFn gl_bind_vertex_array;
extern GlDeleteVertexArraysFn gl_delete_vertex_arrays;
extern GlMapBufferFn gl_map_buffer;
extern GlUnmapBufferFn gl_unmap_buffer;

void GL_Load_Extensions();
// The fixed GL state set once at start-up.
void GL_Set_Fixed_State();
