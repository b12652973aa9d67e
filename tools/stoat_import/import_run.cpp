// stoat-import's command line: options, the walk over files and folders, one worker
// thread per core converting one file at a time, the progress line and the summary.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "asset_kinds.h"
#include "iqm_writer.h"
#include "printable.h"
#include "stoat_import.h"

namespace fs = std::filesystem;

namespace {

const char* const USAGE =
    "usage: stoat-import [options] INPUT...\n"
    "Converts models to IQM, images to DDS and sounds to Ogg Vorbis for stoat. Each INPUT\n"
    "is a file or a folder (every file with a known extension in it, recursively).\n"
    "  -o, --out DIR   where outputs go (default: next to each input)\n"
    "  --fps N         animation sampling rate (default: the file's key rate, else 30)\n"
    "  --scale S       uniform scale applied to models (default 1)\n"
    "  --up y|z        the source's up axis (default: from the file, else y)\n"
    "  --origin keep|feet|center  where a model's origin goes (default keep)\n"
    "  --dxt1, --dxt5  force a texture format (default: DXT1 if opaque, else DXT5);\n"
    "  --dxt3          or DXT3, explicit 4-bit alpha\n"
    "  --no-mipmaps    write level 0 only\n"
    "  --pot           resize images to the nearest powers of two (default: keep the size)\n"
    "  --quality Q     Vorbis quality, -0.1 to 1.0 (default 0.4)\n"
    "  -f, --force     replace existing outputs that stoat-import wrote\n"
    "  -v, --verbose   name every file written, a model's size and its animations by number\n"
    "  --formats       list every extension this stoat-import converts, by kind\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "Models: glTF, FBX, COLLADA, X, MD5, OBJ, 3DS, PLY and more (through assimp).\n"
    "Images: PNG, JPG, TGA, BMP, PSD, GIF, HDR, PNM. Sounds: WAV, FLAC, AIFF, Ogg, MP3.\n";

struct Job {
  std::string input;
  std::string output;
  const AssetKind* kind;
};

// Takes the whole text or nothing: "30fps" leaves a tail at `end`, an empty text leaves `end` at
// the start, and "1e999" sets errno. The self-comparison rejects "nan". "inf" does pass, so
// callers need an upper bound, as the ones below have. On failure `*out` is left alone.
bool parse_number(const char* text, double* out) {
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text, &end);
  if (errno || end == text || *end || !(value == value)) return false;
  *out = value;
  return true;
}

// Serialises everything written to stderr, and owns the progress line that a terminal shows.
// Every text is one line; the control bytes in it are escaped here.
struct Console {
  // Guards `progress_shown`, `said` and the writes themselves. It is not recursive, so a method
  // that holds it must not call another one that locks.
  std::mutex lock;
  bool terminal = isatty(STDERR_FILENO) == 1;
  bool progress_shown = false;
  // Every text already printed by line(), kept for the whole run so that a complaint repeated by
  // many children shows once.
  std::set<std::string> said;

  void clear_progress() {
    if (progress_shown) std::fputs("\r\033[K", stderr);
    progress_shown = false;
  }
  void line(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock);
    if (!said.insert(text).second) return;
    clear_progress();
    std::fprintf(stderr, "%s\n", printable(text).c_str());
  }
  // Lines of --verbose output on stdout, each escaped on its own.
  void say(const std::vector<std::string>& lines) {
    std::lock_guard<std::mutex> hold(lock);
    clear_progress();
    for (const std::string& text : lines) std::fprintf(stdout, "%s\n", printable(text).c_str());
    std::fflush(stdout);
  }
  void progress(size_t done, size_t total, const std::string& current) {
    if (!terminal) return;
    std::lock_guard<std::mutex> hold(lock);
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", done, total, printable(current).c_str());
    std::fflush(stderr);
    progress_shown = true;
  }
  void finish() {
    std::lock_guard<std::mutex> hold(lock);
    clear_progress();
  }
};

// Whether the kind's outputs are files of this extension (".iqm", ".dds", ".ogg").
bool makes(const AssetKind* kind, const char* extension) {
  return kind && std::strcmp(kind->loads, extension) == 0;
}

bool convert_here(const AssetKind* kind, const std::string& input, const ImportOptions& options,
                  std::vector<uint8_t>* bytes, ImportReport* report) {
  if (kind && kind->convert) return kind->convert(input, options, bytes, report);
  report->error = "unknown extension";
  return false;
}

// The options again as arguments, for the converting child.
std::vector<std::string> option_arguments(const ImportOptions& options) {
  std::vector<std::string> args;
  char number[64];
  if (options.fps > 0)
    std::snprintf(number, sizeof number, "%.17g", options.fps), args.insert(args.end(), {"--fps", number});
  std::snprintf(number, sizeof number, "%.17g", options.scale);
  args.insert(args.end(), {"--scale", number});
  if (options.up) args.insert(args.end(), {"--up", std::string(1, options.up)});
  if (options.origin != 'k') args.insert(args.end(), {"--origin", options.origin == 'f' ? "feet" : "center"});
  if (options.dxt == 1) args.push_back("--dxt1");
  if (options.dxt == 3) args.push_back("--dxt3");
  if (options.dxt == 5) args.push_back("--dxt5");
  if (!options.mipmaps) args.push_back("--no-mipmaps");
  if (options.pot) args.push_back("--pot");
  std::snprintf(number, sizeof number, "%.9g", double(options.quality));
  args.insert(args.end(), {"--quality", number});
  return args;
}

