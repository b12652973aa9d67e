// On-screen text: a TrueType font read through render/font.h, glyphs rasterised once per pixel
// size into atlas pages, and the queue of one frame, drawn over the 3D picture.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

// Text coordinates are pixels of this screen, origin at the top-left corner, y down.
constexpr float TEXT_SCREEN_WIDTH = 640;
constexpr float TEXT_SCREEN_HEIGHT = 480;
// Sizes are pixel heights from the font's ascent to its descent, rounded to whole pixels
// and capped at TEXT_MAX_SIZE.
constexpr float TEXT_DEFAULT_SIZE = 16;
constexpr int TEXT_MAX_SIZE = 256;
// Beyond this many bytes of text in one frame, further text is refused until the next frame.
constexpr size_t TEXT_MAX_QUEUED_GLYPHS = size_t(1) << 18;

// Channels from 0 to 1.
struct TextColour {
  float r, g, b, a;
};

// The font files tried in order when text is first asked for: the game folder's
// "font.ttf", then DejaVu Sans of fonts-dejavu-core.
extern const char* const TEXT_FONT_PATHS[2];

// Loads the font on first use (the first file of the list that is a usable font) and
// says whether there is one; when none can be read, one line on stderr says so. A font
// that could not be opened for a passing reason (too many open files, no memory) is tried
// again on calls TEXT_FONT_RETRY or more later, the reason printed once.
bool Text_Font_Ready();
constexpr std::chrono::milliseconds TEXT_FONT_RETRY{250};

// Queues `length` bytes of UTF-8 (invalid bytes show as U+FFFD, '\n' starts a new line)
// with the top-left corner of its first line at (x, y). False, and nothing queued, without
// a font, for a size that is not positive, or when the frame's queue is full.
bool Text_Queue(float x, float y, const char* text, size_t length, float size, TextColour colour);
// The width in pixels of the widest line of the text at that size as Text_Queue lays it
// out; 0 without a font or for a size that is not positive.
float Text_Width(const char* text, size_t length, float size);
// Characters waiting in the queue.
size_t Text_Queued_Glyphs();

// Draws the queue over the current picture, then empties it. Needs the GL context; the
// state the 3D pass relies on (depth test, culling, blending, program, texture, vertex
// array) is as before afterwards.
void Text_Draw();
// Empties the queue without drawing.
void Text_Clear_Queue();

// Frees the font, atlases, queue and GL objects and goes back to TEXT_FONT_PATHS (tests).
void Text_Reset();
// Text_Reset, then tries these files instead of TEXT_FONT_PATHS (tests, benchmarks). The
// strings must outlive their use.
void Text_Use_Font_Files(const char* const* paths, int count);
