/*
 * Runs the stoat binary as a child process and drives its window over X11. run_stoat forks, starts
 * the binary inside a GameDir with HOME pointing into it, and gathers both output streams through
 * pipes until they close or time runs out. During that loop it can call back into the test, which
 * may use the x11 helpers or running_stoat_pid to act on the live process. The x11 helpers each
 * open their own connection to whatever DISPLAY names, so a PrivateDisplay has to exist before the
 * run for the child and the helpers to meet on its server.
 */
#include "support/stoat_run.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace fs = std::filesystem;

GameDir::GameDir() {
  std::random_device rd;
  for (;;) {
    path =
        fs::temp_directory_path() / ("stoat-game-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    // create_directory returns false for a folder that already exists, so a name collision draws
    // another number instead of sharing the folder.
    if (fs::create_directory(path, ec)) break;
  }
  fs::create_directory(path / "home");
}

GameDir::~GameDir() {
  if (std::getenv("STOAT_KEEP_GAME_DIRS")) return;
  std::error_code ec;
  fs::remove_all(path, ec);
}

fs::path GameDir::write(const std::string& name, const std::string& content) const {
  fs::path full = path / name;
  // The name may hold subfolders, as in "home/.asoundrc", so the parents are made first.
  fs::create_directories(full.parent_path());
  std::ofstream(full, std::ios::binary) << content;
  return full;
}

static pid_t running_pid = -1;

int running_stoat_pid() { return running_pid; }

RunResult run_stoat(const GameDir& dir, const RunOptions& options) {
  RunResult result;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return result;
  std::vector<char*> argv{const_cast<char*>(STOAT_BINARY)};
  for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const fs::path& cwd = options.cwd.empty() ? dir.path : options.cwd;
  pid_t pid = fork();
  if (pid == 0) {
    // The child leads its own process group, so that kill(-pid) also reaches processes it starts.
    setpgid(0, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    setenv("HOME", (dir.path / "home").c_str(), 1);
    // Applied after HOME, so an entry in options.env can replace it.
    for (const auto& [key, value] : options.env) setenv(key.c_str(), value.c_str(), 1);
    execv(STOAT_BINARY, argv.data());
    _exit(127);
  }
  running_pid = pid;
  // The parent must drop its copies of the write ends, or read would not report end of file after
  // the child exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  bool after_done = options.after == nullptr;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    // The callback runs inside this loop: while it works, no output is drained and the time limit
    // is not checked, yet its time counts towards that limit.
    if (!after_done && elapsed() >= options.after_seconds) {
      after_done = true;
      options.after(options.user);
    }
    if (elapsed() > options.timeout_seconds) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
      break;
    }
    // The 50 ms wait bounds how late the callback and the time limit are noticed when the child is
    // silent.
    if (poll(fds, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors, so a finished stream stays in the array without
        // waking it.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (pollfd& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  running_pid = -1;
  // Whatever the process started in its group (none expected) goes with it.
  kill(-pid, SIGKILL);
  // A run killed at the time limit by SIGKILL (9) reports 128 + 9 = 137.
  if (WIFEXITED(status))
    result.exit_status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exit_status = 128 + WTERMSIG(status);
  return result;
}

// Depth-first search from the given window down, comparing the whole title; returns the first
// match, or 0 when there is none.
static Window find_window(Display* display, Window window, const char* title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    bool match = std::strcmp(name, title) == 0;
    XFree(name);
    if (match) return window;
  }
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = find_window(display, children[i], title);
  if (children) XFree(children);
  return found;
}

bool x11_window_titled(const char* title) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const bool found = find_window(display, DefaultRootWindow(display), title) != 0;
  XCloseDisplay(display);
  return found;
}

bool x11_close_stoat_window() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  Window window =
      find_window(display, DefaultRootWindow(display), "THE GRAVELINGS. VELDHAVEN KINDLEFEST. 2019");
  if (window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
  }
  XCloseDisplay(display);
  return window != 0;
}

#include <X11/extensions/XTest.h>

bool x11_warp_pointer_to_stoat_window(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  Window window =
      find_window(display, DefaultRootWindow(display), "THE GRAVELINGS. VELDHAVEN KINDLEFEST. 2019");
  if (window) {
    // With no source window and a destination given, x and y count from the destination's top left
    // corner.
    XWarpPointer(display, None, window, 0, 0, 0, 0, x, y);
    XFlush(display);
  }
  XCloseDisplay(display);
  return window != 0;
}

bool x11_key(const char* keysym_name, bool down) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  // An unknown keysym name, or one without a key on this keyboard, gives keycode 0 and so false.
  KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym_name));
  bool ok = code != 0 && XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
  XFlush(display);
  XCloseDisplay(display);
  return ok;
}

PrivateDisplay::PrivateDisplay() {
  if (const char* d = std::getenv("DISPLAY")) previous = d;
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
           "+extension", "GLX", static_cast<char*>(nullptr));
    _exit(127);
  }
  // If Xvfb cannot start, the child's exit now closes the last write end; the read below then ends
  // with an empty number, and pid stays -1.
  close(fds[1]);
  std::string number;
  char c;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return;
  }
  pid = child;
  // Xvfb writes the display number it picked and a newline to the pipe: "99\n" becomes ":99".
  setenv("DISPLAY", (":" + number).c_str(), 1);
}

PrivateDisplay::~PrivateDisplay() {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  if (previous.empty())
    unsetenv("DISPLAY");
  else
    setenv("DISPLAY", previous.c_str(), 1);
}