// The child sends a conversion's further files after its output, each announced on
// stderr as "file\tEXTENSION\tSIZE\tDESCRIPTION".
void expect_file(const std::string& line, ImportReport* report) {
  size_t a = line.find('\t', 5), b = a == std::string::npos ? a : line.find('\t', a + 1);
  if (b == std::string::npos) return;
  ImportFile file{line.substr(5, a - 5), line.substr(b + 1), {}};
  file.bytes.resize(std::strtoull(line.c_str() + a + 1, nullptr, 10));
  report->files.push_back(std::move(file));
}

bool split_files(std::vector<uint8_t>* bytes, ImportReport* report) {
  size_t tail = 0;
  for (const ImportFile& file : report->files) tail += file.bytes.size();
  if (tail > bytes->size()) return report->error = "the converter's output was cut short", false;
  size_t at = bytes->size() - tail;
  for (ImportFile& file : report->files) {
    std::copy(bytes->begin() + std::ptrdiff_t(at), bytes->begin() + std::ptrdiff_t(at + file.bytes.size()),
              file.bytes.begin());
    at += file.bytes.size();
  }
  bytes->resize(bytes->size() - tail);
  return true;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

constexpr uint64_t MIB = uint64_t(1) << 20, GIB = uint64_t(1) << 30;

// The environment variable that makes this program a converting child. It is set only by
// the run below, so no command-line argument (a file named like an option) can select it.
// Its value: the parent's pid, the child's address-space cap and its CPU seconds.
const char* const CHILD_VARIABLE = "STOAT_IMPORT_CHILD";

// What each conversion child may use.
struct ChildLimits {
  uint64_t memory = 4 * GIB;  // address space, bytes
  uint64_t cpu_seconds = 30;
};

uint64_t environment_number(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 10);
  return *end || value == 0 ? fallback : uint64_t(value);
}

std::string amount(uint64_t bytes) {
  char text[32];
  if (bytes >= GIB)
    std::snprintf(text, sizeof text, "%.3g GiB", double(bytes) / double(GIB));
  else
    std::snprintf(text, sizeof text, "%llu MiB", static_cast<unsigned long long>(bytes / MIB));
  return text;
}

// Workers and the memory of each: one per core while each child keeps 2 GiB of the RAM,
// and no child more than 4 GiB. STOAT_IMPORT_MEMORY_MB replaces the cap (for tests).
size_t plan_workers(size_t jobs, uint64_t* memory) {
  size_t workers =
      std::max<size_t>(1, std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), jobs));
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  uint64_t ram = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : 4 * GIB;
  if (ram / workers < 2 * GIB) workers = size_t(std::max<uint64_t>(1, ram / (2 * GIB)));
  *memory = environment_number("STOAT_IMPORT_MEMORY_MB", std::min(4 * GIB, ram / workers) / MIB) * MIB;
  return workers;
}

// 30 s and 10 s per started MB of input: a model counts the files beside it that share its
// name (a glTF's .bin). An image's compression costs by its pixels, which a small file can
// hold many of: 10 s more per million pixels of its declared size (bounded by the largest
// side the converter accepts). STOAT_IMPORT_CPU_SECONDS replaces the sum (for tests).
uint64_t cpu_seconds_for(const Job& job) {
  std::error_code code;
  uint64_t size = 0, pixels = 0;
  fs::path input(job.input);
  if (makes(job.kind, ".iqm")) {
    fs::path folder = input.parent_path().empty() ? fs::path(".") : input.parent_path();
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code))
      if (it->path().stem() == input.stem() && it->is_regular_file(code)) size += it->file_size(code);
  } else {
    size = fs::file_size(input, code);
    if (makes(job.kind, ".dds")) pixels = image_declared_pixels(job.input);
  }
  if (code) size = 0;
  const uint64_t seconds = 30 + 10 * ((size + MIB - 1) / MIB) + 10 * ((pixels + 999999) / 1000000);
  return environment_number("STOAT_IMPORT_CPU_SECONDS", seconds);
}

// What is in flight, for an interrupted run to clean up: temporaries in the output folders
// and the conversion children. Never destroyed: the signal thread may use it during exit.
struct InFlight {
  std::mutex lock;
  std::set<std::string> temporaries;
  std::set<pid_t> children;
};

InFlight& in_flight() {
  static InFlight* flight = new InFlight;
  return *flight;
}

