// The developer's tools on real folders: stoat-new's game runs in the real stoat and
// passes stoat-check; stoat-check finds what is wrong in a folder of broken files made
// by the asset writers, with the loaders' own reasons.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dds_writer.h"
#include "iqm_writer.h"
#include "ogg_writer.h"
#include "stl_writer.h"
#include "support/stoat_run.h"

namespace fs = std::filesystem;

namespace {

// STOAT_TOOLS_DIR has to be a string literal macro, because it is joined to the tool name by
// literal concatenation.
const std::string STOAT_NEW = STOAT_TOOLS_DIR "/stoat-new";
const std::string STOAT_CHECK = STOAT_TOOLS_DIR "/stoat-check";

// Keeps the two output streams apart so that a test can demand an empty err. A status of -1 means
// that the command could not be started or did not exit normally.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Runs a shell command line, keeping its stdout, stderr and exit status apart.
ToolRun run_shell(const std::string& command_line) {
  ToolRun run;
  char err_path[] = "/tmp/stoat-tool-err-XXXXXX";
  const int err_fd = mkstemp(err_path);
  if (err_fd < 0) return run;
  close(err_fd);
  const std::string command = "{ " + command_line + "; } 2>" + quoted(err_path);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(err_path);
  std::stringstream text;
  text << err.rdbuf();
  run.err = text.str();
  unlink(err_path);
  return run;
}

// `shell` runs before the tool in the same shell (limits for it to inherit).
ToolRun run_tool(const std::string& tool, const std::string& argument, const std::string& shell = "") {
  return run_shell(shell + quoted(tool) + " " + quoted(argument));
}

// The iterator pair keeps zero bytes, which binary assets contain and a C string would stop at.
std::string write_bytes(const GameDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  return dir.write(name, std::string(bytes.begin(), bytes.end())).string();
}

// A final newline adds no empty entry: "a\nb\n" gives two lines. The checker test relies on this
// when it compares line counts.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Holds Up once the window is there, long enough for a loaded machine: the probe ends
// the run as soon as the player has walked.
void hold_up_arrow(void*) {
  // Tries for about five seconds, 100 ms apart. A successful warp shows that the window exists and
  // also leaves the pointer inside it.
  for (int i = 0; i < 50 && !x11_warp_pointer_to_stoat_window(320, 240); ++i) usleep(100000);
  usleep(300000);
  x11_key("Up", true);
  usleep(6000000);
  x11_key("Up", false);
}

// Wraps the starter's hook: reports how far the player walked and ends the run.
const char* const WALK_PROBE = R"(
local probe_frames, starter_hook, x0, y0 = 0, player, nil, nil
function player(e)
  starter_hook(e)
  probe_frames = probe_frames + 1
  if probe_frames == 10 then require("stoat").screenshot("first.png") end
  local x, y = Entity_Get_Position_EXT(e)
  if probe_frames == 1 then x0, y0 = x, y end
  if y - y0 > 1 or probe_frames > 900 then
    -- Every digit of the measured distance, so the check below sees what the probe saw.
    print(string.format("walked %.17g %.17g", x - x0, y - y0))
    io.stdout:flush()
    os.exit(0)
  end
end
)";

}  // namespace

