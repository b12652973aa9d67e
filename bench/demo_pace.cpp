// The demo's speed as a player sees it, by the real stoat binary on the demo's folder made
// by demo_assets: how far an entity of speed 0.1 (3 units per second) walks per second of
// wall time and what the HUD's FPS counter reads, with frames paced by CPU time (the
// default) and by the wall clock. Needs a display (scripts/with-xvfb); the sound goes to
// ALSA's null device in a private HOME.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* const PACES[] = {"cpu", "wall"};

// The demo's folder with its script as demo.lua and the probe as script.lua.
bool make_folder(const fs::path& dir) {
  fs::create_directories(dir / "home");
  const std::string assets = std::string(STOAT_BUILD_DIR "/demo_assets '") + dir.string() + "' > /dev/null";
  if (std::system(assets.c_str()) != 0) return false;
  for (const auto& entry : fs::directory_iterator(STOAT_SOURCE_DIR "/examples/demo")) {
    if (entry.path().extension() != ".lua") continue;
    const fs::path name =
        entry.path().filename() == "script.lua" ? fs::path("demo.lua") : entry.path().filename();
    fs::copy_file(entry.path(), dir / name, fs::copy_options::overwrite_existing);
  }
  fs::copy_file(STOAT_SOURCE_DIR "/tests/support/pace_probe.lua", dir / "script.lua",
                fs::copy_options::overwrite_existing);
  std::ofstream(dir / "home/.asoundrc") << "pcm.!default { type null }\n";
  return true;
}

// Runs stoat in `dir` with the pacing and returns the probe's line ("" when it has none).
std::string run_probe(const fs::path& dir, const char* pace, double seconds) {
  const fs::path out = dir / "probe.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "PROBE_", 6) != 0) env_text.push_back(*e);
  env_text.push_back("HOME=" + (dir / "home").string());
  env_text.push_back(std::string("PROBE_PACE=") + pace);
  env_text.push_back("PROBE_SECONDS=" + std::to_string(seconds));
  std::vector<char*> env;
  for (std::string& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  char program[] = STOAT_BINARY;
  char* argv[] = {program, nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return "";
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("probe ", 0) == 0) return line;
  return "";
}

void BM_DemoPace(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display (run under scripts/with-xvfb)");
    return;
  }
  const char* pace = PACES[state.range(0)];
  const fs::path dir = fs::temp_directory_path() / ("stoat-bench-pace-" + std::to_string(getpid()));
  if (!make_folder(dir)) {
    state.SkipWithError("cannot make the demo's folder");
    return;
  }
  double speed = 0, fps = 0, measured = 0;
  int runs = 0;
  for (auto _ : state) {
    const std::string line = run_probe(dir, pace, 4);
    double s = 0, f = 0, t = 0;
    char mode[16] = {};
    if (std::sscanf(line.c_str(), "probe %lf %lf %lf %15s", &s, &f, &t, mode) != 4) {
      state.SkipWithError("the demo printed no probe line");
      break;
    }
    speed += s;
    fps += f;
    measured += t;
    ++runs;
  }
  fs::remove_all(dir);
  if (!runs) return;
  state.counters["units_per_wall_s"] = speed / runs;  // 3 is the documented speed
  state.counters["hud_fps"] = fps / runs;
  state.counters["seconds_measured"] = measured / runs;
}
BENCHMARK(BM_DemoPace)
    ->ArgName("wall")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