// SIGINT and SIGTERM are taken by one thread: it kills the children, removes every temporary
// and exits 130 or 143. Holding the lock, it never races a temporary being made or placed.
void watch_interruptions() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);  // the workers inherit the mask
  std::thread([stops] {
    int caught = 0;
    while (sigwait(&stops, &caught) != 0) {
    }
    InFlight& flight = in_flight();
    flight.lock.lock();
    for (pid_t child : flight.children) kill(child, SIGKILL);
    for (const std::string& temporary : flight.temporaries) unlink(temporary.c_str());
    const char* text =
        isatty(STDERR_FILENO) == 1 ? "\r\033[Kstoat-import: interrupted\n" : "stoat-import: interrupted\n";
    if (write(STDERR_FILENO, text, std::strlen(text)) < 0) {
    }
    _exit(128 + caught);
  }).detach();
}

// The child's environment: ours without a stray child variable, plus its own. Under a
// sanitizer, whose reservations RLIMIT_AS would refuse, the allocator's limits stand in.
std::vector<std::string> child_environment(const ChildLimits& limits) {
  std::vector<std::string> env;
  std::string sanitizer = "ASAN_OPTIONS=";
  for (char** at = environ; *at; ++at) {
    std::string entry = *at;
    if (entry.rfind(std::string(CHILD_VARIABLE) + "=", 0) == 0) continue;
    if (SANITIZED && entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      sanitizer = entry + ":";
      continue;
    }
    env.push_back(entry);
  }
  if (SANITIZED) {
    std::string mb = std::to_string(limits.memory / MIB);
    env.push_back(sanitizer + "max_allocation_size_mb=" + mb + ":hard_rss_limit_mb=" + mb);
  }
  env.push_back(std::string(CHILD_VARIABLE) + "=" + std::to_string(getpid()) + ":" +
                std::to_string(limits.memory) + ":" + std::to_string(limits.cpu_seconds));
  return env;
}

