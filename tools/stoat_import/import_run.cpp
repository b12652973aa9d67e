// stoat-import's command line: options, the walk over files and folders, one worker
// thread per core converting one file at a time, the progress line and the summary.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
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
    "  -f, --force     replace existing outputs\n"
    "  -v, --verbose   name every file written, a model's size and its animations by number\n"
    "  --formats       list every extension this stoat-import converts, by kind\n"
    "Models: glTF, FBX, COLLADA, X, MD5, OBJ, 3DS, PLY and more (through assimp).\n"
    "Images: PNG, JPG, TGA, BMP, PSD, GIF, HDR, PNM. Sounds: WAV, FLAC, AIFF, Ogg, MP3.\n";

struct Job {
  std::string input;
  std::string output;
  const AssetKind* kind;
};

enum class Outcome { Converted, Failed };

bool parse_number(const char* text, double* out) {
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text, &end);
  if (errno || end == text || *end || !(value == value)) return false;
  *out = value;
  return true;
}

// Serialises everything written to stderr, and owns the progress line that a terminal shows.
struct Console {
  std::mutex lock;
  bool terminal = isatty(STDERR_FILENO) == 1;
  bool progress_shown = false;
  std::set<std::string> said;

  void clear_progress() {
    if (progress_shown) std::fputs("\r\033[K", stderr);
    progress_shown = false;
  }
  void line(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock);
    if (!said.insert(text).second) return;
    clear_progress();
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  // A line of --verbose output on stdout.
  void say(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock);
    clear_progress();
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
  }
  void progress(size_t done, size_t total, const std::string& current) {
    if (!terminal) return;
    std::lock_guard<std::mutex> hold(lock);
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", done, total, current.c_str());
    std::fflush(stderr);
    progress_shown = true;
  }
  void finish() {
    std::lock_guard<std::mutex> hold(lock);
    clear_progress();
  }
};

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

// A conversion's further files beside its output, written before it so that a model never
// names a texture that is not there; on failure none of them stays.
bool write_files(const Job& job, const ImportReport& report, bool force, std::vector<std::string>* written,
                 std::string* error) {
  for (const ImportFile& file : report.files) {
    std::string path = fs::path(job.output).replace_extension(file.extension).string();
    if (!write_file_atomically(path, file.bytes, force, error)) {
      for (const std::string& done : *written) unlink(done.c_str());
      return false;
    }
    written->push_back(path);
  }
  return true;
}

