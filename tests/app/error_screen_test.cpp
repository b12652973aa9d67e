// The error screen on a real GL context: the title with its count and one band of text
// per line of message and traceback where the screen puts them, hidden after the quiet
// period, when turned off, and for errors from before it was turned on.
#include "app/error_screen.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "render/text.h"
#include "script/error_log.h"
#include "support/require_gl.h"

namespace {

const char* const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int W = 640, H = 480;
constexpr int64_t SECOND = 1'000'000'000;
constexpr int64_t T0 = 50 * SECOND;

// Rows top-down; `lit` is any pixel brighter than the black background.
struct Frame {
  std::vector<uint8_t> rgba;
  bool lit(int x, int y) const {
    const uint8_t* p = &rgba[(size_t(H - 1 - y) * W + size_t(x)) * 4];
    return p[0] > 40 || p[1] > 40 || p[2] > 40;
  }
  bool row_lit(int y) const {
    for (int x = 0; x < W; ++x)
      if (lit(x, y)) return true;
    return false;
  }
  // Runs of lit rows: one per line of text.
  std::vector<std::pair<int, int>> bands() const {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < H; ++y) {
      if (!row_lit(y)) continue;
      if (!out.empty() && out.back().second == y - 1)
        out.back().second = y;
      else
        out.push_back({y, y});
    }
    return out;
  }
  // The lit columns of rows [top, bottom].
  std::pair<int, int> columns(int top, int bottom) const {
    int first = W, last = -1;
    for (int y = top; y <= bottom; ++y)
      for (int x = 0; x < W; ++x)
        if (lit(x, y)) {
          first = std::min(first, x);
          last = std::max(last, x);
        }
    return {first, last};
  }
};

class ErrorScreenGL : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_GL_CONTEXT();
    static const char* const paths[] = {DEJAVU};
    Text_Use_Font_Files(paths, 1);
    ErrorScreen_Reset();
    Script_Error_Log_Reset();
  }
  void TearDown() override {
    ErrorScreen_Reset();
    Script_Error_Log_Reset();
    Text_Reset();
  }
  // One frame of the screen alone at time `now`: what it queued, drawn over black.
  Frame frame_at(int64_t now) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ErrorScreen_Queue(now);
    Text_Draw();
    glFinish();
    Frame f;
    f.rgba.resize(size_t(W) * H * 4);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, f.rgba.data());
    return f;
  }
  bool shows_at(int64_t now) { return !frame_at(now).bands().empty(); }
};

std::string title(const char* where, int count) {
  char text[200];
  std::snprintf(text, sizeof text, "script error in %s (%d time%s)", where, count, count == 1 ? "" : "s");
  return text;
}

}  // namespace