std::vector<char*> pointers(std::vector<std::string>* texts) {
  std::vector<char*> list;
  for (std::string& text : *texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

// Starts a child on the job in a process group of its own (a terminal's Ctrl-C reaches the
// run, which stops the children itself), with the default signal handling.
pid_t spawn_child(const Job& job, const ImportOptions& options, const ChildLimits& limits, int out_fd,
                  int err_fd) {
  std::vector<std::string> args = {"stoat-import"};
  std::vector<std::string> more = option_arguments(options);
  args.insert(args.end(), more.begin(), more.end());
  args.insert(args.end(), {"--", job.input});
  std::vector<std::string> env = child_environment(limits);
  std::vector<char*> argv = pointers(&args), envp = pointers(&env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGXCPU}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t child = -1;
  InFlight& flight = in_flight();
  {
    std::lock_guard<std::mutex> hold(flight.lock);
    if (posix_spawn(&child, "/proc/self/exe", &actions, &attributes, argv.data(), envp.data()) != 0)
      child = -1;
    else
      flight.children.insert(child);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// Reads the child's stdout (the output file) and stderr (its lines) until both close or the
// wall-clock backstop passes; a child blocked without using CPU is killed there.
bool collect_child(pid_t child, int out_fd, int err_fd, std::chrono::seconds backstop,
                   std::vector<uint8_t>* bytes, std::string* messages) {
  const auto deadline = std::chrono::steady_clock::now() + backstop;
  bool timed_out = false;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  std::vector<uint8_t> chunk(1 << 16);
  while (open_count > 0) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      kill(child, SIGKILL);
      break;
    }
    int ready = poll(fds, 2, int(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, chunk.data(), chunk.size());
      if (got > 0) {
        if (i == 0)
          bytes->insert(bytes->end(), chunk.begin(), chunk.begin() + got);
        else
          messages->append(reinterpret_cast<const char*>(chunk.data()), size_t(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (pollfd& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  return !timed_out;
}

// Waits for the child and forgets it: it leaves the in-flight set before it is reaped, so
// an interruption never signals a reused pid.
int reap_child(pid_t child, double* cpu_seconds) {
  siginfo_t info{};
  while (waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    InFlight& flight = in_flight();
    std::lock_guard<std::mutex> hold(flight.lock);
    flight.children.erase(child);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  *cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return status;
}

// The child's lines: "warning\t...", "error\t...", or anything else (a sanitizer's report,
// a library's own complaint), passed on as it is unless it is the sanitizer's own account
// of the memory cap.
bool read_child_lines(const std::string& messages, ImportReport* report, Console* console) {
  bool out_of_memory = false;
  for (const char* sign : {"allocation-size-too-big", "out-of-memory", "rss limit exhausted"})
    out_of_memory = out_of_memory || messages.find(sign) != std::string::npos;
  size_t at = 0;
  while (at < messages.size()) {
    size_t end = messages.find('\n', at);
    if (end == std::string::npos) end = messages.size();
    std::string line = messages.substr(at, end - at);
    at = end + 1;
    if (line.rfind("warning\t", 0) == 0)
      report->warn(line.substr(8));
    else if (line.rfind("note\t", 0) == 0)
      report->notes.push_back(line.substr(5));
    else if (line.rfind("file\t", 0) == 0)
      expect_file(line, report);
    else if (line.rfind("error\t", 0) == 0)
      report->error = line.substr(6);
    else if (!line.empty() && !out_of_memory)
      console->line(line);
  }
  return out_of_memory;
}

// A file is decoded by third-party parsers that a hostile or broken file can crash, hang or
// make ask for absurd memory. Each conversion therefore runs in a child process of this
// program under a memory cap and a CPU-time limit; the parent only ever sees a whole
// result, a reason, or the child's death.
bool convert_isolated(const Job& job, const ImportOptions& options, const ChildLimits& limits,
                      std::vector<uint8_t>* bytes, ImportReport* report, Console* console) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return report->error = "cannot start the converter", false;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]), close(out_pipe[1]);
    return report->error = "cannot start the converter", false;
  }
  pid_t child = spawn_child(job, options, limits, out_pipe[1], err_pipe[1]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (child < 0) {
    close(out_pipe[0]), close(err_pipe[0]);
    return report->error = std::string("cannot start the converter: ") + std::strerror(errno), false;
  }
  std::string messages;
  const auto backstop = std::chrono::seconds(3 * limits.cpu_seconds + 30);
  bool in_time = collect_child(child, out_pipe[0], err_pipe[0], backstop, bytes, &messages);
  double cpu = 0;
  int status = reap_child(child, &cpu);
  bool out_of_memory = read_child_lines(messages, report, console);

  const std::string stopped = "stopped: it needed more than ";
  if (!in_time)
    return report->error = "stopped: it took more than " + std::to_string(backstop.count()) + " s", false;
  if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || cpu >= double(limits.cpu_seconds)))
    return report->error = stopped + std::to_string(limits.cpu_seconds) + " s of CPU", false;
  if (out_of_memory) return report->error = stopped + amount(limits.memory) + " of memory", false;
  if (WIFSIGNALED(status))
    return report->error = std::string("the file made the ") + job.kind->name + " reader fail (" +
                           strsignal(WTERMSIG(status)) + "): it is corrupt or not supported",
           false;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (report->error.empty())
      report->error = "the converter failed on this file: it is corrupt or not supported";
    return false;
  }
  return split_files(bytes, report);
}

// What a written file holds, for --verbose: sizes, and a model's animations by number.
std::vector<std::string> describe(const Job& job, const std::vector<uint8_t>& bytes) {
  std::vector<std::string> lines = {job.input + " -> " + job.output};
  if (!makes(job.kind, ".iqm")) return lines;
  IqmHeader h = iqm_header(bytes);
  auto name = [&](uint32_t offset) {
    if (offset >= h.num_text || uint64_t(h.ofs_text) + h.num_text > bytes.size()) return std::string();
    const char* start = reinterpret_cast<const char*>(bytes.data() + h.ofs_text + offset);
    return std::string(start, strnlen(start, h.num_text - offset));
  };
  lines[0] += ": " + std::to_string(h.num_vertexes) + " vertices, " + std::to_string(h.num_triangles) +
              " triangles, " + std::to_string(h.num_joints) + " joints";
  for (uint32_t a = 0; a < h.num_anims && uint64_t(h.ofs_anims) + 20 * (uint64_t(a) + 1) <= bytes.size();
       ++a) {
    uint32_t record[5];
    std::memcpy(record, bytes.data() + h.ofs_anims + 20 * a, 20);
    float rate;
    std::memcpy(&rate, &record[3], 4);
    char line[128];
    std::snprintf(line, sizeof line, " (%u frames at %g fps%s)", record[2], double(rate),
                  record[4] & 1 ? ", loops" : "");
    lines.push_back("  animation " + std::to_string(a) + " \"" + name(record[0]) + "\"" + line);
  }
  return lines;
}

// Every output carries a mark of this program, so that --force replaces only what an
// earlier run wrote: an Ogg file its ENCODER comment, a DDS texture "stoat-import" in the
// header's reserved words, an IQM model a comment block holding "stoat-import".
constexpr char MARK[] = "stoat-import";

void mark_model(std::vector<uint8_t>* bytes) {
  if (bytes->size() < sizeof(IqmHeader)) return;
  while (bytes->size() % 4) bytes->push_back(0);
  uint32_t at = uint32_t(bytes->size());
  bytes->insert(bytes->end(), MARK, MARK + sizeof MARK);
  while (bytes->size() % 4) bytes->push_back(0);
  iqm_patch_u32(bytes, offsetof(IqmHeader, num_comment), uint32_t(sizeof MARK));
  iqm_patch_u32(bytes, offsetof(IqmHeader, ofs_comment), at);
  iqm_patch_u32(bytes, offsetof(IqmHeader, filesize), uint32_t(bytes->size()));
}

// Whether the file at `path` carries the mark. Read without following a link or blocking.
bool carries_mark(const std::string& path, const AssetKind* kind) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  std::vector<uint8_t> head(64 * 1024);
  ssize_t got = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? pread(fd, head.data(), head.size(), 0) : -1;
  bool marked = false;
  if (got > 0) {
    head.resize(size_t(got));
    auto holds = [&](size_t from, size_t to, const std::string& text) {
      to = std::min(to, head.size());
      return from < to && std::search(head.begin() + std::ptrdiff_t(from), head.begin() + std::ptrdiff_t(to),
                                      text.begin(), text.end()) != head.begin() + std::ptrdiff_t(to);
    };
    if (makes(kind, ".dds")) {
      marked = holds(32, 76, MARK);  // DDS dwReserved1
    } else if (makes(kind, ".ogg")) {
      marked = holds(0, head.size(), std::string("ENCODER=") + MARK);  // in the comment header
    } else if (makes(kind, ".iqm") && head.size() >= sizeof(IqmHeader)) {
      IqmHeader h = iqm_header(head);
      if (h.ofs_comment == uint64_t(info.st_size) - ((sizeof MARK + 3) / 4 * 4) &&
          h.num_comment == sizeof MARK) {
        char tail[sizeof MARK] = {};
        marked = pread(fd, tail, sizeof tail, off_t(h.ofs_comment)) == ssize_t(sizeof tail) &&
                 std::memcmp(tail, MARK, sizeof MARK) == 0;
      }
    }
  }
  close(fd);
  return marked;
}

// Room for the output on its disk, keeping STOAT_IMPORT_KEEP_FREE_MB (64 by default) free.
bool disk_has_room(const std::string& output, size_t size, std::string* why) {
  fs::path folder = fs::path(output).parent_path();
  struct statvfs disk;
  // A file system that counts no blocks (/proc, some FUSE mounts) says nothing: the write will tell.
  if (statvfs(folder.empty() ? "." : folder.c_str(), &disk) != 0 || disk.f_blocks == 0) return true;
  uint64_t free_bytes = uint64_t(disk.f_bavail) * uint64_t(disk.f_frsize);
  uint64_t keep = environment_number("STOAT_IMPORT_KEEP_FREE_MB", 64) * MIB;
  if (free_bytes >= keep && free_bytes - keep >= size) return true;
  *why = "stopped: writing " + output + " (" + amount(size) + ") would fill its disk (" + amount(free_bytes) +
         " free)";
  return false;
}

enum class Outcome { Converted, Failed, DiskFull };

// Why `path` may not be written ("" when it may): it exists and --force is off, or it is a
// file stoat-import did not write.
std::string refusal(const std::string& path, bool force) {
  std::error_code code;
  if (!fs::exists(fs::symlink_status(path, code))) return "";
  if (!force) return "output " + path + " exists (use --force to replace it)";
  if (!carries_mark(path, asset_kind_loaded(path)))
    return "output " + path + " was not written by stoat-import: not replaced (move it away first)";
  return "";
}

// Writes a conversion's further files (a model's texture) and then its output, so that a
// model never names a texture that is not there; on failure none of them stays. `full`
// when the disk has no room for them.
bool place_outputs(const Job& job, const std::vector<uint8_t>& bytes, const ImportReport& report, bool force,
                   bool* full, std::string* error) {
  size_t total = bytes.size();
  for (const ImportFile& file : report.files) total += file.bytes.size();
  if (!disk_has_room(job.output, total, error)) return *full = true, false;
  std::vector<std::string> written;
  bool ok = true;
  for (const ImportFile& file : report.files) {
    std::string path = fs::path(job.output).replace_extension(file.extension).string();
    *error = refusal(path, force);
    if (!(ok = error->empty() && write_file_atomically(path, file.bytes, force, error))) break;
    written.push_back(path);
  }
  if (ok) ok = write_file_atomically(job.output, bytes, force, error);
  if (!ok)
    for (const std::string& done : written) unlink(done.c_str());
  return ok;
}

Outcome run_job(const Job& job, const ImportOptions& options, const ChildLimits& limits, Console* console) {
  ImportReport report;
  std::vector<uint8_t> bytes;
  bool full = false;
  report.error = refusal(job.output, options.force);
  bool ok = report.error.empty() && convert_isolated(job, options, limits, &bytes, &report, console) &&
            place_outputs(job, bytes, report, options.force, &full, &report.error);
  for (const std::string& warning : report.warnings)
    console->line("stoat-import: warning: " + job.input + ": " + warning);
  if (full) {
    console->line("stoat-import: " + report.error);
    return Outcome::DiskFull;
  }
  if (!ok) {
    console->line("stoat-import: " + job.input + ": " + report.error);
    return Outcome::Failed;
  }
  if (options.verbose) {
    std::vector<std::string> lines = describe(job, bytes);
    for (const std::string& note : report.notes) lines.push_back("  " + note);
    for (const ImportFile& file : report.files)
      lines.push_back("  " + fs::path(job.output).replace_extension(file.extension).string() + ": " +
                      file.description);
    console->say(lines);
  }
  return Outcome::Converted;
}

// Set when operator new finds no memory, so that a library that catches std::bad_alloc and
// reports it as a parse error is still told apart from a corrupt file.
std::atomic<bool> memory_ran_out{false};

void note_memory_ran_out() {
  memory_ran_out = true;
  std::set_new_handler(nullptr);  // the retry throws std::bad_alloc
}

// The child's side: one conversion under its limits, the output on stdout, reasons and
// warnings on stderr.
int convert_one(const std::string& input, const ImportOptions& options, const char* setting) {
  unsigned long long parent = 0, memory = 0, cpu = 0;
  // Dies with the run; and if the run is gone already (or never was: a user who set the
  // variable by hand), does not start.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (std::sscanf(setting, "%llu:%llu:%llu", &parent, &memory, &cpu) != 3 || uint64_t(getppid()) != parent) {
    std::fprintf(stderr, "stoat-import: %s is set by stoat-import for its own converters only: unset it\n",
                 CHILD_VARIABLE);
    return 2;
  }
  rlimit none{0, 0}, cpu_cap{rlim_t(cpu), rlim_t(cpu + 1)}, memory_cap{rlim_t(memory), rlim_t(memory)};
  setrlimit(RLIMIT_CORE, &none);
  setrlimit(RLIMIT_CPU, &cpu_cap);  // SIGXCPU at the limit, SIGKILL a second later
  if (!SANITIZED) setrlimit(RLIMIT_AS, &memory_cap);
  std::set_new_handler(note_memory_ran_out);
  const std::string stopped = "stopped: it needed more than " + amount(memory) + " of memory";

  ImportReport report;
  std::vector<uint8_t> bytes;
  const AssetKind* kind = asset_kind_converted(input);
  bool ok = false;
  try {
    ok = convert_here(kind, input, options, &bytes, &report);
    if (ok && makes(kind, ".iqm")) mark_model(&bytes);
  } catch (const std::bad_alloc&) {
    ok = false, memory_ran_out = true;
  } catch (const std::exception& e) {
    report.error = std::string("cannot read the file: ") + e.what();
  }
  if (!ok && memory_ran_out) report.error = stopped;
  for (const std::string& warning : report.warnings) std::fprintf(stderr, "warning\t%s\n", warning.c_str());
  if (!ok) {
    std::fprintf(stderr, "error\t%s\n", report.error.c_str());
    return 3;
  }
  for (const std::string& note : report.notes) std::fprintf(stderr, "note\t%s\n", note.c_str());
  for (const ImportFile& file : report.files) {
    std::fprintf(stderr, "file\t%s\t%zu\t%s\n", file.extension.c_str(), file.bytes.size(),
                 file.description.c_str());
    bytes.insert(bytes.end(), file.bytes.begin(), file.bytes.end());
  }
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 3;
    written += size_t(n);
  }
  return 0;
}

}  // namespace

