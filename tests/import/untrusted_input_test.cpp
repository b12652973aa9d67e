// stoat-import on files from a stranger's asset pack: references out of the model's folder,
// FIFOs, headers that claim more than the file holds, files that cost more memory or CPU
// than a conversion may take, interruptions, hostile names and outputs it did not write.
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

#include "import_fixture.h"

using namespace import_test;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
size_t lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// A glTF of one triangle whose buffer is the file `uri` names.
std::string triangle_gltf(const std::string& uri) {
  return R"({"asset":{"version":"2.0"},"buffers":[{"uri":")" + uri +
         R"(","byteLength":36}],"bufferViews":[{"buffer":0,"byteLength":36}],)"
         R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3",)"
         R"("min":[0,0,0],"max":[1,1,0]}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
         R"("nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}],"scene":0})";
}

std::vector<uint8_t> triangle_positions() {
  const float xyz[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(xyz);
  return std::vector<uint8_t>(bytes, bytes + sizeof xyz);
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

void write_noise_png(const std::string& path, int side) {
  std::vector<uint8_t> rgba(size_t(side) * size_t(side) * 4);
  uint32_t noise = 7;
  for (uint8_t& byte : rgba) noise = noise * 1664525u + 1013904223u, byte = uint8_t(noise >> 24);
  ASSERT_NE(stbi_write_png(path.c_str(), side, side, 4, rgba.data(), side * 4), 0);
}

void write_sound(const std::string& path, int format, double seconds = 0.5) {
  SF_INFO info{};
  info.samplerate = 22050;
  info.channels = 1;
  info.format = format;
  SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(out) << path << ": " << sf_strerror(nullptr);
  std::vector<float> samples(size_t(seconds * 22050));
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * float(std::sin(double(i) * 0.1));
  sf_writef_float(out, samples.data(), sf_count_t(samples.size()));
  sf_close(out);
}

// Prefix that runs the tool without the power to read what its owner cannot (root reads
// any folder; this test needs one it cannot).
std::string without_override() {
  return geteuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search " : "";
}

struct ReferenceRow {
  const char* what;
  const char* model;   // file name in the model's folder
  std::string text;    // its contents
  const char* reason;  // part of the line; "" when the model converts
};

TEST(ModelReferences, OpenOnlyRegularFilesInsideTheModelsFolder) {
  Scratch dir;
  fs::create_directories(dir.path / "pack");
  write_bytes(dir.file("pack/tri.bin"), triangle_positions());
  write_bytes(dir.file("outside.bin"), triangle_positions());
  fs::create_symlink(dir.file("outside.bin"), dir.path / "pack/link.bin");
  fs::create_symlink(dir.file("nothing.bin"), dir.path / "pack/dangling.bin");
  ASSERT_EQ(mkfifo(dir.file("pack/pipe.bin").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir.file("pack/pipe.mtl").c_str(), 0600), 0);
  write_noise_png(dir.file("outside.png"), 8);
  fs::create_symlink(dir.file("outside.png"), dir.path / "pack/out.png");
  write_text(dir.file("pack/tex.mtl"), "newmtl paint\nmap_Kd out.png\n");
  const std::string obj_lines =
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl paint\nf 1/1 2/2 3/3\n";

  const ReferenceRow rows[] = {
      {"a buffer inside the folder", "inside.gltf", triangle_gltf("tri.bin"), ""},
      {"an absolute path", "passwd.gltf", triangle_gltf("/etc/passwd"), "/etc/passwd"},
      {"climbing out", "climb.gltf", triangle_gltf("../../../../../../../etc/passwd"),
       "../etc/passwd, which is outside"},
      {"the folder above", "above.gltf", triangle_gltf("../outside.bin"), "../outside.bin, which is outside"},
      {"a link out of the folder", "link.gltf", triangle_gltf("link.bin"), "link.bin, which is outside"},
      {"a dangling link", "dangling.gltf", triangle_gltf("dangling.bin"),
       "dangling.bin, which leads nowhere"},
      {"a FIFO buffer", "fifo.gltf", triangle_gltf("pipe.bin"), "pipe.bin, which is not a regular file"},
      {"a FIFO material library", "fifo.obj", "mtllib pipe.mtl\n" + obj_lines,
       "pipe.mtl, which is not a regular file"},
      {"a texture linked out of the folder", "tex.obj", "mtllib tex.mtl\n" + obj_lines,
       "out.png, which is outside"},
  };
  for (const ReferenceRow& row : rows) {
    SCOPED_TRACE(row.what);
    write_text(dir.file(std::string("pack/") + row.model), row.text);
    ToolRun run = run_import(quote(dir.file(std::string("pack/") + row.model)));
    const std::string output = dir.file("pack/" + fs::path(row.model).stem().string() + ".iqm");
    if (!*row.reason) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(fs::exists(output));
      continue;
    }
    EXPECT_EQ(run.status, 2);
    // One line for the model (a dropped texture may add its warning before it).
    size_t warnings = 0;
    for (size_t at = run.err.find("stoat-import: warning:"); at != std::string::npos;
         at = run.err.find("stoat-import: warning:", at + 1))
      ++warnings;
    EXPECT_EQ(lines(run.err) - warnings, 1u) << run.err;
    EXPECT_TRUE(has(run.err, row.model) && has(run.err, row.reason)) << run.err;
    EXPECT_FALSE(fs::exists(output));
  }
}

// A FLAC whose STREAMINFO claims `seconds` of sound (the data holds half a second).
void write_flac_claiming(const std::string& path, uint64_t seconds) {
  write_sound(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  std::vector<uint8_t> bytes = read_bytes(path);
  ASSERT_GT(bytes.size(), 26u);
  ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "fLaC");
  const uint64_t samples = seconds * 22050;  // 36 bits from the low nibble of byte 21
  bytes[21] = uint8_t((bytes[21] & 0xf0) | ((samples >> 32) & 0x0f));
  for (int i = 0; i < 4; ++i) bytes[size_t(22 + i)] = uint8_t(samples >> (24 - 8 * i));
  write_bytes(path, bytes);
}

// A real 16x16 JPEG whose frame header says `side` x `side`.
void write_jpeg_claiming(const std::string& path, int side) {
  std::vector<uint8_t> rgb(16 * 16 * 3, 120);
  ASSERT_NE(stbi_write_jpg(path.c_str(), 16, 16, 3, rgb.data(), 90), 0);
  std::vector<uint8_t> bytes = read_bytes(path);
  for (size_t i = 0; i + 9 < bytes.size(); ++i) {
    if (bytes[i] == 0xff && bytes[i + 1] == 0xc0) {
      bytes[i + 5] = uint8_t(side >> 8), bytes[i + 6] = uint8_t(side);
      bytes[i + 7] = uint8_t(side >> 8), bytes[i + 8] = uint8_t(side);
      write_bytes(path, bytes);
      return;
    }
  }
  FAIL() << "no baseline frame header in " << path;
}

struct LimitRow {
  const char* what;
  const char* input;
  const char* environment;  // variables before the command
  const char* reason;
};

// Limits held by the run: messages tell what stopped a file apart from a corrupt one.
TEST(ResourceLimits, EachFileStopsWithItsOwnReason) {
  Scratch dir;
  write_text(dir.file("huge.off"), "OFF\n2000000000 1 0\n0 0 0\n");
  write_flac_claiming(dir.file("claims.flac"), 3000);
  write_jpeg_claiming(dir.file("claims.jpg"), 4096);
  write_noise_png(dir.file("noise.png"), 1536);
  fs::create_directories(dir.path / "two");
  write_sound(dir.file("two/a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  write_sound(dir.file("two/b.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16);

  const LimitRow rows[] = {
      // The header's counts would take gigabytes: the child's address-space cap stops it.
      {"a model asking for too much memory", "huge.off", "STOAT_IMPORT_MEMORY_MB=256",
       "stopped: it needed more than 256 MiB of memory"},
      // 3,000 s claimed, half a second present: memory follows the samples read.
      {"a sound claiming more than it holds", "claims.flac", "STOAT_IMPORT_MEMORY_MB=128",
       "the sound is truncated or corrupt"},
      {"an image too short for its size", "claims.jpg", "",
       "the image data is too short for its size 4096x4096"},
      {"more CPU than allowed", "noise.png", "STOAT_IMPORT_CPU_SECONDS=1",
       "stopped: it needed more than 1 s of CPU"},
      {"a disk about to fill", "two", "STOAT_IMPORT_KEEP_FREE_MB=1000000000", "would fill its disk"},
  };
  for (const LimitRow& row : rows) {
    SCOPED_TRACE(row.what);
    ToolRun run = run_import("-o " + quote(dir.file("out")) + " " + quote(dir.file(row.input)),
                             std::string(row.environment) + " ");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(has(run.err, row.reason)) << run.err;
    EXPECT_FALSE(has(run.err, "corrupt") && has(run.err, "stopped")) << run.err;
    EXPECT_TRUE(has(run.out, "0 converted")) << run.out;
    EXPECT_TRUE(entries(dir.path / "out").empty() ||
                entries(dir.path / "out") == std::vector<std::string>{"two"});
    EXPECT_FALSE(fs::exists(dir.path / "out/two/a.ogg") || fs::exists(dir.path / "out/two/b.ogg"));
  }
}

// The pids whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code code;
  for (const auto& entry : fs::directory_iterator("/proc", code)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent && state != 'Z')
      found.push_back(pid_t(std::stoi(entry.path().filename().string())));
  }
  return found;
}

