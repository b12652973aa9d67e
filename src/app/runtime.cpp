// Start-up in its fixed order and the frame loop, which hands the frame clock's time scale
// down to the scene step and the renderer.
#include "app/runtime.h"

#include <GLFW/glfw3.h>

#include <cstdio>

#include "app/error_screen.h"
#include "app/frame_clock.h"
#include "app/stoat_module.h"
#include "audio/audio.h"
#include "base/frame_phases.h"
#include "gl/gl.h"
#include "gl/input.h"
#include "gl/window.h"
#include "io/report.h"
#include "model/store.h"
#include "render/camera.h"
#include "render/screenshot.h"
#include "render/shader.h"
#include "render/text.h"
#include "render/vram.h"
#include "scene/entity.h"
#include "script/registry.h"
#include "script/script.h"

// Brings the program up in two stages, window with GL state and then the main script, and runs
// single frames after that. GL loading needs the context Window_Create makes current, so the order
// is fixed. The runtime struct carries the window, program and time-scale pointer into each frame.
Runtime runtime;

static const char* const WINDOW_TITLE = "THE GRAVELINGS. VELDHAVEN KINDLEFEST. 2019";
static char glfw_error[512] = "no further detail";

// Keeps the latest GLFW error text, since glfwInit and window creation signal failure only through
// their return values.
static void remember_glfw_error(int code, const char* description) {
  std::snprintf(glfw_error, sizeof glfw_error, "%s (GLFW error 0x%x)", description, code);
}

bool Runtime_Start_Window() {
  glfwSetErrorCallback(remember_glfw_error);
  if (!glfwInit()) {
    Report_Oncef("stoat: cannot start GLFW: %s", glfw_error);
    return false;
  }
  WindowConfig config;
  WindowConfig_Init(&config, 640, 480, 0, 60, 0, WINDOW_TITLE, 4);
  GLFWwindow* window = Window_Create(&config);
  if (!window) {
    Report_Oncef("stoat: cannot create the 640x480 OpenGL window: %s", glfw_error);
    glfwTerminate();
    return false;
  }
  current_window = window;
  runtime.window = window;
  GL_Load_Extensions();
  // The batch code calls these unconditionally.
  if (!GL_Has_Extensions()) {
    Report_Once("stoat: the OpenGL driver has no vertex array objects or buffer mapping");
    glfwTerminate();
    return false;
  }
  GL_Set_Fixed_State();
  ModelStore_Init();
  runtime.program = Shader_Program_Create(DIFFUSE_VERTEX_SOURCE, DIFFUSE_FRAGMENT_SOURCE);
  runtime.matrix_location = Shader_Uniform_Location(runtime.program, "Matrix");
  Audio_Init_Library();
  return true;
}

void Runtime_Run_Main_Script() {
  Stoat_Module_Register();
  ScriptState* main_state = Script_State_New();
  Script_Register_API(main_state);
  script_host.main_state = main_state;
  Script_Run_File(main_state, "script.lua",
                  "there is no script.lua here: make a starter game with stoat-new DIR, or run one "
                  "elsewhere with stoat DIR");
  std::puts("Script done.");
  Projection_Set_Z_Up(60.0f, 1.3333334f, 0.25f, 100.0f);
  runtime.time_scale = FrameClock_Init(60);
  std::puts("Loop");
  std::fflush(stdout);
}

void Runtime_Frame() {
  FramePhases_Frame_Begin();
  FrameClock_Begin();
  Input_Poll_Mouse(runtime.window);
  Input_Poll_Joystick();
  const float time_scale = *runtime.time_scale;
  Scene_Set_Time_Scale(time_scale);
  {
    FramePhaseScope phase(FRAME_PHASE_HOOKS);
    EntityHooks_Run();
  }
  Scene_Step();
  VramBuffers_Update(time_scale);
  Camera_Update();
  FramePhases_Work_End();
  {
    FramePhaseScope phase(FRAME_PHASE_DRAW);
    GL_Clear_Frame();
    Render_Draw_Frame(runtime.program, runtime.matrix_location);
    ErrorScreen_Queue(frame_wall_clock.start_ns);  // over the game's own text
    Text_Draw();                                   // the frame's stoat.text queue, over the picture
    Screenshots_Write();                           // this frame's picture, before the swap
    phase.next(FRAME_PHASE_SWAP);
    glfwSwapBuffers(runtime.window);
    glfwPollEvents();
  }
  // What hooks printed is out before the next frame, even if the process is killed.
  std::fflush(stdout);
  FrameClock_End();
}