TEST(StoatNew, WritesAGameThatPassesTheCheckerAndWalksByTheKeys) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  GameDir dir;
  fs::remove(dir.path / "home");  // the folder must be empty; HOME comes back below
  ToolRun made = run_tool(STOAT_NEW, dir.path.string());
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_EQ(made.err, "");
  // The command it suggests names a stoat that exists: the one beside it when the PATH has
  // none (as in a build folder).
  auto ends_with = [&](const std::string& tail) {
    return made.out.size() > tail.size() &&
           made.out.compare(made.out.size() - tail.size(), tail.size(), tail) == 0;
  };
  const bool on_path = std::system("command -v stoat >/dev/null 2>&1") == 0;
  EXPECT_TRUE(ends_with((on_path ? ": stoat " : ": " STOAT_TOOLS_DIR "/stoat ") + dir.path.string() + "\n"))
      << made.out;
  fs::create_directory(dir.path / "home");
  // A sound device for the chime, with or without a sound card.
  dir.write("home/.asoundrc", "pcm.!default { type null }\n");

  ToolRun checked = run_tool(STOAT_CHECK, dir.path.string());
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.out, "stoat-check: 6 files checked, 0 errors, 0 warnings\n");

  // The game as written runs; the probe only watches its player.
  std::ofstream(dir.file("script.lua"), std::ios::app) << WALK_PROBE;
  RunOptions options;
  options.timeout_seconds = 40;
  options.after_seconds = 1.5;
  options.after = hold_up_arrow;
  RunResult r = run_stoat(dir, options);
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n1\n"), std::string::npos) << "the chime did not load: " << r.out;
  EXPECT_NE(r.out.find("Script done.\nLoop\n"), std::string::npos) << r.out;
  // Up walks the player along its heading, north.
  const size_t at = r.out.find("\nwalked ");
  ASSERT_NE(at, std::string::npos) << r.out;
  double dx = 0, dy = 0;
  std::istringstream(r.out.substr(at + 8)) >> dx >> dy;
  EXPECT_LT(std::abs(dx), 0.05) << r.out;
  EXPECT_GT(dy, 1.0) << r.out;

  // The floor draws its checker only: no row of the picture is crossed by the texture's
  // neighbouring fur colour (a tile coordinate on the edge of its region once drew seams
  // along whole rows; the player shows that colour over a few pixels).
  int w = 0, h = 0, channels = 0;
  unsigned char* png = stbi_load(dir.file("first.png").c_str(), &w, &h, &channels, 3);
  ASSERT_NE(png, nullptr) << r.out << r.err;
  int widest = 0;
  for (int y = 0; y < h; ++y) {
    int fur = 0;
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = &png[(size_t(y) * size_t(w) + size_t(x)) * 3];
      fur += std::abs(p[0] - 222) < 8 && std::abs(p[1] - 162) < 8 && std::abs(p[2] - 82) < 8;
    }
    widest = std::max(widest, fur);
  }
  stbi_image_free(png);
  EXPECT_LT(widest, 60) << "a row of " << widest << " fur-coloured pixels";
}

// A refusal has to leave the folder as it was, so the test also looks for a script that should not
// have been written.
TEST(StoatNew, RefusesAFolderThatIsNotEmpty) {
  GameDir dir;
  dir.write("notes.txt", "mine");
  ToolRun made = run_tool(STOAT_NEW, dir.path.string());
  EXPECT_EQ(made.status, 1);
  EXPECT_NE(made.err.find("is not empty"), std::string::npos) << made.err;
  EXPECT_FALSE(fs::exists(dir.file("script.lua")));
}

// A write that fails part way (here the file-size limit, as a full disk would) leaves
// nothing behind, neither in the folder named nor beside it, and a second try works.
TEST(StoatNew, AFailedWriteLeavesNothingAndASecondTryWorks) {
  for (bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "an empty folder" : "a new folder");
    GameDir dir;
    const fs::path game = dir.path / "game";
    if (exists) fs::create_directory(game);
    const std::vector<fs::path> before(fs::directory_iterator(dir.path), fs::directory_iterator{});
    ToolRun failed = run_tool(STOAT_NEW, game.string(), "trap '' XFSZ; ulimit -f 4; ");
    EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
    EXPECT_NE(failed.err.find("stoat-new: cannot write "), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("File too large"), std::string::npos) << failed.err;
    const std::vector<fs::path> after(fs::directory_iterator(dir.path), fs::directory_iterator{});
    EXPECT_EQ(after, before);  // no hidden temporary folder left beside it
    EXPECT_EQ(fs::exists(game), exists);
    if (exists) {
      EXPECT_TRUE(fs::is_empty(game));
    }
    ToolRun again = run_tool(STOAT_NEW, game.string());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(fs::is_regular_file(game / "script.lua"));
    EXPECT_EQ(std::distance(fs::directory_iterator(game), fs::directory_iterator{}), 6);
    EXPECT_EQ((fs::status(game).permissions() & fs::perms::others_read), fs::perms::others_read);
  }
}

