// stoat-import on bad input, on folders and on mutated files: one stderr line naming the
// input and the reason, the exit status, the summary, and never a partial or damaged output.
#include <sndfile.h>
#include <stb_image_write.h>

#include <assimp/Exporter.hpp>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "import_fixture.h"
#include "model/model.h"
#include "render/dds.h"

using namespace import_test;
namespace fs = std::filesystem;

namespace {

void write_png(const std::string& path, int side = 16) {
  std::vector<uint8_t> rgba(size_t(side) * side * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 7);
  ASSERT_NE(stbi_write_png(path.c_str(), side, side, 4, rgba.data(), side * 4), 0);
}

void write_sound(const std::string& path, int format) {
  SF_INFO info{};
  info.samplerate = 22050;
  info.channels = 1;
  info.format = format;
  SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(out) << sf_strerror(nullptr);
  std::vector<short> samples(22050);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = short(10000 * std::sin(double(i) * 0.1));
  sf_writef_short(out, samples.data(), sf_count_t(samples.size()));
  sf_close(out);
}

void write_model(const std::string& path, const char* exporter_id) {
  aiScene* scene = make_skinned_scene();
  Assimp::Exporter exporter;
  ASSERT_EQ(exporter.Export(scene, exporter_id, path), aiReturn_SUCCESS) << exporter.GetErrorString();
  delete scene;
}

std::vector<uint8_t> head(const std::vector<uint8_t>& bytes, double share) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(double(bytes.size()) * share));
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// No temporary or partial file was left in the folder.
void expect_no_leftovers(const fs::path& folder) {
  for (const std::string& name : entries(folder))
    EXPECT_TRUE(name[0] != '.' || name == ".hidden.png") << "left over: " << name;
}

struct BadRow {
  const char* what;
  std::string input;    // file name inside the scratch folder
  std::string options;  // before the input
  std::string output;   // must not exist afterwards (or keep its old content when it did)
  const char* reason;   // part of the stderr line
};

