/*
 * Turns a filled WindowConfig into a GLFW window with a current GL 2.0 context, then fetches GL
 * function pointers and sets the fixed render state. The order matters: both GL functions act on
 * the current context, so they must follow a successful Window_Create. The fetched pointers are
 * globals and stay null until GL_Load_Extensions runs.
 */
#include "app/window.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>

GLFWwindow* current_window = nullptr;
GlGenVertexArraysFn gl_gen_vertex_arrays = nullptr;
GlBindVertexArrayFn gl_bind_vertex_array = nullptr;
GlDeleteVertexArraysFn gl_delete_vertex_arrays = nullptr;
GlMapBufferFn gl_map_buffer = nullptr;
GlUnmapBufferFn gl_unmap_buffer = nullptr;

// Leaves monitor unset, since Window_Create fills it in. The title pointer is stored without
// copying, so the string must outlive the window's creation.
WindowConfig* WindowConfig_Init(WindowConfig* config, int32_t width, int32_t height, int32_t fullscreen,
                                int32_t refresh_rate, int32_t resizable, const char* title, int32_t samples) {
  config->width = width;
  config->height = height;
  config->fullscreen = fullscreen;
  config->refresh_rate = refresh_rate;
  config->resizable = resizable;
  config->title = title;
  config->samples = samples;
  return config;
}

GLFWwindow* Window_Create(WindowConfig* config) {
  config->monitor = config->fullscreen ? glfwGetPrimaryMonitor() : nullptr;
  // Hints affect only windows created after them, so they all precede glfwCreateWindow.
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_RESIZABLE, config->resizable);
  glfwWindowHint(GLFW_SAMPLES, config->samples);
  glfwWindowHint(GLFW_REFRESH_RATE, config->refresh_rate);
  GLFWwindow* window =
      glfwCreateWindow(config->width, config->height, config->title, config->monitor, nullptr);
  // On failure the caller gets null and the current context is left unchanged.
  if (window) glfwMakeContextCurrent(window);
  return window;
}

// A driver without the OES names usually has the same functions under their core names.
static GLFWglproc lookup(const char* oes_name, const char* core_name) {
  GLFWglproc proc = glfwGetProcAddress(oes_name);
  return proc ? proc : glfwGetProcAddress(core_name);
}

void GL_Load_Extensions() {
  // A pointer ends up null when neither name resolves.
  gl_gen_vertex_arrays =
      reinterpret_cast<GlGenVertexArraysFn>(lookup("glGenVertexArraysOES", "glGenVertexArrays"));
  gl_bind_vertex_array =
      reinterpret_cast<GlBindVertexArrayFn>(lookup("glBindVertexArrayOES", "glBindVertexArray"));
  gl_delete_vertex_arrays =
      reinterpret_cast<GlDeleteVertexArraysFn>(lookup("glDeleteVertexArraysOES", "glDeleteVertexArrays"));
  gl_map_buffer = reinterpret_cast<GlMapBufferFn>(lookup("glMapBufferOES", "glMapBuffer"));
  gl_unmap_buffer = reinterpret_cast<GlUnmapBufferFn>(lookup("glUnmapBufferOES", "glUnmapBuffer"));
}

void GL_Set_Fixed_State() {
  glEnable(GL_CULL_FACE);
  // With GL's default winding, counter-clockwise triangles are front faces, so only clockwise ones
  // are drawn.
  glCullFace(GL_FRONT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glEnable(GL_BLEND);
  // A source alpha of 0.25 gives a quarter new colour and three quarters old, so the result
  // depends on draw order.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}
