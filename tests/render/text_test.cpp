// Screen text and screenshots on a real GL context: where the glyphs land and in what
// colour, layout widths, UTF-8, font fallback, the GL state left for the 3D pass, and
// PNGs equal to the picture read back.
#include "render/text.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "io/load_error.h"
#include "render/render_fixture.h"
#include "render/screenshot.h"
#include "support/stdout_capture.h"

namespace {

const char* const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const DEJAVU_MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// The whole back buffer, rows top-down as on the screen (y = 0 is the top row).
struct Frame {
  int w = 640, h = 480;
  std::vector<uint8_t> rgba;
  const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4]; }
};

Frame read_frame() {
  glFinish();
  Frame f;
  std::vector<uint8_t> gl_rows(size_t(f.w) * size_t(f.h) * 4);
  glReadPixels(0, 0, f.w, f.h, GL_RGBA, GL_UNSIGNED_BYTE, gl_rows.data());
  f.rgba.resize(gl_rows.size());
  for (int y = 0; y < f.h; ++y)
    std::copy_n(&gl_rows[size_t(f.h - 1 - y) * size_t(f.w) * 4], size_t(f.w) * 4,
                &f.rgba[size_t(y) * size_t(f.w) * 4]);
  return f;
}

void clear_black() {
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

class TextGL : public RenderGL {
 protected:
  void SetUp() override {
    RenderGL::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    static const char* const paths[] = {DEJAVU};
    Text_Use_Font_Files(paths, 1);
  }
  void TearDown() override {
    Text_Reset();
    Screenshots_Reset();
    RenderGL::TearDown();
  }
};

}  // namespace