// A file is decoded by third-party parsers that a hostile or broken file can crash, hang or
// make ask for absurd memory. Each conversion therefore runs in a child process of this
// program; the parent only ever sees a whole result, a reason, or the child's death.
bool convert_isolated(const Job& job, const ImportOptions& options, std::vector<uint8_t>* bytes,
                      ImportReport* report, Console* console) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return report->error = "cannot start the converter", false;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]), close(out_pipe[1]);
    return report->error = "cannot start the converter", false;
  }
  std::vector<std::string> args = {"stoat-import", "--one", job.input};
  std::vector<std::string> more = option_arguments(options);
  args.insert(args.end(), more.begin(), more.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  pid_t child = -1;
  int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    // Without /proc (or without process room) the file is converted here, unguarded.
    close(out_pipe[0]), close(err_pipe[0]);
    try {
      return convert_here(job.kind, job.input, options, bytes, report);
    } catch (const std::exception& e) {
      return report->error = std::string("cannot read the file: ") + e.what(), false;
    }
  }

  std::string messages;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  bool timed_out = false;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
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
          messages.append(reinterpret_cast<const char*>(chunk.data()), size_t(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (pollfd& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

  // The child's lines: "warning\t...", "error\t...", or anything else (a sanitizer's report,
  // a library's own complaint), passed on as it is.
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
    else if (!line.empty())
      console->line(line);
  }
  if (timed_out)
    return report->error = "the converter took more than 10 minutes on this file and was stopped", false;
  if (WIFSIGNALED(status))
    return report->error = "the file made the " + std::string(job.kind->reader) + " reader fail (" +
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
std::string describe(const Job& job, const std::vector<uint8_t>& bytes) {
  std::string text = job.input + " -> " + job.output;
  if (std::strcmp(job.kind->loads, ".iqm") != 0) return text;
  IqmHeader h = iqm_header(bytes);
  auto name = [&](uint32_t offset) {
    if (offset >= h.num_text || uint64_t(h.ofs_text) + h.num_text > bytes.size()) return std::string();
    const char* start = reinterpret_cast<const char*>(bytes.data() + h.ofs_text + offset);
    return std::string(start, strnlen(start, h.num_text - offset));
  };
  text += ": " + std::to_string(h.num_vertexes) + " vertices, " + std::to_string(h.num_triangles) +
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
    text += "\n  animation " + std::to_string(a) + " \"" + name(record[0]) + "\"" + line;
  }
  return text;
}

Outcome run_job(const Job& job, const ImportOptions& options, Console* console) {
  ImportReport report;
  std::vector<uint8_t> bytes;
  bool ok = false;
  std::error_code code;
  if (!options.force && fs::exists(fs::symlink_status(job.output, code))) {
    report.error = "output " + job.output + " exists (use --force to replace it)";
  } else {
    ok = convert_isolated(job, options, &bytes, &report, console);
    std::vector<std::string> written;
    if (ok) ok = write_files(job, report, options.force, &written, &report.error);
    if (ok) ok = write_file_atomically(job.output, bytes, options.force, &report.error);
    if (!ok)
      for (const std::string& done : written) unlink(done.c_str());
  }
  for (const std::string& warning : report.warnings)
    console->line("stoat-import: warning: " + job.input + ": " + warning);
  if (!ok) {
    console->line("stoat-import: " + job.input + ": " + report.error);
    return Outcome::Failed;
  }
  if (options.verbose) {
    std::string text = describe(job, bytes);
    for (const std::string& note : report.notes) text += "\n  " + note;
    for (const ImportFile& file : report.files)
      text +=
          "\n  " + fs::path(job.output).replace_extension(file.extension).string() + ": " + file.description;
    console->say(text);
  }
  return Outcome::Converted;
}

// The child's side: one conversion, the output on stdout, reasons and warnings on stderr.
int convert_one(const std::string& input, const ImportOptions& options) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A corrupt count must not make a parser take all the machine's memory: past the limit an
  // allocation fails (and the parser reports it, or the child dies) instead.
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) {
    uint64_t limit = std::max<uint64_t>(uint64_t(pages) * uint64_t(page), uint64_t(4) << 30);
    rlimit cap{limit, limit};
    setrlimit(RLIMIT_AS, &cap);
  }
#endif
  ImportReport report;
  std::vector<uint8_t> bytes;
  bool ok = false;
  try {
    ok = convert_here(asset_kind_converted(input), input, options, &bytes, &report);
  } catch (const std::bad_alloc&) {
    report.error = "the file asks for more memory than there is: it is corrupt";
  } catch (const std::exception& e) {
    report.error = std::string("cannot read the file: ") + e.what();
  }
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
  int fd = mkstemp(name.data());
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

