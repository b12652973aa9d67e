// The GL layer: the entry points fetched at run time, the fixed state and the frame clear.
// Everything that issues GL calls sits on this layer or above it (render); app only asks
// for the steps below.
#pragma once

// The entry points fetched at run time, in one list: X(return type, variable, function
// type, parameter list, OES name, core name). Their function types, declarations, definitions and loading
// are all generated from it (OES names first, the core names as fallback).
#define STOAT_GL_ENTRY_POINTS(X)                                                                        \
  X(void, gl_gen_vertex_arrays, GlGenVertexArraysFn, (int n, unsigned* arrays), "glGenVertexArraysOES", \
    "glGenVertexArrays")                                                                                \
  X(void, gl_bind_vertex_array, GlBindVertexArrayFn, (unsigned array), "glBindVertexArrayOES",          \
    "glBindVertexArray")                                                                                \
  X(void, gl_delete_vertex_arrays, GlDeleteVertexArraysFn, (int n, const unsigned* arrays),             \
    "glDeleteVertexArraysOES", "glDeleteVertexArrays")                                                  \
  X(void*, gl_map_buffer, GlMapBufferFn, (unsigned target, unsigned access), "glMapBufferOES",          \
    "glMapBuffer")                                                                                      \
  X(unsigned char, gl_unmap_buffer, GlUnmapBufferFn, (unsigned target), "glUnmapBufferOES", "glUnmapBuffer")

#define STOAT_GL_DECLARE(ret, var, type, params, oes, core) \
  typedef ret(*type) params;                                \
  extern type var;
STOAT_GL_ENTRY_POINTS(STOAT_GL_DECLARE)
#undef STOAT_GL_DECLARE

// Fetches every entry point of the list from the current context (null when missing).
void GL_Load_Extensions();
// True when every entry point of the list was found (the batch code calls them unconditionally).
bool GL_Has_Extensions();
// The fixed GL state set once at start-up.
void GL_Set_Fixed_State();
// Clears the colour and depth buffers to opaque black, at the start of a frame's drawing.
void GL_Clear_Frame();
