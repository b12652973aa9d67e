// Restart by re-execution: nothing of the old game (Lua states, tables, GL objects, the
// messages already shown) survives into the new one, and the process id stays the same.
#include "app/restart.h"

#include <GLFW/glfw3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/audio.h"

namespace {

struct RestartState {
  char** argv = nullptr;
  // The folder the process started in, by name: a descriptor held open for the whole run
  // would take one that the game may need when its limit is low.
  std::string start_folder;
  int start_folder_errno = 0;
  bool requested = false;
};
RestartState restart_state;

const char* const SELF = "/proc/self/exe";

}  // namespace

void Restart_Remember_Start(char** argv) {
  restart_state.argv = argv;
  char* folder = getcwd(nullptr, 0);
  if (folder) {
    restart_state.start_folder = folder;
    std::free(folder);
  } else {
    restart_state.start_folder_errno = errno;
  }
}

void Restart_Request() { restart_state.requested = true; }

bool Restart_Requested() { return restart_state.requested; }

void Restart_Exec() {
  std::fflush(stdout);
  std::fflush(stderr);
  const char* refusal = nullptr;
  int error = 0;
  if (!restart_state.argv) {
    refusal = "the program's arguments were not kept";
  } else if (restart_state.start_folder.empty()) {
    refusal = "the folder it started in has no name";
    error = restart_state.start_folder_errno;
  }
  if (refusal) {
    std::fprintf(stderr, "stoat: cannot restart: %s%s%s\n", refusal, error ? ": " : "",
                 error ? strerror(error) : "");
    return;
  }
  // A relative game folder in the arguments is entered again from where the first start was.
  if (chdir(restart_state.start_folder.c_str()) != 0) {
    std::fprintf(stderr, "stoat: cannot restart: cannot go back to the folder it started in: %s\n",
                 strerror(errno));
    return;
  }
  Audio_Close_Stream();
  glfwTerminate();
  // Files the game left open (io.open) are not handed on to the new image.
  close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  execv(SELF, restart_state.argv);
  std::fprintf(stderr, "stoat: cannot restart: cannot execute %s: %s\n", SELF, strerror(errno));
}