// Keeps the first of equal texts and the order in which they came.
void ImportReport::warn(const std::string& text) {
  if (std::find(warnings.begin(), warnings.end(), text) == warnings.end()) warnings.push_back(text);
}

bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes, bool force,
                           std::string* error) {
  fs::path target(path);
  fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  InFlight& flight = in_flight();
  int fd = -1;
  {
    // Made and listed at once: an interruption removes it.
    std::lock_guard<std::mutex> hold(flight.lock);
    fd = mkstemp(name.data());
    if (fd >= 0) flight.temporaries.insert(name.data());
  }
  if (fd < 0) {
    *error = "cannot write in " + folder.string() + ": " + std::strerror(errno);
    return false;
  }
  std::string temporary(name.data());
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += size_t(n);
  }
  int saved = errno;
  // mkstemp makes the file private; an output is as readable as any file the user makes.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  bool ok = written == bytes.size() && fsync(fd) == 0;
  if (!ok && written == bytes.size()) saved = errno;
  if (::close(fd) != 0 && ok) ok = false, saved = errno;
  std::lock_guard<std::mutex> hold(flight.lock);
  flight.temporaries.erase(temporary);
  if (!ok) {
    unlink(temporary.c_str());
    *error = "cannot write " + path + ": " + std::strerror(saved);
    return false;
  }
  // Without --force, link() refuses to replace a file that appeared meanwhile.
  int placed = force ? rename(temporary.c_str(), path.c_str()) : link(temporary.c_str(), path.c_str());
  saved = errno;
  if (!force && placed != 0 && (saved == EPERM || saved == ENOTSUP || saved == ENOSYS)) {
    // A file system without hard links: check, then rename (the gap is the caller's risk).
    struct stat existing;
    placed =
        lstat(path.c_str(), &existing) == 0 ? (errno = EEXIST, -1) : rename(temporary.c_str(), path.c_str());
    saved = errno;
    if (placed == 0) return true;
  }
  if (!force || placed != 0) unlink(temporary.c_str());
  if (placed != 0) {
    *error = saved == EEXIST ? "output " + path + " exists (use --force to replace it)"
                             : "cannot write " + path + ": " + std::strerror(saved);
    return false;
  }
  return true;
}

