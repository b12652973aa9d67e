// The run-time entry points generated from the one list in gl.h, the fixed state and the clear.
#include "gl/gl.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>

#define STOAT_GL_DEFINE(ret, var, type, params, oes, core) type var = nullptr;
STOAT_GL_ENTRY_POINTS(STOAT_GL_DEFINE)
#undef STOAT_GL_DEFINE

// A driver without the OES names usually has the same functions under their core names.
static GLFWglproc lookup(const char* oes_name, const char* core_name) {
  GLFWglproc proc = glfwGetProcAddress(oes_name);
  return proc ? proc : glfwGetProcAddress(core_name);
}

void GL_Load_Extensions() {
#define STOAT_GL_LOAD(ret, var, type, params, oes, core) var = reinterpret_cast<type>(lookup(oes, core));
  STOAT_GL_ENTRY_POINTS(STOAT_GL_LOAD)
#undef STOAT_GL_LOAD
}

bool GL_Has_Extensions() {
  bool all = true;
#define STOAT_GL_PRESENT(ret, var, type, params, oes, core) all = all && var;
  STOAT_GL_ENTRY_POINTS(STOAT_GL_PRESENT)
#undef STOAT_GL_PRESENT
  return all;
}

void GL_Set_Fixed_State() {
  glEnable(GL_CULL_FACE);
  glCullFace(GL_FRONT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void GL_Clear_Frame() {
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}
