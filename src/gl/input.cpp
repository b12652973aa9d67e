// Input polling (mouse, joystick 1) and the key and joystick queries behind the FFI table.
#include "gl/input.h"

#include <GLFW/glfw3.h>

#include "gl/window.h"

InputState input_state;
InputApiTable input_api_table;

void Input_Poll_Mouse(GLFWwindow* window) {
  double cx = 0, cy = 0;
  int w = 0, h = 0;
  glfwGetCursorPos(window, &cx, &cy);
  glfwGetWindowSize(window, &w, &h);
  input_state.mouse_x = static_cast<float>(cx / w * 2 - 1);
  input_state.mouse_y = static_cast<float>(cy / h * 2 - 1);
  static const int buttons[3] = {GLFW_MOUSE_BUTTON_LEFT, GLFW_MOUSE_BUTTON_RIGHT, GLFW_MOUSE_BUTTON_MIDDLE};
  for (int i = 0; i < 3; ++i)
    input_state.mouse_buttons[i] = glfwGetMouseButton(window, buttons[i]) == GLFW_PRESS;
}

bool Input_Mouse_Button(int n) { return n >= 1 && n <= 3 && input_state.mouse_buttons[n - 1]; }

void Input_Poll_Joystick() {
  input_state.buttons = glfwGetJoystickButtons(GLFW_JOYSTICK_1, &input_state.button_count);
  input_state.axes = glfwGetJoystickAxes(GLFW_JOYSTICK_1, &input_state.axis_count);
  if (!input_state.buttons) input_state.button_count = 0;
  if (!input_state.axes) input_state.axis_count = 0;
}

int input_key_state(int key) {
  if (!current_window) return 0;
  return glfwGetKey(current_window, key);
}

// GLFW asserts on a joystick id outside its range, so such ids are answered here, as an
// absent joystick.
static bool joystick_id_valid(int joystick) {
  return joystick >= GLFW_JOYSTICK_1 && joystick <= GLFW_JOYSTICK_LAST;
}

// Positions beyond what GLFW reported at the last poll read as released / centred.
int input_joystick_button(int joystick, int button) {
  if (!joystick_id_valid(joystick) || !glfwJoystickPresent(joystick)) return 0;
  if (!input_state.buttons || button < 0 || button >= input_state.button_count) return 0;
  return input_state.buttons[button];
}

float input_joystick_axis(int joystick, int axis) {
  if (!joystick_id_valid(joystick) || !glfwJoystickPresent(joystick)) return 0.0f;
  if (!input_state.axes || axis < 0 || axis >= input_state.axis_count) return 0.0f;
  return input_state.axes[axis];
}

InputApiTable* Input_Api_Table() {
  input_api_table.key_state = input_key_state;
  input_api_table.joystick_button = input_joystick_button;
  input_api_table.joystick_axis = input_joystick_axis;
  return &input_api_table;
}

void Input_Reset() { input_state = InputState{}; }