// Links are never written through: a folder named by a link to a missing place is not
// made where the link points, and a name with control bytes is printed escaped.
TEST(StoatNew, WritesNothingThroughALinkAndPrintsNamesEscaped) {
  GameDir dir;
  const fs::path target = dir.path / "elsewhere";
  fs::create_symlink(target, dir.path / "game");
  ToolRun linked = run_tool(STOAT_NEW, (dir.path / "game").string());
  EXPECT_EQ(linked.status, 1) << linked.out;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(dir.path / "game"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 2);  // home, game

  const std::string odd = (dir.path / "odd\x1b[31m\nname").string();
  ToolRun made = run_tool(STOAT_NEW, odd);
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(fs::is_regular_file(odd + "/script.lua"));
  EXPECT_EQ(made.out.find('\x1b'), std::string::npos);
  EXPECT_NE(made.out.find("odd\\x1b[31m\\x0aname"), std::string::npos) << made.out;
  EXPECT_EQ(std::count(made.out.begin(), made.out.end(), '\n'), 1) << made.out;
}

// Sparse 8 GB files and files that are not regular files: stoat-check gives each loader's
// reason without reading them (a script.lua that is a pipe is not "missing"), and a font
// that stoat.text cannot use is an error.
TEST(StoatCheck, RefusesFilesTooLargeOrNotRegularWithTheLoadersReasons) {
  const uintmax_t EIGHT_GB = uintmax_t(8) << 30;
  IqmFileDesc plain;
  IqmMesh mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.triangles = {0, 1, 2};
  plain.meshes.push_back(mesh);
  GameDir dir;
  fs::remove(dir.path / "home");
  ASSERT_EQ(mkfifo(dir.file("script.lua").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir.file("pipe.dds").c_str(), 0600), 0);
  fs::resize_file(dir.write("big.lua", "return 1\n"), EIGHT_GB);
  fs::resize_file(write_bytes(dir, "big.iqm", iqm_encode(plain)), EIGHT_GB);
  fs::resize_file(write_bytes(dir, "big.dds", dds_solid(DxtFormat::DXT1, 8, 8, Rgba{1, 2, 3, 255})),
                  EIGHT_GB);
  fs::resize_file(dir.write("zeros.stl", ""), EIGHT_GB);
  dir.write("font.ttf", std::string(1000, 'x'));
  dir.write("esc\x1b[31m\n.dds", "x");  // printed escaped, on its one line
  ToolRun checked = run_tool(STOAT_CHECK, dir.path.string());
  EXPECT_EQ(checked.status, 2) << checked.err;
  const std::vector<std::string> expected = {
      "error: font.ttf: stoat.text cannot use it: FreeType cannot read it: unknown file format; text is "
      "drawn in "
      "the fallback font",
      "error: big.dds: the file is 8589934592 bytes, more than the 2147483775 a texture file may have",
      "error: big.iqm: the file is 8589934592 bytes, more than the " +
          std::to_string(iqm_encode(plain).size()) + " its header gives",
      "error: big.lua: cannot open big.lua: the file is larger than the 64 MB a script may have",
      "error: esc\\x1b[31m\\x0a.dds: not a DDS file",
      "error: pipe.dds: is a named pipe, not a regular file",
      "error: script.lua: cannot open script.lua: is a named pipe, not a regular file",
      "warning: zeros.stl: the floor has no triangles: entities have no floor to walk on",
      "stoat-check: 7 files checked, 7 errors, 1 warning",
  };
  EXPECT_EQ(lines_of(checked.out), expected) << checked.out;
}

