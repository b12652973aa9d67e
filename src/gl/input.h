// Mouse position for Get_Mouse, joystick arrays, and the native input table for the FFI.
#pragma once
#include <cstdint>

struct GLFWwindow;

struct InputState {
  float mouse_x;
  float mouse_y;
  const unsigned char* buttons;  // GLFW_JOYSTICK_1 at the last poll, owned by GLFW
  const float* axes;
  int button_count;
  int axis_count;
  unsigned char mouse_buttons[3];  // left, right, middle held at the last mouse poll
};
extern InputState input_state;

// Three function pointers, read by scripts through LuaJIT's FFI.
struct InputApiTable {
  int (*key_state)(int key);
  int (*joystick_button)(int joystick, int button);
  float (*joystick_axis)(int joystick, int axis);
};
extern InputApiTable input_api_table;

void Input_Poll_Mouse(GLFWwindow* window);
void Input_Poll_Joystick();
// Whether mouse button n (1 left, 2 right, 3 middle) was held at the last mouse poll; false
// for any other n.
bool Input_Mouse_Button(int n);
int input_key_state(int key);
int input_joystick_button(int joystick, int button);
float input_joystick_axis(int joystick, int axis);
// Fills the table with the three functions and returns it.
InputApiTable* Input_Api_Table();
void Input_Reset();