namespace {

int usage_error(const std::string& text) {
  std::fprintf(stderr, "stoat-import: %s\n%s", printable(text).c_str(), USAGE);
  return 2;
}

// Fills the options, the output folder and the inputs; returns -1 to go on, else the exit
// status (help shown, or a usage error).
int parse_command_line(int argc, char** argv, ImportOptions* options, std::string* out_dir,
                       std::vector<std::string>* inputs) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char** out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    const char* text = nullptr;
    double number = 0;
    if (arg == "-h" || arg == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("stoat-import %s\n", STOAT_VERSION);
      return 0;
    } else if (arg == "-o" || arg == "--out") {
      if (!value(&text) || !*text) return usage_error(arg + " needs a folder");
      *out_dir = text;
    } else if (arg == "--fps") {
      if (!value(&text) || !parse_number(text, &number) || number <= 0 || number > 1000)
        return usage_error("--fps needs a frame rate above 0 and up to 1000");
      options->fps = number;
    } else if (arg == "--scale") {
      if (!value(&text) || !parse_number(text, &number) || number <= 0 || number > 1e6)
        return usage_error("--scale needs a number above 0");
      options->scale = number;
    } else if (arg == "--origin") {
      if (!value(&text) ||
          (std::strcmp(text, "keep") && std::strcmp(text, "feet") && std::strcmp(text, "center")))
        return usage_error("--origin needs keep, feet or center");
      options->origin = text[0];
    } else if (arg == "--formats") {
      std::fputs(import_formats_text().c_str(), stdout);
      return 0;
    } else if (arg == "--up") {
      if (!value(&text) || (std::strcmp(text, "y") != 0 && std::strcmp(text, "z") != 0))
        return usage_error("--up needs y or z");
      options->up = text[0];
    } else if (arg == "--dxt1" || arg == "--dxt3" || arg == "--dxt5") {
      options->dxt = arg[5] - '0';
    } else if (arg == "--no-mipmaps") {
      options->mipmaps = false;
    } else if (arg == "--pot") {
      options->pot = true;
    } else if (arg == "--quality") {
      if (!value(&text) || !parse_number(text, &number) || number < -0.1 || number > 1.0)
        return usage_error("--quality needs a number from -0.1 to 1.0");
      options->quality = float(number);
    } else if (arg == "-f" || arg == "--force") {
      options->force = true;
    } else if (arg == "-v" || arg == "--verbose") {
      options->verbose = true;
    } else if (arg == "--") {
      for (++i; i < argc; ++i) inputs->push_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage_error("unknown option " + arg);
    } else {
      inputs->push_back(arg);
    }
  }
  return -1;
}

