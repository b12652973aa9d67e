// The runtime's start-up steps and one frame of the loop, shared by main and the soak test.
#pragma once

struct GLFWwindow;

struct Runtime {
  GLFWwindow* window;
  unsigned program;     // the diffuse program
  int matrix_location;  // its "Matrix" uniform
  float* time_scale;    // the frame clock's, read once per frame
};
extern Runtime runtime;

// GLFW, the window, GL entry points and fixed state, the model store, the program and the
// audio library. On failure prints one line on stderr and returns false.
bool Runtime_Start_Window();
// Runs "script.lua" in a new main state, then sets the projection and the frame clock.
void Runtime_Run_Main_Script();
// One frame, from the clock's start to its sleep.
void Runtime_Frame();
