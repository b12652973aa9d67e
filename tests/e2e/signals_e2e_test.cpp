// SIGINT and SIGTERM sent to the real binary: the run ends as a closed window ends it, with
// 128 + the signal number and everything printed so far on stdout; a second signal ends a
// run that does not reach the end of its frame. A killed run keeps what hooks printed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/stoat_run.h"

namespace {

// The hook prints one line a frame and leaves a marker file at frame 10, so that signals
// come while the frame loop runs whatever the start-up takes.
const char* const PRINTING_GAME = R"(
print("started")
local frame = 0
function Tick(e)
  frame = frame + 1
  print("frame " .. frame)
  if frame == 10 then io.open("running", "w"):close() end
end
Entity_Create(1, 0, 0, 0, 0, 0, 0.1, Script_This(), "Tick")
)";

struct Sender {
  const GameDir* dir;
  int signals[2];  // the second may be 0
  double gap_seconds;
};

void wait_then_signal(void* user) {
  const Sender* s = static_cast<const Sender*>(user);
  for (int i = 0; i < 300 && !std::filesystem::exists(s->dir->file("running")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(running_stoat_pid(), s->signals[0]);
  if (!s->signals[1]) return;
  std::this_thread::sleep_for(std::chrono::duration<double>(s->gap_seconds));
  kill(running_stoat_pid(), s->signals[1]);
}

RunOptions signal_options(Sender* sender) {
  RunOptions options;
  options.timeout_seconds = 40;  // a hang guard only
  options.after_seconds = 0;
  options.after = wait_then_signal;
  options.user = sender;
  return options;
}

}  // namespace

TEST(Signals, SigintAndSigtermEndTheRunAfterTheFrameWithStdoutComplete) {
  struct Case {
    int signal;
    int status;
  };
  for (Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
    SCOPED_TRACE(c.signal);
    GameDir dir;
    dir.write("script.lua", PRINTING_GAME);
    Sender sender{&dir, {c.signal, 0}, 0};
    RunResult r = run_stoat(dir, signal_options(&sender));
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_EQ(r.out.rfind("started\nScript done.\nLoop\nframe 1\nframe 2\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nframe 10\n"), std::string::npos) << r.out;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n') << "the last frame's line is cut:\n" << r.out;
  }
}

TEST(Signals, ASecondSignalEndsARunThatNeverFinishesItsFrame) {
  GameDir dir;
  dir.write("script.lua", R"(
print("stuck")
io.stdout:flush()
io.open("running", "w"):close()
while true do end
)");
  Sender sender{&dir, {SIGINT, SIGINT}, 0.5};
  RunResult r = run_stoat(dir, signal_options(&sender));
  ASSERT_FALSE(r.timed_out) << "the second signal did not end the run";
  EXPECT_EQ(r.exit_status, 130);
  EXPECT_EQ(r.out, "stuck\n");
}

TEST(Signals, AKilledRunKeepsWhatEveryFinishedFramePrinted) {
  GameDir dir;
  dir.write("script.lua", PRINTING_GAME);
  Sender sender{&dir, {SIGKILL, 0}, 0};
  RunResult r = run_stoat(dir, signal_options(&sender));
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 128 + SIGKILL);
  EXPECT_EQ(r.out.rfind("started\nScript done.\nLoop\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nframe 9\n"), std::string::npos) << r.out;
}