int stoat_import_main(int argc, char** argv) {
  ImportOptions options;
  std::string out_dir;
  std::vector<std::string> inputs;
  auto bad = [](const std::string& text) {
    std::fprintf(stderr, "stoat-import: %s\n%s", text.c_str(), USAGE);
    return 2;
  };
  // "--one INPUT": the converting child started by the run below.
  bool one = argc >= 3 && std::strcmp(argv[1], "--one") == 0;
  for (int i = one ? 3 : 1; i < argc; ++i) {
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
    } else if (arg == "-o" || arg == "--out") {
      if (!value(&text) || !*text) return bad(arg + " needs a folder");
      out_dir = text;
    } else if (arg == "--fps") {
      if (!value(&text) || !parse_number(text, &number) || number <= 0 || number > 1000)
        return bad("--fps needs a frame rate above 0 and up to 1000");
      options.fps = number;
    } else if (arg == "--scale") {
      if (!value(&text) || !parse_number(text, &number) || number <= 0 || number > 1e6)
        return bad("--scale needs a number above 0");
      options.scale = number;
    } else if (arg == "--origin") {
      if (!value(&text) ||
          (std::strcmp(text, "keep") && std::strcmp(text, "feet") && std::strcmp(text, "center")))
        return bad("--origin needs keep, feet or center");
      options.origin = text[0];
    } else if (arg == "--formats") {
      std::fputs(import_formats_text().c_str(), stdout);
      return 0;
    } else if (arg == "--up") {
      if (!value(&text) || (std::strcmp(text, "y") != 0 && std::strcmp(text, "z") != 0))
        return bad("--up needs y or z");
      options.up = text[0];
    } else if (arg == "--dxt1") {
      options.dxt = 1;
    } else if (arg == "--dxt3") {
      options.dxt = 3;
    } else if (arg == "--dxt5") {
      options.dxt = 5;
    } else if (arg == "--no-mipmaps") {
      options.mipmaps = false;
    } else if (arg == "--pot") {
      options.pot = true;
    } else if (arg == "--quality") {
      if (!value(&text) || !parse_number(text, &number) || number < -0.1 || number > 1.0)
        return bad("--quality needs a number from -0.1 to 1.0");
      options.quality = float(number);
    } else if (arg == "-f" || arg == "--force") {
      options.force = true;
    } else if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--") {
      for (++i; i < argc; ++i) inputs.push_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return bad("unknown option " + arg);
    } else {
      inputs.push_back(arg);
    }
  }
  if (one) return inputs.empty() ? convert_one(argv[2], options) : 2;
  if (inputs.empty()) return bad("no input given");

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
  std::vector<Job> jobs;
  size_t skipped = 0, failed = 0;
  std::map<std::string, std::string> made_by;  // output -> input
  auto add_job = [&](const fs::path& input, const fs::path& relative_folder) {
    const AssetKind* kind = asset_kind_converted(input.string());
    fs::path output = out_dir.empty() ? input.parent_path() : fs::path(out_dir) / relative_folder;
    output /= input.stem().string() + kind->loads;
    Job job{input.string(), output.string(), kind};
    std::error_code same_code;
    if (fs::equivalent(input, output, same_code)) {
      console.line("stoat-import: " + job.input + ": the output would replace the input (use -o DIR)");
      ++failed;
      return;
    }
    std::string key = fs::weakly_canonical(output, same_code).string();
    auto [at, fresh] = made_by.emplace(key, job.input);
    if (!fresh) {
      console.line("stoat-import: " + job.input + ": its output " + job.output + " is also made from " +
                   at->second);
      ++failed;
      return;
    }
    jobs.push_back(job);
  };
  for (const std::string& input : inputs) {
    fs::file_status status = fs::status(input, code);
    if (fs::is_directory(status)) {
      std::vector<fs::path> files;
      fs::recursive_directory_iterator walk(input, fs::directory_options::skip_permission_denied, code);
      if (code) {
        console.line("stoat-import: " + input + ": cannot read the folder: " + code.message());
        ++failed;
        continue;
      }
      for (auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(code)) {
        if (code) break;
        std::error_code entry_code;
        if (!walk->is_regular_file(entry_code)) continue;
        if (walk->path().filename().string().rfind('.', 0) == 0)
          continue;  // hidden files and our temporaries
        files.push_back(walk->path());
      }
      std::sort(files.begin(), files.end());
      for (const fs::path& file : files) {
        const AssetKind* kind = asset_kind_converted(file.string(), false);
        if (!kind) {
          ++skipped;
          continue;
        }
        fs::path output = out_dir.empty() ? file.parent_path()
                                          : fs::path(out_dir) / file.parent_path().lexically_relative(input);
        output /= file.stem().string() + kind->loads;
        std::error_code same_code;
        // An Ogg file already in place is an output, not an input.
        if (fs::equivalent(file, output, same_code)) {
          ++skipped;
          continue;
        }
        fs::path relative = file.parent_path().lexically_relative(input);
        if (!out_dir.empty()) fs::create_directories(fs::path(out_dir) / relative, same_code);
        add_job(file, relative);
      }
    } else if (fs::exists(status)) {
      if (!asset_kind_converted(input)) {
        console.line("stoat-import: " + input +
                     ": unknown extension (models: .gltf .glb .fbx .dae ...; "
                     "images: .png .jpg .tga ...; sounds: .wav .flac .ogg .mp3 ...; --formats lists "
                     "them all)");
        ++failed;
        continue;
      }
      add_job(fs::path(input), fs::path());
    } else {
      console.line("stoat-import: " + input + ": no such file or folder");
      ++failed;
    }
  }

  std::atomic<size_t> next{0}, done{0}, converted{0}, job_failed{0};
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      console.progress(done.load(), jobs.size(), jobs[i].input);
      if (run_job(jobs[i], options, &console) == Outcome::Converted)
        ++converted;
      else
        ++job_failed;
      ++done;
    }
  };
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  size_t thread_count = std::min(cores, jobs.size());
  std::vector<std::thread> threads;
  for (size_t t = 1; t < thread_count; ++t) threads.emplace_back(worker);
  worker();
  for (std::thread& thread : threads) thread.join();
  console.finish();

  failed += job_failed.load();
  std::printf("stoat-import: %zu converted, %zu skipped, %zu failed\n", converted.load(), skipped, failed);
  std::fflush(stdout);
  if (failed == 0) return 0;
  return converted.load() == 0 ? 2 : 1;
}