TEST(BadInput, EachFailsWithOneLineAndNoOutput) {
  Scratch dir;
  write_png(dir.file("good.png"));
  write_model(dir.file("good.glb"), "glb2");
  write_sound(dir.file("good.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  std::ofstream(dir.file("garbage.gltf")) << "{ this is not json";
  write_bytes(dir.file("cut.glb"), head(read_bytes(dir.file("good.glb")), 0.5));
  write_bytes(dir.file("noise.png"), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3, 4, 5, 6, 7, 8});
  write_bytes(dir.file("cut.png"), head(read_bytes(dir.file("good.png")), 0.6));
  std::ofstream(dir.file("text.wav")) << "RIFF but not really a wave file";
  write_bytes(dir.file("cut.flac"), head(read_bytes(dir.file("good.flac")), 0.5));
  write_sound(dir.file("good.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  write_bytes(dir.file("cut.wav"), head(read_bytes(dir.file("good.wav")), 0.5));
  std::ofstream(dir.file("notes.txt")) << "not an asset";
  std::ofstream(dir.file("level.stl")) << "a floor";
  write_png(dir.file("taken.png"));
  std::ofstream(dir.file("taken.dds")) << "an older texture";
  std::ofstream(dir.file("blocker")) << "a file where a folder should be";

  const BadRow rows[] = {
      {"unreadable model", "garbage.gltf", "", "garbage.iqm", "cannot read the model"},
      {"truncated model", "cut.glb", "", "cut.iqm", "cannot read the model"},
      {"corrupt image", "noise.png", "", "noise.dds", "cannot read the image"},
      {"truncated image", "cut.png", "", "cut.dds", "cannot read the image"},
      {"unreadable sound", "text.wav", "", "text.ogg", "cannot read the sound"},
      {"truncated sound", "cut.flac", "", "cut.ogg", "truncated or corrupt"},
      {"truncated WAV", "cut.wav", "", "cut.ogg", "truncated or corrupt"},
      {"unknown extension", "notes.txt", "", "notes.iqm", "unknown extension"},
      {"a floor", "level.stl", "", "level.iqm", "stl_floor"},
      {"missing input", "absent.png", "", "absent.dds", "no such file or folder"},
      {"output exists", "taken.png", "", "taken.dds", "exists (use --force to replace it)"},
      {"output not made by the tool", "taken.png", "--force", "taken.dds",
       "taken.dds was not written by stoat-import"},
      {"output folder is a file", "good.png", "-o " + quote(dir.file("blocker/out")), "blocker/out/good.dds",
       "cannot make the output folder"},
      {"output folder not writable", "good.png", "-o /proc", "/proc/good.dds", "cannot write in /proc"},
  };
  for (const BadRow& row : rows) {
    SCOPED_TRACE(row.what);
    ToolRun run = run_import(row.options + " " + quote(dir.file(row.input)));
    EXPECT_EQ(run.status, 2);
    // One line, naming the input (or the output folder) and the reason.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(has(run.err, row.input) || has(run.err, "blocker")) << run.err;
    EXPECT_TRUE(has(run.err, row.reason)) << run.err;
    EXPECT_TRUE(has(run.out, "0 converted")) << run.out;
    std::string output = row.output[0] == '/' ? row.output : dir.file(row.output);
    if (row.output == "taken.dds") {
      std::vector<uint8_t> kept = read_bytes(output);
      EXPECT_EQ(std::string(kept.begin(), kept.end()), "an older texture");
    } else {
      EXPECT_FALSE(fs::exists(output)) << output;
    }
  }
  expect_no_leftovers(dir.path);

  // One good and one bad: status 1; --force replaces an earlier output.
  ASSERT_EQ(run_import(quote(dir.file("good.png"))).status, 0);
  write_png(dir.file("good.png"), 8);
  ToolRun mixed = run_import("--force " + quote(dir.file("good.png")) + " " + quote(dir.file("cut.png")));
  EXPECT_EQ(mixed.status, 1) << mixed.err;
  EXPECT_EQ(mixed.out, "stoat-import: 1 converted, 0 skipped, 1 failed\n");
  DdsImage image;
  std::vector<uint8_t> replaced = read_bytes(dir.file("good.dds"));
  EXPECT_EQ(DDS_Parse(replaced.data(), replaced.size(), &image), 1);
  EXPECT_EQ(image.width, 8u);
  expect_no_leftovers(dir.path);

  // Usage errors.
  EXPECT_EQ(run_import("").status, 2);
  EXPECT_EQ(run_import("--fps 0 " + quote(dir.file("good.glb"))).status, 2);
  EXPECT_EQ(run_import("--up x " + quote(dir.file("good.glb"))).status, 2);
  ToolRun help = run_import("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(has(help.out, "usage: stoat-import"));
}

TEST(FolderImport, ConvertsEveryKnownFileRecursivelyIntoAMirroredTree) {
  Scratch dir;
  fs::create_directories(dir.path / "game/sub/deep");
  write_png(dir.file("game/a.png"));
  write_sound(dir.file("game/sub/b.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  write_model(dir.file("game/sub/deep/c.glb"), "glb2");
  std::ofstream(dir.file("game/readme.txt")) << "skipped";
  write_png(dir.file("game/.hidden.png"));
  const std::string game = quote(dir.file("game")), out = quote(dir.file("out"));

  ToolRun run = run_import("-o " + out + " " + game);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "stoat-import: 3 converted, 1 skipped, 0 failed\n");
  EXPECT_EQ(run.err, "");  // not a terminal: no progress line
  // -v names every file written, without ./ in the paths, and every file skipped.
  run = run_import("-v --force -o " + out + " " + game);
  EXPECT_TRUE(has(run.out, "skipped " + dir.file("game/readme.txt") + ": not a kind")) << run.out;
  EXPECT_TRUE(has(run.out, " -> " + dir.file("out/a.dds"))) << run.out;
  EXPECT_FALSE(has(run.out, "/./")) << run.out;
  // An empty folder converts nothing: not a success.
  fs::create_directories(dir.path / "empty.png");
  run = run_import(quote(dir.file("empty.png")));
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(has(run.err, "nothing to convert")) << run.err;
  EXPECT_TRUE(fs::exists(dir.path / "out/a.dds"));
  EXPECT_TRUE(fs::exists(dir.path / "out/sub/b.ogg"));
  EXPECT_TRUE(fs::exists(dir.path / "out/sub/deep/c.iqm"));
  EXPECT_FALSE(fs::exists(dir.path / "out/.hidden.dds"));

  // On a terminal (script(1) gives the tool one), a progress line per file, cleared at the end.
  std::string transcript = dir.file("transcript");
  std::string command = std::string(STOAT_TOOLS_DIR) + "/stoat-import --force -o " + out + " " + game;
  ASSERT_EQ(
      std::system(("script -qec " + quote(command) + " " + quote(transcript) + " >/dev/null 2>&1").c_str()),
      0);
  std::vector<uint8_t> seen = read_bytes(transcript);
  std::string screen(seen.begin(), seen.end());
  EXPECT_TRUE(has(screen, "[0/3] ") || has(screen, "[1/3] ")) << screen;
  EXPECT_TRUE(has(screen, "\r\033[K")) << screen;
  EXPECT_TRUE(has(screen, "3 converted, 1 skipped, 0 failed")) << screen;

  // Again: every output exists, so nothing is converted.
  run = run_import("-o " + out + " " + game);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "stoat-import: 0 converted, 1 skipped, 3 failed\n");
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 3) << run.err;
  EXPECT_EQ(run_import("--force -o " + out + " " + game).status, 0);

  // Next to the inputs: the Ogg output beside its WAV is no input the next time, and two
  // inputs that would make the same output are refused.
  write_png(dir.file("game/b.png"));
  std::ofstream(dir.file("game/b.jpg")) << "also b";
  run = run_import(game);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(has(run.err, "is also made from")) << run.err;
  EXPECT_TRUE(fs::exists(dir.path / "game/sub/b.ogg"));
  run = run_import(game);
  // readme.txt, a.dds, sub/b.ogg, sub/deep/c.iqm and its texture sub/deep/c.dds
  EXPECT_TRUE(has(run.out, "5 skipped")) << run.out;
  EXPECT_FALSE(has(run.err, "b.ogg:")) << run.err;
  expect_no_leftovers(dir.path / "out");
}

// Truncated and byte-flipped copies of real files of every kind: each either converts to a
// file stoat loads or fails with its line, and the tool never crashes (CI runs this under
// ASan and UBSan).
TEST(MutatedInput, NeverCrashesAndNeverWritesBrokenOutput) {
  Scratch dir;
  fs::create_directories(dir.path / "seeds");
  fs::create_directories(dir.path / "mutants");
  write_model(dir.file("seeds/m.glb"), "glb2");
  write_model(dir.file("seeds/m.gltf"), "gltf2");
  write_model(dir.file("seeds/m.dae"), "collada");
  write_model(dir.file("seeds/m.fbx"), "fbxa");
  write_png(dir.file("seeds/i.png"), 20);
  std::vector<uint8_t> rgb(24 * 24 * 3, 90);
  ASSERT_NE(stbi_write_tga(dir.file("seeds/i.tga").c_str(), 24, 24, 3, rgb.data()), 0);
  ASSERT_NE(stbi_write_jpg(dir.file("seeds/i.jpg").c_str(), 24, 24, 3, rgb.data(), 80), 0);
  write_sound(dir.file("seeds/s.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  write_sound(dir.file("seeds/s.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  write_sound(dir.file("seeds/s.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS);

  size_t count = 0;
  uint32_t random = 12345;
  for (const auto& seed : fs::directory_iterator(dir.path / "seeds")) {
    std::vector<uint8_t> bytes = read_bytes(seed.path().string());
    std::string stem = seed.path().stem().string(), extension = seed.path().extension().string();
    auto put = [&](const std::vector<uint8_t>& mutant) {
      write_bytes(dir.file("mutants/" + stem + std::to_string(count++) + extension), mutant);
    };
    for (double share : {0.0, 0.05, 0.3, 0.7, 0.97}) put(head(bytes, share));
    for (int flips : {1, 4, 32}) {
      std::vector<uint8_t> mutant = bytes;
      for (int f = 0; f < flips && !mutant.empty(); ++f) {
        random = random * 1664525u + 1013904223u;
        mutant[(random >> 8) % mutant.size()] ^= uint8_t(1u << (random & 7));
      }
      put(mutant);
    }
  }
  ToolRun run = run_import("-o " + quote(dir.file("out")) + " " + quote(dir.file("mutants")));
  ASSERT_GE(run.status, 0) << "the tool did not exit normally\n" << run.err;
  size_t converted = 0, skipped = 0, failed = 0;
  ASSERT_EQ(std::sscanf(run.out.c_str(), "stoat-import: %zu converted, %zu skipped, %zu failed", &converted,
                        &skipped, &failed),
            3)
      << "no summary; the tool said:\n"
      << run.err.substr(run.err.size() > 6000 ? run.err.size() - 6000 : 0);
  EXPECT_EQ(converted + skipped + failed, count) << run.err;  // the glTF's .bin buffer is skipped
  // A sanitizer report from the tool's own code (the libraries are not instrumented) fails
  // the test even though the child that hit it only failed its file.
  // (A leak report is the libraries' when they give up on a corrupt file.)
  EXPECT_FALSE(has(run.err, "runtime error")) << run.err;
  for (size_t at = run.err.find("ERROR: AddressSanitizer"); at != std::string::npos;
       at = run.err.find("ERROR: AddressSanitizer", at + 1)) {
    std::string report = run.err.substr(at, run.err.find("SUMMARY:", at) - at);
    EXPECT_FALSE(has(report, "tools/stoat_import/")) << report;
  }
  for (const auto& entry : fs::directory_iterator(dir.path / "out")) {
    std::string path = entry.path().string(), extension = entry.path().extension().string();
    SCOPED_TRACE(path);
    if (extension == ".iqm") {
      ModelLoadRecord record{};
      ASSERT_EQ(iqm_load(&record, path.c_str()), 0);
      Model_Release_Arrays(&record.model);
      Animation_Release_Arrays(&record.animation);
    } else if (extension == ".dds") {
      std::vector<uint8_t> bytes = read_bytes(path);
      DdsImage image;
      EXPECT_EQ(DDS_Parse(bytes.data(), bytes.size(), &image), 1);
    }
  }
  expect_no_leftovers(dir.path / "out");
}

}  // namespace
