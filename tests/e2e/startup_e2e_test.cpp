// The real binary on small game folders: start-up order, the fatal block, error reports,
// script states and closing the window.
#include <gtest/gtest.h>

#include "support/stoat_run.h"

// Closing by title must not reach another test's window: each such test has its own display.
static void close_window(void*) {
  // The close request is retried every 0.1 s, up to 50 times or about 5 s, because the window may
  // not exist yet when this callback starts. If it is not found in that time the loop just gives
  // up, and the run is left to its time limit.
  for (int i = 0; i < 50 && !x11_close_stoat_window(); ++i) usleep(100000);
}

TEST(Startup, PrintingScriptThenLoopUntilTheWindowCloses) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  GameDir dir;
  dir.write("script.lua", "print('one')\nprint('two')\n");
  RunOptions options;
  // The delay leaves time for both prints and the start-up lines to come out before the window is
  // closed. The exact comparison of stdout below needs them all.
  options.after_seconds = 1.5;
  options.after = close_window;
  RunResult r = run_stoat(dir, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "one\ntwo\nScript done.\nLoop\n");
  EXPECT_EQ(r.err, "");
  // A closed window ends the run with status 1, the same status as a fatal error, so the empty
  // stderr above is what tells the two apart.
  EXPECT_EQ(r.exit_status, 1);
}

TEST(Startup, SyntaxErrorIsFatal) {
  GameDir dir;
  dir.write("script.lua", "print('x')\nlocal = 3\n");
  RunResult r = run_stoat(dir);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\nFATAL ERROR:\n  luaL_loadfile() failed: script.lua:2: '<name>' expected near '='\n\n");
}

TEST(Startup, MissingScriptIsFatal) {
  GameDir dir;
  // Nothing is written into the folder first: the missing script.lua is the case under test.
  RunResult r = run_stoat(dir);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      "\nFATAL ERROR:\n  luaL_loadfile() failed: cannot open script.lua: No such file or directory\n\n"
      "stoat: there is no script.lua here: make a starter game with stoat-new DIR, or run one elsewhere with "
      "stoat DIR\n");
}

// What the script set up before its error stays: globals, the main state for hooks.
TEST(Startup, ErrorHalfWayIsReportedAndStartupGoesOn) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  GameDir dir;
  dir.write("script.lua",
            "main = Script_This()\n"
            "print('before')\n"
            "error('boom')\n"
            "print('after')\n");
  RunOptions options;
  options.after_seconds = 1.0;
  options.after = close_window;
  RunResult r = run_stoat(dir, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "before\nScript done.\nLoop\n");
  // Only parts of the report are searched for, because the lines of the traceback depend on the
  // call stack inside the program. The 3 is the line of error('boom') in the script above.
  EXPECT_NE(r.err.find("script.lua:3: boom"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("stack traceback"), std::string::npos) << r.err;
  EXPECT_EQ(r.exit_status, 1);
}

TEST(Startup, TopLevelYieldStopsTheScriptOnly) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  GameDir dir;
  // The yield comes between the two prints, so 'a' without 'b' in the output shows that the script
  // stopped there, while "Script done." and "Loop" show that start-up carried on.
  dir.write("script.lua", "print('a')\ncoroutine.yield()\nprint('b')\n");
  RunOptions options;
  options.after_seconds = 1.0;
  options.after = close_window;
  RunResult r = run_stoat(dir, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "a\nScript done.\nLoop\n");
  EXPECT_EQ(r.err,
            "stoat: error in script.lua: the script yielded at its top level; the rest of it does not run\n");
}

TEST(Startup, LoadedStatesHaveEveryGlobalAndTheirOwnIdentity) {
  GameDir dir;
  // This file is not loaded under its own name. script.lua writes names.lua as a names table
  // followed by this text, because a loaded state has its own globals and cannot see the table
  // that the main state built.
  dir.write("other.lua",
            "local n = 0\n"
            "for _, name in ipairs(names) do if type(_G[name]) == 'function' then n = n + 1 end end\n"
            "print('other sees', n)\n"
            "me = Script_This()\n");
  // The list holds the C functions whose names start with a capital, which leaves out Lua's own
  // lower-case functions such as print. Each name is written with %q so that names.lua is valid
  // Lua.
  dir.write("script.lua",
            "names = {}\n"
            "for k, v in pairs(_G) do if type(v) == 'function' and debug.getinfo(v).what == 'C' and "
            "k:match('^[A-Z]') then names[#names + 1] = k end end\n"
            "print('main has', #names)\n"
            "local f = io.open('names.lua', 'w')\n"
            "f:write('names = {')\n"
            "for _, k in ipairs(names) do f:write(string.format('%q,', k)) end\n"
            "f:write('}\\n')\n"
            "f:write(io.open('other.lua'):read('*a'))\n"
            "f:close()\n"
            "local s = Script_Load('names.lua')\n"
            "print('distinct', s ~= Script_This())\n"
            "print('missing is null', Script_Load('nope.lua') == Script_This() and 'no' or 'yes')\n"
            "Script_Destroy(Script_This())\n"
            "Script_Destroy(s)\n"
            "os.exit(0)\n");
  RunResult r = run_stoat(dir);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // print2D is lower case; the other 67 names start with a capital.
  EXPECT_EQ(r.out, "main has\t67\nother sees\t67\ndistinct\ttrue\nmissing is null\tyes\n");
  // Destroying the main state is refused with a message, yet the script goes on to destroy s and
  // reach os.exit(0), hence the status 0 above.
  EXPECT_NE(r.err.find("the state is left open: it is the main state"), std::string::npos) << r.err;
}

TEST(Startup, NoDisplayGivesOneClearLine) {
  GameDir dir;
  dir.write("script.lua", "print('x')\n");
  RunOptions options;
  // The test relies on no X server running as display 4242.
  options.env["DISPLAY"] = ":4242";
  RunResult r = run_stoat(dir, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  // rfind with position 0 is a starts-with test. The reason after the prefix comes from GLFW and
  // is not compared; the newline count below makes sure that it stays on one line.
  EXPECT_EQ(r.err.rfind("stoat: cannot start GLFW: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}