// The jobs of a run and what planning them decided already.
struct Plan {
  std::vector<Job> jobs;
  size_t skipped = 0, failed = 0;
  std::vector<std::string> skipped_lines;      // for --verbose: each skipped file and why
  std::map<std::string, std::string> made_by;  // output -> input
};

void add_job(Plan* plan, const fs::path& input, const fs::path& output, Console* console) {
  Job job{input.string(), output.string(), asset_kind_converted(input.string())};
  std::error_code code;
  if (fs::equivalent(input, output, code)) {
    console->line("stoat-import: " + job.input + ": the output would replace the input (use -o DIR)");
    ++plan->failed;
    return;
  }
  auto [at, fresh] = plan->made_by.emplace(fs::weakly_canonical(output, code).string(), job.input);
  if (!fresh) {
    console->line("stoat-import: " + job.input + ": its output " + job.output + " is also made from " +
                  at->second);
    ++plan->failed;
    return;
  }
  plan->jobs.push_back(job);
}

// Every regular file under `root` (links to files followed, to folders not), hidden names
// left out; a folder that cannot be read is reported and counts as failed.
std::vector<fs::path> walk_folder(const fs::path& root, Plan* plan, Console* console) {
  std::vector<fs::path> files, folders = {root};
  while (!folders.empty()) {
    fs::path folder = folders.back();
    folders.pop_back();
    std::error_code code;
    fs::directory_iterator it(folder, code), end;
    for (; !code && it != end; it.increment(code)) {
      if (it->path().filename().string().rfind('.', 0) == 0) continue;  // hidden files and our temporaries
      std::error_code entry_code;
      if (it->is_directory(entry_code) && !it->is_symlink(entry_code))
        folders.push_back(it->path());
      else if (it->is_regular_file(entry_code))
        files.push_back(it->path());
    }
    if (code) {
      console->line("stoat-import: " + folder.string() + ": cannot read the folder: " + code.message());
      ++plan->failed;
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

void skip(Plan* plan, const fs::path& file, const char* why) {
  ++plan->skipped;
  plan->skipped_lines.push_back("skipped " + file.string() + ": " + why);
}

void plan_folder(Plan* plan, const std::string& input, const std::string& out_dir, Console* console) {
  for (const fs::path& file : walk_folder(input, plan, console)) {
    const AssetKind* kind = asset_kind_converted(file.string(), false);
    if (!kind) {
      skip(
          plan, file,
          asset_kind_loaded(file.string()) ? "already what stoat loads" : "not a kind stoat-import converts");
      continue;
    }
    fs::path relative = file.parent_path().lexically_relative(input);
    fs::path output =
        out_dir.empty() ? file.parent_path() : (fs::path(out_dir) / relative).lexically_normal();
    output /= file.stem().string() + kind->loads;
    std::error_code code;
    // An Ogg file already in place is an output, not an input.
    if (fs::equivalent(file, output, code)) {
      skip(plan, file, "already what stoat loads");
      continue;
    }
    if (!out_dir.empty()) fs::create_directories(fs::path(out_dir) / relative, code);
    add_job(plan, file, output, console);
  }
}

Plan plan_jobs(const std::vector<std::string>& inputs, const std::string& out_dir, Console* console) {
  Plan plan;
  for (const std::string& input : inputs) {
    std::error_code code;
    fs::file_status status = fs::status(input, code);
    const AssetKind* kind = asset_kind_converted(input);
    if (fs::is_directory(status)) {
      plan_folder(&plan, input, out_dir, console);
      continue;
    }
    const bool floor = fs::path(input).extension() == ".stl" || fs::path(input).extension() == ".STL";
    std::string why =
        !fs::exists(status)            ? "no such file or folder"
        : !fs::is_regular_file(status) ? "not a regular file"
        : !kind && floor ? "a floor: stoat loads binary STL as it is (stl_floor makes one from a "
                           "text grid or an OBJ)"
        : !kind          ? "unknown extension (" + import_formats_examples() + "; --formats lists them all)"
                         : "";
    if (!why.empty()) {
      console->line("stoat-import: " + input + ": " + why);
      ++plan.failed;
      continue;
    }
    fs::path file(input);
    fs::path output = out_dir.empty() ? file.parent_path() : fs::path(out_dir);
    add_job(&plan, file, output / (file.stem().string() + kind->loads), console);
  }
  return plan;
}

struct Tally {
  std::atomic<size_t> next{0}, done{0}, converted{0}, failed{0};
  std::atomic<bool> disk_full{false};
};

// Converts the jobs on the workers; after a full disk no further job starts, and each one
// left counts as failed.
void run_jobs(const std::vector<Job>& jobs, const ImportOptions& options, Console* console, Tally* tally) {
  uint64_t memory = 0;
  size_t workers = plan_workers(jobs.size(), &memory);
  auto worker = [&] {
    for (size_t i; (i = tally->next.fetch_add(1)) < jobs.size();) {
      if (tally->disk_full) {
        ++tally->failed;
        continue;
      }
      console->progress(tally->done.load(), jobs.size(), jobs[i].input);
      ChildLimits limits{memory, cpu_seconds_for(jobs[i])};
      Outcome outcome = run_job(jobs[i], options, limits, console);
      if (outcome == Outcome::Converted)
        ++tally->converted;
      else
        ++tally->failed;
      if (outcome == Outcome::DiskFull) tally->disk_full = true;
      ++tally->done;
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 1; t < workers; ++t) threads.emplace_back(worker);
  worker();
  for (std::thread& thread : threads) thread.join();
  console->finish();
}

}  // namespace

int stoat_import_main(int argc, char** argv) {
  ImportOptions options;
  std::string out_dir;
  std::vector<std::string> inputs;
  int status = parse_command_line(argc, argv, &options, &out_dir, &inputs);
  if (status >= 0) return status;
  // A converting child, started by a run: one input.
  if (const char* setting = std::getenv(CHILD_VARIABLE)) {
    std::string copy = setting;
    unsetenv(CHILD_VARIABLE);
    return inputs.size() == 1 ? convert_one(inputs[0], options, copy.c_str()) : 2;
  }
  if (inputs.empty()) return usage_error("no input given");

  watch_interruptions();
  Console console;
  std::error_code code;
  if (!out_dir.empty()) {
    fs::create_directories(out_dir, code);
    if (!fs::is_directory(out_dir, code)) {
      console.line("stoat-import: " + out_dir + ": cannot make the output folder");
      std::printf("stoat-import: 0 converted, 0 skipped, %zu failed\n", inputs.size());
      return 2;
    }
  }
  // Plan every job first, so the progress line knows the total.
  Plan plan = plan_jobs(inputs, out_dir, &console);
  if (options.verbose && !plan.skipped_lines.empty()) console.say(plan.skipped_lines);
  // Nothing to do at all (an empty folder, say) is not success: the exit status says that
  // nothing was converted.
  if (plan.jobs.empty() && plan.failed == 0)
    console.line(plan.skipped ? "stoat-import: nothing to convert: every file was skipped (-v names them)"
                              : "stoat-import: nothing to convert: no file was found");
  Tally tally;
  run_jobs(plan.jobs, options, &console, &tally);

  size_t failed = plan.failed + tally.failed.load();
  std::printf("stoat-import: %zu converted, %zu skipped, %zu failed\n", tally.converted.load(), plan.skipped,
              failed);
  std::fflush(stdout);
  if (plan.jobs.empty() && plan.failed == 0) return 2;
  if (failed == 0) return 0;
  return tally.converted.load() == 0 ? 2 : 1;
}