TEST_F(TextGL, GlyphsCoverTheirBoxInTheirColourAndNothingElse) {
  struct Case {
    float x, y, size;
    TextColour colour;
  };
  const Case cases[] = {
      {100, 50, 32, {1, 0, 0, 1}},
      {400, 300, 16, {0, 1, 0, 1}},
      {3, 440, 24, {0, 0.5f, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    clear_black();
    const char* s = "Stoat";
    ASSERT_TRUE(Text_Queue(c.x, c.y, s, 5, c.size, c.colour));
    EXPECT_EQ(Text_Queued_Glyphs(), 5u);
    Text_Draw();
    EXPECT_EQ(Text_Queued_Glyphs(), 0u);
    Frame f = read_frame();
    const float width = Text_Width(s, 5, c.size);
    // The line box: the width from the layout, the size's height (a glyph may reach a
    // pixel beyond either edge through its bearing or antialiasing).
    const int x0 = int(c.x) - 2, x1 = int(c.x + width) + 2;
    const int y0 = int(c.y) - 1, y1 = int(c.y + c.size * 1.25f) + 1;
    int lit = 0, full = 0, outside = 0, off_colour = 0;
    const uint8_t want[3] = {uint8_t(c.colour.r * 255 + 0.5f), uint8_t(c.colour.g * 255 + 0.5f),
                             uint8_t(c.colour.b * 255 + 0.5f)};
    for (int y = 0; y < f.h; ++y) {
      for (int x = 0; x < f.w; ++x) {
        const uint8_t* p = f.at(x, y);
        if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
        ++lit;
        if (x < x0 || x > x1 || y < y0 || y > y1) ++outside;
        // Over black, a blended pixel is the colour times the coverage: channels that
        // are 0 in the colour stay 0, and full coverage gives the colour itself.
        for (int k = 0; k < 3; ++k)
          if (want[k] == 0 && p[k] != 0) ++off_colour;
        if (std::abs(p[0] - want[0]) <= 1 && std::abs(p[1] - want[1]) <= 1 && std::abs(p[2] - want[2]) <= 1)
          ++full;
      }
    }
    EXPECT_GT(lit, int(c.size * 5));  // five letters' worth of strokes
    EXPECT_GE(full, 5);               // stems wide enough to cover whole pixels
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(off_colour, 0);

    // Nothing queued: the next frame has no text.
    clear_black();
    Text_Draw();
    Frame next = read_frame();
    int still_lit = 0;
    for (size_t i = 0; i < next.rgba.size(); i += 4)
      still_lit += next.rgba[i] | next.rgba[i + 1] | next.rgba[i + 2];
    EXPECT_EQ(still_lit, 0);
  }
}

TEST_F(TextGL, AlphaBlendsOverThePicture) {
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_TRUE(Text_Queue(50, 50, "MMMM", 4, 64, TextColour{1, 1, 1, 0.5f}));
  Text_Draw();
  Frame f = read_frame();
  // Fully covered pixels: half white over blue.
  int half = 0;
  for (size_t i = 0; i < f.rgba.size(); i += 4)
    if (std::abs(f.rgba[i] - 128) <= 2 && std::abs(f.rgba[i + 1] - 128) <= 2 && f.rgba[i + 2] == 255) ++half;
  EXPECT_GT(half, 200);
}

TEST_F(TextGL, DrawingLeavesTheStateOfThe3DPass) {
  GLuint texture = solid_texture(Rgba{0, 255, 0, 255});
  glUseProgram(program);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  ASSERT_TRUE(Text_Queue(10, 10, "state", 5, 20, TextColour{1, 1, 1, 1}));
  Text_Draw();
  GLint current = 0, bound = 0, active = 0, src = 0, dst = 0, cull_mode = 0, depth_func = 0, vao = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  glGetIntegerv(GL_BLEND_SRC_RGB, &src);
  glGetIntegerv(GL_BLEND_DST_RGB, &dst);
  glGetIntegerv(GL_CULL_FACE_MODE, &cull_mode);
  glGetIntegerv(GL_DEPTH_FUNC, &depth_func);
  glGetIntegerv(0x85B5 /* GL_VERTEX_ARRAY_BINDING */, &vao);
  EXPECT_EQ(GLuint(current), program);
  EXPECT_EQ(GLuint(bound), texture);
  EXPECT_EQ(active, GL_TEXTURE0);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(src, GL_SRC_ALPHA);
  EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(cull_mode, GL_FRONT);
  EXPECT_EQ(depth_func, GL_LESS);
  EXPECT_EQ(vao, 0);
  glDeleteTextures(1, &texture);
}

TEST_F(TextGL, WidthsFollowTheProportionalFont) {
  auto width = [](const std::string& s, float size = TEXT_DEFAULT_SIZE) {
    return Text_Width(s.data(), s.size(), size);
  };
  EXPECT_GT(width("MMMM"), 2 * width("iiii"));
  EXPECT_FLOAT_EQ(width(""), 0);
  // Kerning pulls A and V together.
  EXPECT_LT(width("AV"), width("A") + width("V"));
  // Twice the size, about twice the width (whole-pixel sizes, rounding aside).
  EXPECT_NEAR(width("stoat", 32), 2 * width("stoat", 16), 1.0f);
  // The widest line counts, and each line starts unkerned: "A\nVA" puts no A-V kerning
  // before the second line's V.
  struct Lines {
    const char* text;
    const char* widest;
  };
  const Lines lines[] = {{"ab\nabcdef\nabc", "abcdef"}, {"A\nVA", "VA"}, {"AV\nAV", "AV"}};
  for (const Lines& l : lines) EXPECT_FLOAT_EQ(width(l.text), width(l.widest)) << l.text;
  // Bad sizes.
  EXPECT_EQ(width("x", 0), 0);
  EXPECT_EQ(width("x", -3), 0);
  EXPECT_EQ(width("x", NAN), 0);
  EXPECT_FALSE(Text_Queue(0, 0, "x", 1, 0, TextColour{1, 1, 1, 1}));
  // Sizes beyond the cap are drawn at the cap.
  EXPECT_FLOAT_EQ(width("x", 10000), width("x", float(TEXT_MAX_SIZE)));
}

TEST_F(TextGL, Utf8DecodesAndReplacesWhatIsMalformed) {
  auto width = [](const std::string& s) { return Text_Width(s.data(), s.size(), 20); };
  const float replacement = width("\xEF\xBF\xBD");
  ASSERT_GT(replacement, 0);
  // A two-byte letter is one glyph, not two replacements.
  EXPECT_FLOAT_EQ(width("\xC3\xA9"), width("\xC3\xA9"));
  EXPECT_LT(width("\xC3\xA9"), 2 * replacement);
  EXPECT_NEAR(width("\xC3\xA9"), width("e"), 0.01f);  // DejaVu's e acute shares e's advance
  struct Case {
    const char* bytes;
    int replacements;  // each malformed byte is one U+FFFD
  };
  const Case cases[] = {
      {"\xFF", 1},
      {"\xC3", 1},              // cut two-byte sequence
      {"\xE2\x82", 2},          // cut three-byte sequence
      {"\xC0\xAF", 2},          // overlong '/'
      {"\xED\xA0\x80", 3},      // a surrogate
      {"\xF4\x90\x80\x80", 4},  // beyond U+10FFFF
      {"\x80", 1},              // a lone continuation byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    // Kerning between replacement glyphs is nil in DejaVu, so the widths add up.
    EXPECT_NEAR(width(c.bytes), c.replacements * replacement, 0.01f);
  }
  // Embedded NULs are characters too (length is given, not found).
  EXPECT_TRUE(Text_Queue(0, 0, "a\0b", 3, 20, TextColour{1, 1, 1, 1}));
  EXPECT_EQ(Text_Queued_Glyphs(), 3u);
}

TEST_F(TextGL, FontFallsBackAlongTheListAndSaysOnceWhenThereIsNone) {
  {
    TempDir scratch;
    std::string bad = scratch.write("font.ttf", {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'});
    const char* const paths[] = {"/nonexistent/font.ttf", bad.c_str(), DEJAVU_MONO};
    Text_Use_Font_Files(paths, 3);
    StderrCapture capture;
    EXPECT_TRUE(Text_Font_Ready());
    std::string err = capture.finish();
    EXPECT_NE(err.find(bad + " is not a TrueType font stoat.text can use (FreeType cannot read it: "),
              std::string::npos)
        << err;
    // The monospaced font was taken.
    EXPECT_FLOAT_EQ(Text_Width("iiii", 4, 16), Text_Width("MMMM", 4, 16));
  }
  const char* const none[] = {"/nonexistent/font.ttf"};
  Text_Use_Font_Files(none, 1);
  StderrCapture capture;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(Text_Queue(0, 0, "x", 1, 16, TextColour{1, 1, 1, 1}));
    EXPECT_EQ(Text_Width("x", 1, 16), 0);
  }
  clear_black();
  Text_Draw();
  std::string err = capture.finish();
  EXPECT_EQ(err,
            "stoat: no font for stoat.text: put a TrueType font.ttf in the game folder or install "
            "fonts-dejavu-core; text is not drawn\n");
}

// Fonts of any content: each is drawn when it is usable, otherwise passed over with one
// line for the monospaced font after it. Either way text is laid out and drawn.
TEST_F(TextGL, AnyFontFileLeavesTextRunning) {
  std::vector<uint8_t> sans;
  {
    std::ifstream in(DEJAVU, std::ios::binary);
    sans.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(sans.size(), 100000u);
  auto cut = [&](size_t n) { return std::vector<uint8_t>(sans.begin(), sans.begin() + long(n)); };
  // Every table record's offset (at 12 + 16 k + 8) sent far past the end of the file.
  std::vector<uint8_t> tables_outside = sans;
  const unsigned table_count = unsigned(sans[4]) << 8 | sans[5];
  for (unsigned k = 0; k < table_count; ++k) tables_outside[12 + 16 * k + 8] = 0x7f;
  std::vector<uint8_t> many_tables = sans;
  many_tables[4] = many_tables[5] = 0xff;
  // Bytes flipped all over the glyph data (a reproducible spread).
  std::vector<uint8_t> flipped = sans;
  for (size_t at = 1000; at < flipped.size(); at += 997) flipped[at] ^= 0x5a;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool usable;  // drawn in this font (proportional) rather than the monospaced one
  };
  const Case cases[] = {
      {"whole", sans, true},
      {"empty", {}, false},
      {"first 12 bytes", cut(12), false},
      {"first 10,000 bytes", cut(10000), false},
      {"first 100,000 bytes", cut(100000), false},
      {"table records outside the file", tables_outside, false},
      {"a table count of 65535", many_tables, false},
      {"bytes flipped throughout", flipped, false},
  };
  TempDir scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.write("font.ttf", c.bytes);
    const char* const paths[] = {path.c_str(), DEJAVU_MONO};
    Text_Use_Font_Files(paths, 2);
    StderrCapture capture;
    ASSERT_TRUE(Text_Font_Ready());
    clear_black();
    const std::string text = "Stoat AV fi \xC3\xA9\xE2\x82\xAC \xEF\xBF\xBD\nMMMM iiii 0123";
    for (float size : {9.0f, 16.0f, 64.0f, 256.0f})
      EXPECT_TRUE(Text_Queue(4, 4, text.data(), text.size(), size, TextColour{1, 1, 1, 1}));
    Text_Draw();
    const std::string err = capture.finish();
    const bool monospaced = Text_Width("iiii", 4, 16) == Text_Width("MMMM", 4, 16);
    if (c.usable) {
      EXPECT_EQ(err, "");
      EXPECT_FALSE(monospaced);
    } else if (!err.empty()) {
      // Refused: one line, and the next font took over.
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_NE(err.find(path + " is not a TrueType font stoat.text can use ("), std::string::npos) << err;
      EXPECT_TRUE(monospaced);
    }
  }
}

// A font that cannot be opened for want of descriptors is not given up on: the reason is
// printed once and the font is opened on a later call, once descriptors are free again.
TEST_F(TextGL, AFontThatFailsForWantOfDescriptorsIsTriedAgain) {
  const char* const paths[] = {DEJAVU};
  Text_Use_Font_Files(paths, 1);
  StderrCapture capture;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> held;
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int fd; (fd = dup(2)) >= 0;) held.push_back(fd);
  const int fill_errno = errno;
  const bool ready_while_full = Text_Font_Ready();
  const bool ready_again_while_full = Text_Font_Ready();
  for (int fd : held) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_EQ(fill_errno, EMFILE);
  EXPECT_FALSE(ready_while_full);
  EXPECT_FALSE(ready_again_while_full);
  usleep(useconds_t(std::chrono::microseconds(TEXT_FONT_RETRY).count()) + 50000);
  EXPECT_TRUE(Text_Font_Ready());
  EXPECT_GT(Text_Width("stoat", 5, 16), 0);
  const std::string err = capture.finish();
  EXPECT_EQ(err, std::string("stoat: cannot open the font ") + DEJAVU + " just now (" + Errno_Reason(EMFILE) +
                     "); stoat.text tries it again\n");
}

TEST_F(TextGL, ScreenshotIsThePictureReadBack) {
  clear_black();
  ASSERT_TRUE(Text_Queue(20, 30, "Screenshot", 10, 40, TextColour{1, 0.5f, 0.25f, 1}));
  ASSERT_TRUE(Text_Queue(300, 400, "\xC3\xA9t\xC3\xA9", 5, 24, TextColour{0, 1, 1, 0.75f}));
  Text_Draw();
  TempDir scratch;
  std::string path = (scratch.path / "shot.png").string();
  char reason[256] = "";
  ASSERT_TRUE(Screenshot_Request(path.c_str(), reason, sizeof reason)) << reason;
  EXPECT_EQ(Screenshots_Pending(), 1u);
  Frame f = read_frame();
  Screenshots_Write();
  EXPECT_EQ(Screenshots_Pending(), 0u);

  int w = 0, h = 0, channels = 0;
  unsigned char* png = stbi_load(path.c_str(), &w, &h, &channels, 3);
  ASSERT_NE(png, nullptr) << stbi_failure_reason();
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  EXPECT_EQ(channels, 3);
  int differences = 0, lit = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = &png[(size_t(y) * size_t(w) + size_t(x)) * 3];
      const uint8_t* q = f.at(x, y);
      differences += p[0] != q[0] || p[1] != q[1] || p[2] != q[2];
      lit += q[0] != 0;
    }
  }
  stbi_image_free(png);
  EXPECT_EQ(differences, 0);
  EXPECT_GT(lit, 100);
}

TEST_F(TextGL, ScreenshotToAPathThatCannotBeWrittenFailsAtOnce) {
  TempDir scratch;
  const std::string folder = scratch.path.string();
  const std::string missing = (scratch.path / "no-such-folder" / "shot.png").string();
  struct Case {
    const char* path;
    const char* reason_starts;
  };
  const Case cases[] = {
      {missing.c_str(), "cannot write "},
      {folder.c_str(), "cannot write "},  // a folder
      {"", "no path given"},
      {nullptr, "no path given"},
  };
  for (const Case& c : cases) {
    char reason[512] = "";
    EXPECT_FALSE(Screenshot_Request(c.path, reason, sizeof reason));
    EXPECT_EQ(std::string(reason).rfind(c.reason_starts, 0), 0u) << reason;
  }
  EXPECT_EQ(Screenshots_Pending(), 0u);
  char reason[512] = "";
  Screenshot_Request(missing.c_str(), reason, sizeof reason);
  EXPECT_NE(std::string(reason).find("No such file or directory"), std::string::npos) << reason;
}
