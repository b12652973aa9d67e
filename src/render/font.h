// Fonts from files that nobody checked: opened and rasterised through FreeType, with the
// size of the file, the glyph boxes and every failure bounded before anything is drawn.
// No GL here, so the tools can check a font the way stoat opens it.
#pragma once
#include <cstddef>
#include <cstdint>

struct Font;

// Fonts larger than this are refused before they are read.
constexpr size_t FONT_MAX_FILE_BYTES = size_t(64) << 20;

struct FontError {
  // True when the font could not be opened for a reason that may pass (too many open
  // files, out of memory): trying again later may work. False for a file that is not a
  // usable font or cannot be read at all.
  bool transient;
  // True when the file does not exist (nothing was refused).
  bool missing;
  char reason[200];
};

// Reads and opens the font file at `path`: a regular file of at most FONT_MAX_FILE_BYTES
// that FreeType reads as a scalable font with a Unicode character map and a positive
// height. Null, with the reason in `*error`, otherwise.
Font* Font_Open_File(const char* path, FontError* error);
// The same check over bytes in memory, which must outlive the font (fuzzing, tests).
Font* Font_Open_Memory(const unsigned char* data, size_t size, FontError* error);
void Font_Close(Font* font);

// Vertical metrics in font units: ascent above the baseline (positive), descent below it
// (negative), the gap between lines.
void Font_Vertical_Metrics(const Font* font, int* ascent, int* descent, int* line_gap);
// The glyph of a code point; 0 (the font's missing-glyph glyph) when it has none.
int Font_Glyph_Index(const Font* font, uint32_t codepoint);
// Horizontal advance of a glyph in font units (0 for a glyph that cannot be read).
int Font_Glyph_Advance(const Font* font, int glyph);
// Kerning between two glyphs in font units, from the font's kerning table.
int Font_Kerning(const Font* font, int left, int right);

// The pixel box of a glyph scaled by `scale` pixels per font unit, y down from the
// baseline: [x0, x0 + width) x [y0, y0 + height). Empty (width or height 0) for a glyph
// without an outline or one that cannot be read.
struct GlyphBox {
  int x0, y0, width, height;
};
// Loads the glyph's outline at that scale and gives its box; false when there is no
// outline to draw. The outline is kept for Font_Render_Loaded.
bool Font_Load_Glyph(Font* font, int glyph, float scale, GlyphBox* box);
// Rasterises the glyph last loaded into `pixels` (one byte of coverage each, rows of
// `pitch` bytes, top row first), clipped to its box. False when rasterising failed.
bool Font_Render_Loaded(Font* font, unsigned char* pixels, int pitch);
