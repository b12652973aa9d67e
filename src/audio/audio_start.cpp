// Starting the audio library without ever blocking the game: a check for free file
// descriptors, a time limit on the start, and a JACK client open that fails at once
// when no JACK server is running.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/audio.h"

namespace {

// True when something listens on the Unix socket at `path`.
bool socket_listens(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // A full backlog (EAGAIN) still means a server is there.
  bool listening = result == 0 || errno == EAGAIN || errno == EINPROGRESS;
  close(fd);
  return listening;
}

// JACK's client library, when opening a client, first opens a database of client
// properties guarded by a lock in shared memory: without enough file descriptors it
// waits on that lock for ever, and a process killed there leaves the lock taken for
// every later client. Nothing is to be gained from that with no server to talk to,
// so the audio library's JACK back end is told at once that there is none.
bool jack_server_running(const char* server_name, bool pipewire_library) {
  std::string name = server_name && *server_name ? server_name : "";
  if (name.empty()) {
    const char* env = std::getenv("JACK_DEFAULT_SERVER");
    name = env && *env ? env : "default";
  }
  const std::string uid = std::to_string(getuid());
  // jackd2 names its socket after the server and a user id (not always this process's:
  // a server started for every user has another one), jackd1 after the user.
  const std::string jack2_prefix = "jack_" + name + "_";
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/dev/shm", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.size() > jack2_prefix.size() + 2 && file.compare(0, jack2_prefix.size(), jack2_prefix) == 0 &&
        file.compare(file.size() - 2, 2, "_0") == 0 && socket_listens(it->path().string()))
      return true;
  }
  if (socket_listens("/dev/shm/jack-" + uid + "/" + name + "/jack_0")) return true;
  // PipeWire's JACK library talks to the PipeWire daemon instead.
  if (pipewire_library) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && socket_listens(std::string(runtime) + "/pipewire-0")) return true;
  }
  return false;
}

// Free file descriptors below the soft limit, counted without opening one (there may
// be none to open). Past 65536 the limit is taken as plenty.
long free_descriptors(long* limit_out) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 65536)
    return 65536;
  const long limit_now = static_cast<long>(limit.rlim_cur);
  *limit_out = limit_now;
  long open = 0;
  for (long fd = 0; fd < limit_now; ++fd)
    if (fcntl(static_cast<int>(fd), F_GETFD) != -1) ++open;
  return limit_now - open;
}

}  // namespace

// JACK's option and status bits (jack/types.h), as plain numbers: the header is not
// needed for this one function.
enum : int {
  JACK_SERVER_NAME = 0x04,
  JACK_LOAD_NAME = 0x08,
  JACK_LOAD_INIT = 0x10,
  JACK_SESSION_ID = 0x20,
  JACK_FAILURE = 0x01,
  JACK_SERVER_FAILED = 0x10,
};

extern "C" {
struct jack_client_opaque;
using jack_open_function = jack_client_opaque* (*)(const char*, int, int*, ...);

// Takes the place of the JACK library's own function for the whole process (the audio
// library finds this one first), and hands on to it when a server runs.
__attribute__((visibility("default"))) jack_client_opaque* jack_client_open(const char* client_name,
                                                                            int options, int* status, ...) {
  // The optional arguments, in the order the options name them.
  const char* extra[4] = {nullptr, nullptr, nullptr, nullptr};
  const char* server_name = nullptr;
  int extra_count = 0;
  va_list args;
  va_start(args, status);
  for (int bit : {JACK_SERVER_NAME, JACK_LOAD_NAME, JACK_LOAD_INIT, JACK_SESSION_ID}) {
    if (!(options & bit)) continue;
    extra[extra_count] = va_arg(args, const char*);
    if (bit == JACK_SERVER_NAME) server_name = extra[extra_count];
    ++extra_count;
  }
  va_end(args);

  auto real = reinterpret_cast<jack_open_function>(dlsym(RTLD_NEXT, "jack_client_open"));
  Dl_info library{};
  bool pipewire = real && dladdr(reinterpret_cast<void*>(real), &library) && library.dli_fname &&
                  std::strstr(library.dli_fname, "pipewire");
  if (!real || !jack_server_running(server_name, pipewire)) {
    if (status) *status = JACK_FAILURE | JACK_SERVER_FAILED;
    return nullptr;
  }
  return real(client_name, options, status, extra[0], extra[1], extra[2], extra[3]);
}
}

bool Audio_Start_Library(double time_limit_seconds, std::string* reason) {
  // Below this many free descriptors the audio library's device scan can fail half
  // way, which it does not survive.
  constexpr long NEEDED = AUDIO_START_DESCRIPTORS;
  long limit = 0;
  long free_now = free_descriptors(&limit);
  if (free_now < NEEDED) {
    *reason = "only " + std::to_string(free_now) + " file descriptors are free (ulimit -n is " +
              std::to_string(limit) + ", the audio library needs " + std::to_string(NEEDED) +
              "); raise the limit with ulimit -n";
    return false;
  }

  // The start runs on a thread of its own so that a start that never returns cannot
  // hold up the game; such a thread is left behind, and PortAudio is never used.
  struct Start {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    PaError result = paNoError;
  };
  auto start = std::make_shared<Start>();
  try {
    std::thread([start] {
      PaError result = Pa_Initialize();
      std::lock_guard<std::mutex> lock(start->mutex);
      start->result = result;
      start->finished = true;
      start->done.notify_one();
    }).detach();
  } catch (...) {
    *reason = "no thread could be started for the audio library";
    return false;
  }
  std::unique_lock<std::mutex> lock(start->mutex);
  if (!start->done.wait_for(lock, std::chrono::duration<double>(time_limit_seconds),
                            [&] { return start->finished; })) {
    char text[160];
    std::snprintf(text, sizeof text, "the audio library did not start within %.0f s", time_limit_seconds);
    *reason = text;
    return false;
  }
  if (start->result != paNoError) {
    *reason = std::string("the audio library did not start: ") + Pa_GetErrorText(start->result);
    return false;
  }
  return true;
}
