// A real GL context for tests and benchmarks: a hidden 640x480 GLFW window with the
// runtime's hints, current on the calling thread, with the GL entry points loaded.
#pragma once

struct GLFWwindow;

// Creates the context once per process (later calls reuse it). Returns null when no
// display or GL is available; tests must then fail, not skip, when CI is set.
GLFWwindow* gl_test_context();
