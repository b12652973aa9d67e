// Fonts through FreeType, which is written to read fonts of any origin: the file is
// bounded and read whole, each font gets a FreeType library of its own (no shared state),
// glyphs are loaded unscaled and unhinted (no font program runs) and scaled here, and a
// glyph is rasterised only into a box that fits the caller's buffer.
#include "render/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "io/file.h"
#include "io/load_error.h"

struct Font {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::vector<unsigned char> bytes;  // the file's, when opened from one
  bool loaded = false;               // the glyph slot holds a scaled outline
  FT_Pos shift_x = 0, shift_y = 0;   // moves the loaded outline onto its box, 26.6
  int width = 0, height = 0;
};

namespace {

// FreeType's own texts for its error codes (its error-string option is off in Debian).
#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST \
  { 0, nullptr }          \
  }                       \
  ;
struct FreeTypeErrorText {
  int code;
  const char* text;
};
const FreeTypeErrorText FREETYPE_ERRORS[] =
#include FT_ERRORS_H

    const char * freetype_error_text(FT_Error code) {
  for (const FreeTypeErrorText* e = FREETYPE_ERRORS; e->text; ++e)
    if (e->code == code) return e->text;
  return "unknown error";
}

bool transient_errno(int code) {
  return code == EMFILE || code == ENFILE || code == ENOMEM || code == ENOBUFS || code == EAGAIN ||
         code == EINTR;
}

void set_error(FontError* error, bool transient, const char* format, const char* detail) {
  if (!error) return;
  error->transient = transient;
  std::snprintf(error->reason, sizeof error->reason, format, detail);
}

// Pixel rows of a box are bounded so that a glyph never asks for more than a page of
// the atlas; a font with outlines far outside its em would otherwise make huge bitmaps.
constexpr int MAX_GLYPH_PIXELS = 4096;

}  // namespace

Font* Font_Open_Memory(const unsigned char* data, size_t size, FontError* error) {
  if (error) *error = FontError{};
  if (!data || size == 0) {
    set_error(error, false, "%s", "the file is empty");
    return nullptr;
  }
  Font* font = new Font;
  FT_Error code = FT_Init_FreeType(&font->library);
  if (code) {
    set_error(error, code == FT_Err_Out_Of_Memory, "FreeType does not start: %s", freetype_error_text(code));
    delete font;
    return nullptr;
  }
  code = FT_New_Memory_Face(font->library, data, FT_Long(size), 0, &font->face);
  const char* refusal = nullptr;
  if (code) {
    set_error(error, code == FT_Err_Out_Of_Memory, "FreeType cannot read it: %s", freetype_error_text(code));
  } else if (!FT_IS_SCALABLE(font->face)) {
    refusal = "a bitmap font, not an outline font that scales to any size";
  } else if (FT_Select_Charmap(font->face, FT_ENCODING_UNICODE) != 0) {
    refusal = "the font has no Unicode character map";
  } else if (font->face->units_per_EM == 0 || font->face->ascender - font->face->descender <= 0) {
    refusal = "the font's ascent and descent give no height";
  }
  if (refusal) set_error(error, false, "%s", refusal);
  if (code || refusal) {
    Font_Close(font);
    return nullptr;
  }
  return font;
}

Font* Font_Open_File(const char* path, FontError* error) {
  if (error) *error = FontError{};
  FILE* file = File_Open_Regular(path);  // a pipe or /dev/zero as font.ttf is no font
  if (!file) {
    const int code = errno;
    if (error) {
      error->missing = code == ENOENT && !File_Kind_Refused();
      error->transient = transient_errno(code);
      std::snprintf(error->reason, sizeof error->reason, "%s", Load_Error_Reason());
    }
    return nullptr;
  }
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || info.st_size < 0 || size_t(info.st_size) > FONT_MAX_FILE_BYTES) {
    char text[80];
    std::snprintf(text, sizeof text, "%zu MB", FONT_MAX_FILE_BYTES >> 20);
    set_error(error, false, "the file is larger than the %s a font may have", text);
    std::fclose(file);
    return nullptr;
  }
  std::vector<unsigned char> bytes(size_t(info.st_size));
  const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file);
  const bool failed = std::ferror(file) != 0;
  const int read_errno = errno;
  std::fclose(file);
  if (failed) {
    set_error(error, transient_errno(read_errno), "cannot read it: %s", std::strerror(read_errno));
    return nullptr;
  }
  bytes.resize(got);  // a file cut while it was read is read as it is
  Font* font = Font_Open_Memory(bytes.data(), bytes.size(), error);
  if (font) font->bytes.swap(bytes);  // the face reads from the same heap block
  return font;
}

