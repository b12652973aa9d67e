// Runs the real stoat binary in a temporary game folder.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct GameDir {
  std::filesystem::path path;  // a fresh temporary folder, removed by the destructor
  GameDir();
  ~GameDir();
  GameDir(const GameDir&) = delete;
  GameDir& operator=(const GameDir&) = delete;
  // Writes a file (relative path) into the folder and returns its full path.
  std::filesystem::path write(const std::string& name, const std::string& content) const;
  std::filesystem::path file(const std::string& name) const { return path / name; }
};

struct RunResult {
  int exit_status = -1;  // exit code, or 128 + signal when killed by a signal
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct RunOptions {
  double timeout_seconds = 30;
  // Environment additions; HOME is always a private folder (dir/home) unless set here.
  std::map<std::string, std::string> env;
  // Called once ~`after_seconds` after start while the process runs (e.g. send X input).
  double after_seconds = -1;
  void (*after)(void* user) = nullptr;
  void* user = nullptr;
  // Command-line arguments after the program's name (none: the contract's start).
  std::vector<std::string> args;
  // The working directory to start in, when not the game folder itself.
  std::filesystem::path cwd;
};

// Runs `stoat` with `dir` (or options.cwd) as working directory; kills it at the time limit.
RunResult run_stoat(const GameDir& dir, const RunOptions& options = {});
// The process id of the stoat that run_stoat is running, for an `after` callback that
// sends it signals.
int running_stoat_pid();

// Asks the stoat window (found by its title) to close, as a window manager does
// (WM_DELETE_WINDOW). Returns false when the window is not found.
bool x11_close_stoat_window();

// Whether a window with exactly this title is on the display (DISPLAY).
bool x11_window_titled(const char* title);

// Moves the pointer to (x, y) in the stoat window's coordinates.
bool x11_warp_pointer_to_stoat_window(int x, int y);
// Presses (down = true) or releases a key, by X keysym name such as "a" or "Left".
bool x11_key(const char* keysym_name, bool down);

// A private Xvfb for tests that send input: nothing else's windows can take the pointer or
// the keyboard focus. Sets DISPLAY for this process (and so for run_stoat) while it lives.
struct PrivateDisplay {
  PrivateDisplay();
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  bool ok() const { return pid > 0; }
  int pid = -1;
  std::string previous;
};
