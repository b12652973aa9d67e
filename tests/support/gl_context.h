// A real GL context for tests and benchmarks: a hidden 640x480 GLFW window with the
// runtime's hints, current on the calling thread, with the GL entry points loaded.
#pragma once

struct GLFWwindow;

// Creates the context once per process (later calls reuse it). Returns null when no
// display or GL is available; tests then fail (see require_gl.h) unless skipping them has
// been asked for with STOAT_ALLOW_NO_GL.
GLFWwindow* gl_test_context();

// True when STOAT_ALLOW_NO_GL is set to anything but "" or "0": the developer accepts that
// the GL tests skip on a machine without a display.
bool gl_missing_allowed();
