// Fonts as the text layer opens them: any bytes either open as a font or are refused
// with a reason, and an opened font gives metrics, glyphs, kerning and bitmaps that stay
// inside the boxes it reports, at small and large sizes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_file.h"
#include "render/font.h"

namespace {

volatile int sink;

// Printable ASCII, some accented and symbol characters, the replacement character and a
// code point no font maps.
const uint32_t CODEPOINTS[] = {' ',   '!',   '0',    'A',    'V',    'W',    'a',     'f',
                               'g',   'i',   'j',    'l',    'y',    '~',    0xE9,    0x131,
                               0x3A9, 0x416, 0x20AC, 0x2192, 0xFB01, 0xFFFD, 0x10FFFF};

void exercise(Font* font) {
  int ascent = 0, descent = 0, line_gap = 0;
  Font_Vertical_Metrics(font, &ascent, &descent, &line_gap);
  FUZZ_CHECK(ascent - descent > 0);
  FUZZ_CHECK(line_gap >= 0);
  int previous = -1;
  for (float pixels : {9.0f, 64.0f}) {
    const float scale = pixels / float(ascent - descent);
    for (uint32_t codepoint : CODEPOINTS) {
      const int glyph = Font_Glyph_Index(font, codepoint);
      FUZZ_CHECK(glyph >= 0);
      int x = Font_Glyph_Advance(font, glyph);
      if (previous >= 0) x += Font_Kerning(font, previous, glyph);
      previous = glyph;
      GlyphBox box{};
      if (!Font_Load_Glyph(font, glyph, scale, &box)) {
        FUZZ_CHECK(box.width == 0 && box.height == 0);
        continue;
      }
      FUZZ_CHECK(box.width > 0 && box.height > 0 && box.width <= 4096 && box.height <= 4096);
      // Exactly the box, so that ASan sees any write outside it.
      std::vector<unsigned char> pixels_out(size_t(box.width) * size_t(box.height));
      if (Font_Render_Loaded(font, pixels_out.data(), box.width))
        for (size_t k = 0; k < pixels_out.size(); k += 31) x += pixels_out[k];
      sink = x;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The file side: the size bound, the read and the same check.
  {
    FuzzFile file(data, size);
    FontError error{};
    Font* font = Font_Open_File(file.path, &error);
    FUZZ_CHECK(font || (error.reason[0] && !error.missing));
    Font_Close(font);
  }
  // A private copy of exactly `size` bytes: ASan then catches any read past the font.
  unsigned char* bytes = static_cast<unsigned char*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(bytes, data, size);
  FontError error{};
  Font* font = Font_Open_Memory(bytes, size, &error);
  if (font) {
    exercise(font);
    Font_Close(font);
  } else {
    FUZZ_CHECK(error.reason[0] != 0);
  }
  std::free(bytes);
  return 0;
}