TEST_F(ErrorScreenGL, ShowsTheTitleThenEveryLineOfMessageAndTraceback) {
  std::string long_line;  // far wider than the screen: wrapped
  for (int i = 0; i < 40; ++i) long_line += "wrapped ";
  struct Case {
    std::string text;
    size_t lines;  // lines of body text the screen shows
  } cases[] = {
      {"script.lua:3: attempt to call a nil value (global 'Entity_Go')", 1},
      {"script.lua:7: boom\nstack traceback:\n\t[C]: in function 'error'\n\tscript.lua:7: in function "
       "<script.lua:6>",
       4},
      {"scene.lua:2: " + long_line, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    Script_Error_Log_Reset();
    ErrorScreen_Reset();
    ErrorScreen_Enable(true);
    Script_Error_Note("hook Player", c.text.c_str());
    const Frame f = frame_at(T0);
    const auto bands = f.bands();
    ASSERT_GE(bands.size(), 2u);
    // The title's band starts at the top, its text at the left margin, as wide as the title.
    const auto title_band = bands[0];
    EXPECT_NEAR(title_band.first, ERROR_SCREEN_TOP, 4);
    const auto [left, right] = f.columns(title_band.first, title_band.second);
    EXPECT_NEAR(left, ERROR_SCREEN_LEFT, 2);
    const std::string t = title("hook Player", 1);
    EXPECT_NEAR(right - left, Text_Width(t.data(), t.size(), ERROR_SCREEN_TITLE_SIZE), 3);
    // Below it one band per line of text (a line too wide is wrapped: at least the lines its
    // width needs), each inside the screen's width.
    if (c.lines) {
      EXPECT_EQ(bands.size() - 1, c.lines);
    } else {
      const float width = Text_Width(c.text.data(), c.text.size(), ERROR_SCREEN_TEXT_SIZE);
      EXPECT_GE(bands.size() - 1, size_t(std::ceil(width / ERROR_SCREEN_WIDTH)));
    }
    for (size_t i = 1; i < bands.size(); ++i) {
      const auto [l, r] = f.columns(bands[i].first, bands[i].second);
      EXPECT_GE(l, ERROR_SCREEN_LEFT - 1);
      EXPECT_LE(r, ERROR_SCREEN_LEFT + ERROR_SCREEN_WIDTH + 2);
    }
  }
}

TEST_F(ErrorScreenGL, TheTitleCountsEachDistinctError) {
  ErrorScreen_Enable(true);
  auto title_width = [&](int64_t now) {
    const Frame f = frame_at(now);
    const auto band = f.bands().at(0);
    const auto [l, r] = f.columns(band.first, band.second);
    return float(r - l);
  };
  auto width_of = [](const std::string& s) {
    return Text_Width(s.data(), s.size(), ERROR_SCREEN_TITLE_SIZE);
  };
  struct Step {
    const char* where;
    int repeats;
    int count;
  } steps[] = {{"hook Player", 1, 1},
               {"hook Player", 1, 2},
               {"hook Player", 8, 10},
               {"trigger Gate", 1, 1},
               // Two errors in turn (two hooks failing every frame) each keep their count.
               {"hook Player", 1, 11},
               {"trigger Gate", 1, 2}};
  int64_t now = T0;
  for (const Step& s : steps) {
    for (int i = 0; i < s.repeats; ++i) Script_Error_Note(s.where, "script.lua:9: the same message");
    now += SECOND / 60;
    EXPECT_NEAR(title_width(now), width_of(title(s.where, s.count)), 3) << s.where << " " << s.count;
  }
}

TEST_F(ErrorScreenGL, GoesAfterFiveQuietSecondsWhenTurnedOffAndShowsNothingFromBefore) {
  // An error from before the screen was on is not shown.
  Script_Error_Note("script.lua", "script.lua:1: early");
  ErrorScreen_Enable(true);
  EXPECT_FALSE(shows_at(T0));
  // Shown from the frame after it happens until 5 s have passed without another.
  Script_Error_Note("hook Player", "script.lua:3: boom");
  EXPECT_TRUE(shows_at(T0));
  EXPECT_TRUE(shows_at(T0 + ERROR_SCREEN_QUIET_NS - 1));
  EXPECT_FALSE(shows_at(T0 + ERROR_SCREEN_QUIET_NS));
  // A repeat keeps it up for 5 s from the repeat.
  const int64_t t1 = T0 + 10 * SECOND;
  Script_Error_Note("hook Player", "script.lua:3: boom");
  EXPECT_TRUE(shows_at(t1));
  Script_Error_Note("hook Player", "script.lua:3: boom");
  EXPECT_TRUE(shows_at(t1 + 3 * SECOND));
  EXPECT_TRUE(shows_at(t1 + 3 * SECOND + ERROR_SCREEN_QUIET_NS - 1));
  EXPECT_FALSE(shows_at(t1 + 3 * SECOND + ERROR_SCREEN_QUIET_NS));
  // Turned off: gone at once, and an error while off does not show once it is back on.
  const int64_t t2 = T0 + 30 * SECOND;
  Script_Error_Note("hook Player", "script.lua:3: boom");
  EXPECT_TRUE(shows_at(t2));
  ErrorScreen_Enable(false);
  EXPECT_FALSE(shows_at(t2 + 1));
  Script_Error_Note("hook Player", "script.lua:4: while off");
  ErrorScreen_Enable(true);
  EXPECT_FALSE(shows_at(t2 + 2));
}