// Gone or a zombie waiting for its new parent.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool eventually(const std::function<bool()>& done, int tries = 500) {
  for (int i = 0; i < tries; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

pid_t start_import(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> all = {std::string(STOAT_TOOLS_DIR) + "/stoat-import"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO), dup2(null, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Stopped by a signal in the middle of converting: its children end with it and no
// temporary stays; SIGINT and SIGTERM exit as a shell expects, SIGKILL leaves the children
// to die with their parent.
TEST(Interruption, ChildrenEndAndNoTemporaryStays) {
  Scratch dir;
  fs::create_directories(dir.path / "in");
  // Seconds of compression: a child that outlived its parent would still be at work when
  // looked for.
  write_noise_png(dir.file("in/a.png"), 2560);
  const struct {
    int signal, status;  // status -1: killed
  } rows[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGKILL, -1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(strsignal(row.signal));
    fs::remove_all(dir.path / "out");
    pid_t run = start_import({"-o", dir.file("out"), dir.file("in")});
    ASSERT_GT(run, 0);
    std::vector<pid_t> children;
    ASSERT_TRUE(eventually([&] { return !(children = children_of(run)).empty(); }));
    kill(run, row.signal);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    if (row.status < 0)
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    else
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == row.status) << status;
    for (pid_t child : children) EXPECT_TRUE(eventually([&] { return ended(child); }, 50)) << child;
    if (row.status >= 0 && fs::exists(dir.path / "out")) {
      for (const std::string& name : entries(dir.path / "out")) EXPECT_NE(name[0], '.') << name;
    }
  }
}

struct LineRow {
  const char* what;
  std::string args;
  int status;
  const char* err;  // part of stderr ("" for none expected)
  const char* out;  // part of stdout
};

TEST(CommandLine, NamesAreInputsAndPrintedSafely) {
  Scratch dir;
  const std::string d = dir.path.string();
  write_noise_png(dir.file("--one.png"), 8);
  write_noise_png(dir.file("pic\x1b[31m\nred.png"), 8);
  write_text(dir.file("bad\x1b[2J\nname.png"), "not a picture");
  write_text(dir.file("empty.mp3"), "");
  write_text(dir.file("cut.mp3"), std::string("\xff\xfb\x90\x64\x00\x00\x00\x00", 8));
  fs::create_directories(dir.path / "game/locked");
  write_noise_png(dir.file("game/ok.png"), 8);
  write_noise_png(dir.file("game/locked/hidden.png"), 8);
  fs::permissions(dir.path / "game/locked", fs::perms::none);

  const LineRow rows[] = {
      // The child's selector is not an option: a file named like one is an input.
      {"an option-like name", "--one " + quote(d + "/--one.png"), 2, "unknown option --one", ""},
      {"an option-like name after ./", quote(d + "/./--one.png"), 0, "", "1 converted"},
      {"an option-like name after --", "-f -- " + quote(d + "/--one.png"), 0, "", "1 converted"},
      {"control bytes in a failed name", quote(d + "/bad\x1b[2J\nname.png"), 2,
       "bad\\x1b[2J\\x0aname.png:", ""},
      {"control bytes in a written name", "-v " + quote(d + "/pic\x1b[31m\nred.png"), 0, "",
       "pic\\x1b[31m\\x0ared.png -> "},
      {"an empty MP3", quote(d + "/empty.mp3"), 2, "the file is empty", ""},
      {"a cut MP3", quote(d + "/cut.mp3"), 2, "the file is cut or holds no sound", ""},
  };
  for (const LineRow& row : rows) {
    SCOPED_TRACE(row.what);
    ToolRun run = run_import(row.args);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_TRUE(has(run.err, row.err)) << run.err;
    EXPECT_TRUE(has(run.out, row.out)) << run.out;
    EXPECT_FALSE(has(run.err, "\x1b") || has(run.out, "\x1b")) << run.err << run.out;
  }
  EXPECT_TRUE(fs::exists(dir.file("--one.dds")));

  // A folder the tool may not read is said and counted, not skipped in silence.
  ToolRun run = run_import(quote(dir.file("game")), without_override());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(has(run.err, "locked: cannot read the folder")) << run.err;
  EXPECT_EQ(run.out, "stoat-import: 1 converted, 0 skipped, 1 failed\n");
  fs::permissions(dir.path / "game/locked", fs::perms::owner_all);

  // The variable that selects a child, when a user sets it, is refused with a line.
  run = run_import(quote(d + "/--one.png"), "STOAT_IMPORT_CHILD=1:2:3 ");
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(has(run.err, "STOAT_IMPORT_CHILD")) << run.err;
  EXPECT_EQ(run.out, "");
}

struct MarkRow {
  const char* input;
  const char* output;
  std::string hand_made;  // an output file that stoat-import did not write
};

// --force replaces what an earlier run wrote and nothing else.
TEST(Force, ReplacesOnlyEarlierOutputs) {
  Scratch dir;
  write_noise_png(dir.file("wall.png"), 8);
  write_sound(dir.file("music.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  write_sound(dir.file("made.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS);
  write_text(dir.file("robot.gltf"), triangle_gltf("tri.bin"));
  write_bytes(dir.file("tri.bin"), triangle_positions());
  std::vector<uint8_t> ogg = read_bytes(dir.file("made.ogg"));
  const MarkRow rows[] = {
      {"wall.png", "wall.dds", std::string("DDS ") + std::string(124, '\0')},
      {"music.wav", "music.ogg", std::string(ogg.begin(), ogg.end())},
      {"robot.gltf", "robot.iqm", std::string("INTERQUAKEMODEL\0", 16) + std::string(108, '\0')},
  };
  for (const MarkRow& row : rows) {
    SCOPED_TRACE(row.output);
    write_text(dir.file(row.output), row.hand_made);
    ToolRun run = run_import("--force " + quote(dir.file(row.input)));
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(has(run.err, std::string(row.output) + " was not written by stoat-import")) << run.err;
    std::vector<uint8_t> kept = read_bytes(dir.file(row.output));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), row.hand_made);

    fs::remove(dir.file(row.output));
    ASSERT_EQ(run_import(quote(dir.file(row.input))).status, 0);
    run = run_import("--force " + quote(dir.file(row.input)));
    EXPECT_EQ(run.status, 0) << run.err;
  }
}

}  // namespace