void Font_Close(Font* font) {
  if (!font) return;
  if (font->face) FT_Done_Face(font->face);
  if (font->library) FT_Done_FreeType(font->library);
  delete font;
}

void Font_Vertical_Metrics(const Font* font, int* ascent, int* descent, int* line_gap) {
  const FT_Face face = font->face;
  *ascent = face->ascender;
  *descent = face->descender;
  // `height` is ascent - descent + line gap in the font's own horizontal header.
  *line_gap = face->height - (face->ascender - face->descender);
  if (*line_gap < 0) *line_gap = 0;
}

int Font_Glyph_Index(const Font* font, uint32_t codepoint) {
  return int(FT_Get_Char_Index(font->face, FT_ULong(codepoint)));
}

int Font_Glyph_Advance(const Font* font, int glyph) {
  FT_Fixed advance = 0;
  if (FT_Get_Advance(font->face, FT_UInt(glyph), FT_LOAD_NO_SCALE, &advance) != 0) return 0;
  return int(advance);
}

int Font_Kerning(const Font* font, int left, int right) {
  if (!FT_HAS_KERNING(font->face)) return 0;
  FT_Vector kern{0, 0};
  if (FT_Get_Kerning(font->face, FT_UInt(left), FT_UInt(right), FT_KERNING_UNSCALED, &kern) != 0) return 0;
  return int(kern.x);
}

bool Font_Load_Glyph(Font* font, int glyph, float scale, GlyphBox* box) {
  *box = GlyphBox{0, 0, 0, 0};
  font->loaded = false;
  if (FT_Load_Glyph(font->face, FT_UInt(glyph), FT_LOAD_NO_SCALE) != 0) return false;
  FT_GlyphSlot slot = font->face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points <= 0) return false;
  // Font units to 26.6 pixels, in float as the scale is.
  const float to_26_6 = scale * 64.0f;
  FT_Outline& outline = slot->outline;
  for (short k = 0; k < outline.n_points; ++k) {
    outline.points[k].x = FT_Pos(std::lround(float(outline.points[k].x) * to_26_6));
    outline.points[k].y = FT_Pos(std::lround(float(outline.points[k].y) * to_26_6));
  }
  FT_BBox cbox;
  FT_Outline_Get_CBox(&outline, &cbox);
  const long x0 = long(std::floor(double(cbox.xMin) / 64.0)), x1 = long(std::ceil(double(cbox.xMax) / 64.0));
  const long y0 = long(std::floor(double(cbox.yMin) / 64.0)), y1 = long(std::ceil(double(cbox.yMax) / 64.0));
  if (x1 - x0 <= 0 || y1 - y0 <= 0 || x1 - x0 > MAX_GLYPH_PIXELS || y1 - y0 > MAX_GLYPH_PIXELS) return false;
  font->shift_x = -x0 * 64;
  font->shift_y = -y0 * 64;
  font->width = int(x1 - x0);
  font->height = int(y1 - y0);
  font->loaded = true;
  *box = GlyphBox{int(x0), int(-y1), font->width, font->height};
  return true;
}

bool Font_Render_Loaded(Font* font, unsigned char* pixels, int pitch) {
  if (!font->loaded) return false;
  font->loaded = false;
  FT_Outline& outline = font->face->glyph->outline;
  FT_Outline_Translate(&outline, font->shift_x, font->shift_y);
  FT_Bitmap target{};
  target.rows = unsigned(font->height);
  target.width = unsigned(font->width);
  target.pitch = pitch;
  target.buffer = pixels;
  target.num_grays = 256;
  target.pixel_mode = FT_PIXEL_MODE_GRAY;
  return FT_Outline_Get_Bitmap(font->library, &outline, &target) == 0;
}
