// stoat's command line on the real binary: each form with its exit status and output,
// from a game folder whose script would show if the game ran.
#include <gtest/gtest.h>

#include "support/stoat_run.h"

namespace {

const char* const USAGE_START = "usage: stoat [DIR]\n";

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

TEST(CommandLine, EachFormAnswersWithItsOutputAndStatus) {
  GameDir dir;
  dir.write("script.lua", "print('game ran') os.exit(0)\n");
  dir.write("plain-file", "");
  struct Case {
    std::vector<std::string> args;
    std::string out;  // exact, or the start when `out_prefix`
    bool out_prefix;
    std::string err;  // the start of stderr ("" : stderr is empty)
    int status;
  } cases[] = {
      {{"--version"}, "stoat 0.1.0\n", false, "", 0},
      {{"--help"}, USAGE_START, true, "", 0},
      {{"-h"}, USAGE_START, true, "", 0},
      {{"--bogus"}, "", false, std::string("stoat: unknown option --bogus\n") + USAGE_START, 2},
      {{"-x", "."}, "", false, std::string("stoat: unknown option -x\n") + USAGE_START, 2},
      {{".", "."}, "", false, std::string("stoat: one game folder at most (., then .)\n") + USAGE_START, 2},
      {{"no-such-folder"},
       "",
       false,
       "stoat: cannot enter the game folder no-such-folder: No such file or directory\n",
       2},
      {{"plain-file"}, "", false, "stoat: cannot enter the game folder plain-file: Not a directory\n", 2},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.args = c.args;
    RunResult r = run_stoat(dir, options);
    const std::string what = testing::PrintToString(c.args);
    EXPECT_FALSE(r.timed_out) << what;
    EXPECT_EQ(r.exit_status, c.status) << what << r.err;
    if (c.out_prefix) {
      EXPECT_TRUE(starts_with(r.out, c.out)) << what << r.out;
    } else {
      EXPECT_EQ(r.out, c.out) << what;
    }
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << what;
    } else {
      EXPECT_TRUE(starts_with(r.err, c.err)) << what << r.err;
    }
    // A refused folder is one line; the usage follows only a bad command line.
    if (starts_with(c.err, "stoat: cannot enter")) {
      EXPECT_EQ(r.err, c.err) << what;
    }
  }
}

// The folder named is entered before anything is read: its script.lua runs and finds its
// files, from wherever stoat was started.
TEST(CommandLine, AGameFolderIsRunFromElsewhere) {
  GameDir dir;
  dir.write("script.lua", "print(io.open('data.txt'):read('*a')) os.exit(0)\n");
  dir.write("data.txt", "read from the game folder");
  const std::string name = dir.path.filename().string();
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{name}}, {{"--", name}}, {{dir.path.string()}}};
  for (const Case& c : cases) {
    RunOptions options;
    options.cwd = dir.path.parent_path();
    options.args = c.args;
    RunResult r = run_stoat(dir, options);
    const std::string what = testing::PrintToString(c.args);
    EXPECT_FALSE(r.timed_out) << what;
    EXPECT_EQ(r.exit_status, 0) << what << r.err;
    EXPECT_EQ(r.out, "read from the game folder\n") << what;
    EXPECT_EQ(r.err, "") << what;
  }
  // A folder without script.lua ends as the contract's start there does.
  GameDir empty;
  RunOptions options;
  options.cwd = empty.path.parent_path();
  options.args = {empty.path.filename().string()};
  RunResult r = run_stoat(empty, options);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      "\nFATAL ERROR:\n  luaL_loadfile() failed: cannot open script.lua: No such file or directory\n\n"
      "stoat: there is no script.lua here: make a starter game with stoat-new DIR, or run one elsewhere with "
      "stoat DIR\n");
}
