// Process entry: the command line, start-up in a fixed order, the main script, then the
// frame loop until the window is asked to close, SIGINT/SIGTERM arrives or the game asks
// for a restart. A normal close ends with exit status 1; a signal ends the same way after
// the current frame, with 128 + its number; a bad command line ends with status 2.
#include <GLFW/glfw3.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/restart.h"
#include "app/runtime.h"

#ifndef STOAT_VERSION
#define STOAT_VERSION "0.0.0"
#endif

namespace {

volatile sig_atomic_t stop_signal = 0;

// The first signal asks the loop to stop after the frame it is in; a second one, for a
// run that does not get there (a script stuck in a loop), ends the process at once.
void on_stop_signal(int number) {
  if (stop_signal) _exit(128 + number);
  stop_signal = number;
}

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void usage(std::FILE* out) {
  std::fputs(
      "usage: stoat [DIR]\n"
      "Runs the game in DIR, or in the current folder without one: its script.lua once,\n"
      "then frames at 60 per second in a 640x480 window until the window is closed.\n"
      "\n"
      "  -h, --help     show this help and exit\n"
      "      --version  show the version and exit\n"
      "  --             take what follows as DIR even when it starts with '-'\n"
      "\n"
      "Exit status: 1 when the window is closed or script.lua cannot be loaded, 2 for a\n"
      "bad command line or a DIR that cannot be entered, 128+N after signal N.\n",
      out);
}

// What the command line asks for: a game to run (true, after entering its folder when one
// is named) or an answer given here (false, with the exit status).
bool read_command_line(int argc, char** argv, int* status) {
  const char* folder = nullptr;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!options_done && arg[0] == '-') {
      if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
        usage(stdout);
        *status = 0;
        return false;
      }
      if (std::strcmp(arg, "--version") == 0) {
        std::puts("stoat " STOAT_VERSION);
        *status = 0;
        return false;
      }
      if (std::strcmp(arg, "--") == 0) {
        options_done = true;
        continue;
      }
      std::fprintf(stderr, "stoat: unknown option %s\n", arg);
      usage(stderr);
      *status = 2;
      return false;
    }
    if (folder) {
      std::fprintf(stderr, "stoat: one game folder at most (%s, then %s)\n", folder, arg);
      usage(stderr);
      *status = 2;
      return false;
    }
    folder = arg;
  }
  if (folder && chdir(folder) != 0) {
    std::fprintf(stderr, "stoat: cannot enter the game folder %s: %s\n", folder, std::strerror(errno));
    *status = 2;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Restart_Remember_Start(argv);
  int status = 0;
  if (!read_command_line(argc, argv, &status)) return status;
  catch_stop_signals();
  if (!Runtime_Start_Window()) return 1;
  Runtime_Run_Main_Script();
  while (!stop_signal && !Restart_Requested() && !glfwWindowShouldClose(runtime.window)) Runtime_Frame();
  // The audio stream closes at exit (the audio layer's atexit), as after a closed window.
  std::fflush(stdout);
  if (Restart_Requested() && !stop_signal) Restart_Exec();  // returns only when it cannot
  glfwTerminate();
  return stop_signal ? 128 + stop_signal : 1;
}