// Every kind of finding at once, each from a file made by the writers; files that load
// cleanly give no line at all.
TEST(StoatCheck, ReportsEachBrokenFileWithTheLoadersReason) {
  GameDir dir;
  dir.write("script.lua",
            "Scene_Set_Map(\"floor.stl\")\n"
            "local m = Model_add(\"Plain.iqm\")\n"
            "Audio_SoundFile_add('sounds/missing.ogg', 0, 0, 1)\n"
            "local built = string.format(\"%s.dds\", \"x\") .. \".ogg\"\n"
            "-- SetBufferTexture(0, \"commented.dds\")\n"
            "local s = [[long.dds]]\n"
            "Script_Load(\"level.lua\")\n"
            "SetBufferTexture(0, \"good.dds\") Audio_SoundFile_add(\"good.ogg\", 0, 1, 1)\n"
            "Scene_Set_Map(\"room.stl\")\n");
  dir.write("level.lua", "return {\n");
  std::filesystem::create_directory(dir.file("room.stl"));

  const StlTriangle ccw{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, cw{{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}};
  dir.write("floor.stl", stl_encode({ccw}));
  dir.write("cw.stl", stl_encode({cw}));
  dir.write("short.stl", stl_encode({ccw}, 5));

  IqmFileDesc plain;
  IqmMesh mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.triangles = {0, 1, 2};
  plain.meshes.push_back(mesh);
  write_bytes(dir, "plain.iqm", iqm_encode(plain));
  std::vector<uint8_t> cut = iqm_encode(plain);
  cut.resize(cut.size() - 8);
  write_bytes(dir, "cut.iqm", cut);
  dir.write("notiqm.iqm", std::string(300, 'x'));

  DdsHeaderFields dx10;
  dx10.width = dx10.height = 16;
  dx10.linear_size = dxt_level_bytes(DxtFormat::DXT1, 16, 16);
  std::memcpy(dx10.fourcc, "DX10", 4);
  std::vector<uint8_t> dx10_bytes = dds_header(dx10);
  dx10_bytes.resize(dx10_bytes.size() + dx10.linear_size);
  write_bytes(dir, "dx10.dds", dx10_bytes);
  std::vector<uint8_t> no_levels = dds_solid(DxtFormat::DXT1, 16, 16, {200, 0, 0, 255});
  no_levels[28] = 0;  // the mipmap count
  write_bytes(dir, "nomip.dds", no_levels);
  write_bytes(dir, "good.dds", dds_solid(DxtFormat::DXT1, 16, 16, {200, 0, 0, 255}, true));

  OggWriteOptions mono;
  mono.channels = 1;
  mono.rate = 22050;
  ASSERT_TRUE(ogg_write_file(dir.file("mono.ogg").string(), tone_samples(440, 0.3, 0.5, 1, 22050), mono));
  ASSERT_TRUE(ogg_write_file(dir.file("good.ogg").string(), tone_samples(440, 0.3)));
  mono.rate = 44100;
  ASSERT_TRUE(ogg_write_file(dir.file("mono44.ogg").string(), tone_samples(440, 0.3, 0.5, 1), mono));
  dir.write("noise.ogg", "OggS but not really a stream of pages");

  ToolRun run = run_tool(STOAT_CHECK, dir.path.string());
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_EQ(run.err, "");

  const std::vector<std::string> expected = {
      "error: script.lua:2: names \"Plain.iqm\", which does not exist (there is \"plain.iqm\": file names "
      "are "
      "case-sensitive)",
      "error: script.lua:3: names \"sounds/missing.ogg\", which does not exist",
      "error: script.lua:6: names \"long.dds\", which does not exist",
      "error: script.lua:9: names \"room.stl\", which is a folder, not a file",
      "error: level.lua: does not compile: level.lua:",
      "warning: cw.stl: 1 of 1 triangles are wound clockwise seen from +z",
      "error: short.stl: truncated: 5 facets announced, 1 held",
      "warning: plain.iqm: the model has no texture coordinates",
      "error: cut.iqm: truncated: ",
      "error: notiqm.iqm: not an IQM file",
      "error: dx10.dds: DDS format DX10 is not read",
      "warning: nomip.dds: the header's mipmap count is 0",
      "warning: mono.ogg: 1 channel at 22050 Hz: stoat plays sounds at 44100 Hz, mono or stereo",
      "warning: mono44.ogg: 1 channel at 44100 Hz: stoat.play plays it, but the sound grid",
      "error: noise.ogg: not an Ogg Vorbis file",
      "stoat-check: 15 files checked, 10 errors, 5 warnings",
  };
  const std::vector<std::string> lines = lines_of(run.out);
  for (const std::string& want : expected) {
    bool found = false;
    for (const std::string& line : lines) found = found || line.rfind(want, 0) == 0;
    EXPECT_TRUE(found) << "no line starting with: " << want << "\n" << run.out;
  }
  EXPECT_EQ(lines.size(), expected.size()) << run.out;
  EXPECT_EQ(run.out.find("commented.dds"), std::string::npos) << run.out;
}

TEST(StoatCheck, ExitStatusSaysCleanWarningsOrErrors) {
  struct Case {
    const char* name;
    bool script;
    bool mono_sound;
    int status;
  } cases[] = {
      {"clean", true, false, 0},
      {"warnings only", true, true, 1},
      {"no script.lua", false, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so no file carries over to the next.
    GameDir dir;
    if (c.script) dir.write("script.lua", "print('hello')\n");
    if (c.mono_sound) {
      OggWriteOptions mono;
      mono.channels = 1;
      ASSERT_TRUE(ogg_write_file(dir.file("beep.ogg").string(), tone_samples(440, 0.2, 0.5, 1), mono));
    }
    ToolRun run = run_tool(STOAT_CHECK, dir.path.string());
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
  }
}

// A literal hook name that no script of the game defines as a global function is a
// warning with the near name; names defined anywhere in the game, or made in ways the
// checker cannot follow, are not.
TEST(StoatCheck, WarnsAboutHookNamesThatNameNoGlobalFunction) {
  const std::string create = "Entity_Create(3, 0, 0, 0, 0, 0, 1, Script_This(), ";
  struct Case {
    const char* name;
    std::string script, other;  // script.lua, and a second script (other.lua) when given
    std::string warning;        // "" for none
  } cases[] = {
      {"near name", "function player(e) end\n" + create + "'playr')\n", "",
       "warning: script.lua:2: the hook name \"playr\" of Entity_Create names no global function the "
       "scripts define (did you mean player?)\n"},
      {"cut to 7", "function player_update(e) end\n" + create + "'player_update')\n", "",
       "warning: script.lua:2: the hook name \"player_update\" is cut to \"player_\""},
      {"defined", "player = function(e) end\n" + create + "\"player\")\n", "", ""},
      {"defined later", create + "'enemy')\nfunction enemy(e) end\n", "", ""},
      {"in another script", create + "'enemy')\n", "function enemy(e) end\n", ""},
      {"local only", "local function enemy(e) end\n" + create + "'enemy')\n", "",
       "warning: script.lua:2: the hook name \"enemy\" of Entity_Create names no global function"},
      {"made through _G", "_G['enemy'] = print\n" + create + "'enemy')\n", "", ""},
      {"not the hook argument", "print('playr')\nEntity_Create(3, 0, 0, 0, 0, 0, 1)\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameDir dir;
    dir.write("script.lua", c.script);
    if (!c.other.empty()) dir.write("other.lua", c.other);
    ToolRun run = run_tool(STOAT_CHECK, dir.path.string());
    if (c.warning.empty()) {
      EXPECT_EQ(run.out.find("warning:"), std::string::npos) << run.out;
      EXPECT_EQ(run.status, 0) << run.out;
    } else {
      EXPECT_EQ(run.out.rfind(c.warning, 0), 0u) << run.out;
      EXPECT_EQ(run.status, 1) << run.out;
    }
  }
}

// The command-line conventions of every tool: --help on stdout with status 0, --version as
// "<tool> <version>", and an unknown option named on stderr above the usage, status 2,
// before any work is done.
TEST(ToolCommandLine, HelpVersionAndUnknownOptionForEveryTool) {
  const std::string version = STOAT_PROJECT_VERSION;
  for (const char* tool : {"stoat-check", "stoat-new", "stoat-import", "stl_floor"}) {
    SCOPED_TRACE(tool);
    const std::string path = STOAT_TOOLS_DIR "/" + std::string(tool);
    const std::string usage = "usage: " + std::string(tool) + " ";
    struct Form {
      const char* argument;
      int status;
      std::string out_prefix;  // the whole of stdout when `whole`
      bool whole;
      std::string err_prefix;
    } forms[] = {
        {"--help", 0, usage, false, ""},
        {"-h", 0, usage, false, ""},
        {"--version", 0, std::string(tool) + " " + version + "\n", true, ""},
        {"--no-such-option", 2, "", true, std::string(tool) + ": unknown option --no-such-option\n" + usage},
    };
    for (const Form& form : forms) {
      SCOPED_TRACE(form.argument);
      GameDir dir;  // stoat-new and stoat-import must not write into it
      ToolRun run =
          run_shell("cd " + quoted(dir.path.string()) + " && " + quoted(path) + " " + form.argument);
      EXPECT_EQ(run.status, form.status) << run.out << run.err;
      if (form.whole)
        EXPECT_EQ(run.out, form.out_prefix);
      else
        EXPECT_EQ(run.out.rfind(form.out_prefix, 0), 0u) << run.out;
      if (form.err_prefix.empty())
        EXPECT_EQ(run.err, "");
      else
        EXPECT_EQ(run.err.rfind(form.err_prefix, 0), 0u) << run.err;
      if (form.status == 0 && !form.whole) {
        // The help names both options, as the manual pages are made from it.
        EXPECT_NE(run.out.find("--version"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("--help"), std::string::npos) << run.out;
      }
      size_t entries = 0;
      for (const auto& entry : fs::directory_iterator(dir.path)) entries += entry.path().filename() != "home";
      EXPECT_EQ(entries, 0u) << "the tool wrote into its working folder";
    }
  }
}

// stl_floor keeps an existing output unless told, says why it cannot read its input, and
// warns about a floor without triangles and about OBJ faces that nothing can walk on.
TEST(StlFloor, RefusesOverwritingAndWarnsAboutFloorsNothingWalksOn) {
  const std::string tool = STOAT_TOOLS_DIR "/stl_floor";
  GameDir dir;
  dir.write("grid.txt", "..\n..\n");
  dir.write("holes.txt", "##\n  \n");
  // One face counter-clockwise seen from +z, one clockwise, one upright.
  dir.write("mixed.obj",
            "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\n"
            "f 1 2 3\nf 1 4 3\nf 1 2 5\n");
  dir.write("kept.stl", "old");
  fs::create_directory(dir.path / "folder.txt");
  struct Case {
    std::string arguments;
    int status;
    std::string out, err;  // err: a prefix of stderr, "" for none at all
  } cases[] = {
      {"grid.txt new.stl", 0, "8 triangles\n", ""},
      {"grid.txt kept.stl", 1, "", "stl_floor: output kept.stl exists (use -f to replace it)\n"},
      {"-f grid.txt kept.stl", 0, "8 triangles\n", ""},
      {"missing.txt out1.stl", 1, "", "stl_floor: cannot read missing.txt: No such file or directory\n"},
      {"folder.txt out2.stl", 1, "", "stl_floor: cannot read folder.txt: Is a directory\n"},
      {"holes.txt empty.stl", 0, "0 triangles\n",
       "stl_floor: warning: empty.stl has no triangles: entities have no floor to walk on\n"},
      {"mixed.obj mixed.stl", 0, "3 triangles\n",
       "stl_floor: warning: mixed.obj: 2 of 3 faces are not walkable (1 wound clockwise seen from +z, 1 "
       "upright)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ToolRun run = run_shell("cd " + quoted(dir.path.string()) + " && " + quoted(tool) + " " + c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    if (c.err.empty())
      EXPECT_EQ(run.err, "");
    else
      EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
  }
  EXPECT_EQ(fs::file_size(dir.path / "kept.stl"), 84u + 8u * 50u);  // replaced by -f only
  EXPECT_FALSE(fs::exists(dir.path / "out1.stl"));
}
