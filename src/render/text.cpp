// On-screen text: font loading, UTF-8 layout, atlas pages of rasterised glyphs, the frame's
// queue of textured quads and the small program that draws them with blending.
#include "render/text.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "gl/gl.h"
#include "io/report.h"
#include "render/font.h"
#include "render/shader.h"

// Turns UTF-8 strings into textured quads that collect over a frame and are drawn together.
// Queueing picks the cache for a pixel size, walks the string and rasterises a character into a
// CPU-side atlas when it is first met; measuring takes the same walk but emits nothing. GL is
// touched only when drawing or when the state is thrown away, so text can be queued and measured
// before any GL object exists. Drawing creates those objects on first use, uploads changed atlas
// rows, issues one call per run and empties the queue. All of it shares one lazily created state
// object without locking, so calls must not overlap across threads.
const char* const TEXT_FONT_PATHS[2] = {"font.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};

namespace {

// Atlas pages are square single-channel (alpha) textures; glyphs are packed on shelves.
constexpr int PAGE_SIZE = 1024;
// Each page keeps 1024 x 1024 bytes in memory, so 64 pages bound the CPU copies at 64 MiB, and
// every page index fits the int16_t in Glyph.
constexpr int MAX_PAGES = 64;
constexpr int GLYPH_PADDING = 1;
// U+FFFD is looked up in the font like any other character, so bad input still takes up room in
// the line.
constexpr uint32_t REPLACEMENT = 0xFFFD;
// Glyphs beyond ASCII kept over all sizes; bounds the memory of scripts that show ever
// new characters and sizes (the atlas pages are bounded by MAX_PAGES).
constexpr size_t MAX_OTHER_GLYPHS = 65536;

// Screen holds 2 / width and 2 / height, which maps pixels with the origin at the top left to clip
// space: x = 0 gives -1, x = width gives 1, and y = 0 gives 1, the top edge.
const char* const TEXT_VERTEX_SOURCE =
    "#version 100\n"
    "attribute vec2 Position_in;\n"
    "attribute vec2 UV_in;\n"
    "attribute vec4 Colour_in;\n"
    "uniform vec2 Screen;\n"
    "varying mediump vec2 UV;\n"
    "varying lowp vec4 Colour;\n"
    "void main()\n"
    "{\n"
    "  gl_Position = vec4(Position_in.x * Screen.x - 1.0, 1.0 - Position_in.y * Screen.y, 0.0, 1.0);\n"
    "  UV = UV_in;\n"
    "  Colour = Colour_in;\n"
    "}\n";

// The atlas is a GL_ALPHA texture, so a glyph's coverage arrives in `.a` and scales only the
// text's alpha. Atlas is not set in this code; a sampler uniform starts at 0, which is why
// Text_Draw binds the pages on texture unit 0.
const char* const TEXT_FRAGMENT_SOURCE =
    "#version 100\n"
    "uniform sampler2D Atlas;\n"
    "varying mediump vec2 UV;\n"
    "varying lowp vec4 Colour;\n"
    "void main()\n"
    "{\n"
    "  gl_FragColor = vec4(Colour.rgb, Colour.a * texture2D(Atlas, UV).a);\n"
    "}\n";

// One character at one pixel size. All fields but `ready` mean something only once rasterise has
// run; with page == -1 the quad and texture coordinates stay unset, while `glyph` and `advance`
// are still valid for layout.
struct Glyph {
  bool ready;    // rasterised (or found empty)
  int16_t page;  // -1: nothing to draw (a space, or no room left)
  int glyph;     // glyph index in the font
  // y grows downwards, so y0 is normally negative: -9 puts the top of the quad nine pixels above
  // the baseline.
  float x0, y0;  // quad corner relative to the pen on the baseline, pixels
  float w, h;    // quad size, pixels
  float u0, v0, u1, v1;
  // Kept unrounded so that the fractions add up along a line; layout rounds only where a quad is
  // placed.
  float advance;  // pixels
};

// Metrics and glyphs for one whole pixel size. Ascent and line distance are rounded so that every
// baseline falls on a whole pixel.
struct SizeCache {
  float scale;
  float ascent;  // pixels above the baseline
  float line;    // distance between baselines, pixels
  Glyph ascii[128];
  std::unordered_map<uint32_t, Glyph> others;
};

// The pixels stay in memory after upload, since later glyphs are added to the same page and rows
// are sent again from here. Glyphs go left to right on the current shelf, whose height is that of
// its tallest glyph so far.
struct Page {
  std::vector<unsigned char> pixels;
  int shelf_x = 0, shelf_y = 0, shelf_h = 0;
  // Half-open range, empty while y0 >= y1: a 20-row glyph at y = 10 makes it 10..30, and a second
  // one at y = 40 widens it to 10..60, including the rows between.
  int dirty_y0 = PAGE_SIZE, dirty_y1 = 0;  // rows to upload
  GLuint texture = 0;
};

// This layout is handed to GL through the stride and offsets in make_gl_objects; change both
// together.
struct TextVertex {
  float x, y, u, v;
  uint8_t rgba[4];
};

// Consecutive quads of one atlas page.
struct Run {
  int page;
  uint32_t first;  // quad
  uint32_t count;  // quads
};

struct TextState {
  bool font_tried = false;
  bool font_ok = false;
  // A font that could not be opened for a reason that may pass (too many open files) is
  // tried again from this time on, the reason printed once.
  bool font_retry = false;
  std::chrono::steady_clock::time_point font_retry_at{};
  bool font_retry_reported = false;
  Font* font = nullptr;
  int ascent = 0, descent = 0, line_gap = 0;
  // Kerning between printable ASCII characters, in font units, filled as pairs are met.
  std::vector<int16_t> ascii_kern;
  // Indexed directly by pixel size, hence the extra element; a null entry is a size not used yet.
  std::unique_ptr<SizeCache> sizes[TEXT_MAX_SIZE + 1];
  std::vector<Page> pages;
  bool pages_full_reported = false;
  size_t other_glyphs = 0;  // entries of every size's `others`

  std::vector<TextVertex> vertices;
  std::vector<Run> runs;
  // Counts quads, not characters or bytes; `vertices` holds exactly four entries for each.
  size_t queued = 0;
  bool queue_full_reported = false;

  // Only the pointer is kept, so the array and its strings must outlive every use by this state.
  const char* const* font_paths = TEXT_FONT_PATHS;
  int font_path_count = 2;

  GLuint program = 0;
  GLint screen_location = -1;
  GLint colour_location = -1;
  GLuint vao = 0;
  GLuint vbo = 0;
  GLuint ibo = 0;  // two triangles per quad, for as many quads as were ever queued
  size_t ibo_quads = 0;
  std::vector<uint32_t> indices;
};

// On the heap and never destroyed at exit: a script may end the process (os.exit) while
// the frame is drawing.
TextState* text_state = nullptr;
TextState& state() {
  if (!text_state) text_state = new TextState;
  return *text_state;
}

void delete_gl_objects(TextState& s) {
  Font_Close(s.font);
  s.font = nullptr;
  for (Page& page : s.pages)
    if (page.texture) glDeleteTextures(1, &page.texture);
  if (s.vbo) glDeleteBuffers(1, &s.vbo);
  if (s.ibo) glDeleteBuffers(1, &s.ibo);
  if (s.vao && gl_delete_vertex_arrays) gl_delete_vertex_arrays(1, &s.vao);
  if (s.program) glDeleteProgram(s.program);
}

// Marks a pair not looked up yet. Zero cannot serve, because it is the usual result for a pair
// without kerning.
constexpr int16_t KERN_UNKNOWN = INT16_MIN;

// Tries the font files in order. A file that is missing is passed over quietly, one that
// is not a usable font with one line; a transient failure stops the search (the game's own
// font is not replaced by the next one for a moment's shortage) and is tried again later.
bool load_font() {
  TextState& s = state();
  s.font_retry = false;
  for (int i = 0; i < s.font_path_count; ++i) {
    const char* path = s.font_paths[i];
    FontError error{};
    s.font = Font_Open_File(path, &error);
    if (s.font) {
      Font_Vertical_Metrics(s.font, &s.ascent, &s.descent, &s.line_gap);
      return true;
    }
    if (error.missing) continue;
    if (error.transient) {
      s.font_retry = true;
      s.font_retry_at = std::chrono::steady_clock::now() + TEXT_FONT_RETRY;
      if (!s.font_retry_reported) {
        s.font_retry_reported = true;
        Report_Oncef("stoat: cannot open the font %s just now (%s); stoat.text tries it again", path,
                     error.reason);
      }
      return false;
    }
    Report_Oncef("stoat: %s is not a TrueType font stoat.text can use (%s); trying the next font", path,
                 error.reason);
  }
  Report_Once(
      "stoat: no font for stoat.text: put a TrueType font.ttf in the game folder or install "
      "fonts-dejavu-core; text is not drawn");
  return false;
}

SizeCache* size_cache(float size) {
  if (!(size > 0)) return nullptr;
  if (!Text_Font_Ready()) return nullptr;
  TextState& s = state();
  int px = size >= TEXT_MAX_SIZE ? TEXT_MAX_SIZE : static_cast<int>(std::lround(size));
  if (px < 1) px = 1;
  std::unique_ptr<SizeCache>& slot = s.sizes[px];
  if (!slot) {
    slot = std::make_unique<SizeCache>();
    slot->scale = static_cast<float>(px) / static_cast<float>(s.ascent - s.descent);
    slot->ascent = std::round(static_cast<float>(s.ascent) * slot->scale);
    slot->line = std::round(static_cast<float>(s.ascent - s.descent + s.line_gap) * slot->scale);
    std::memset(slot->ascii, 0, sizeof slot->ascii);
  }
  return slot.get();
}

// Finds room for a w x h bitmap on the last page (or a new one); false when there is none.
bool pack(int w, int h, int* page_index, int* x, int* y) {
  TextState& s = state();
  if (w + GLYPH_PADDING > PAGE_SIZE || h + GLYPH_PADDING > PAGE_SIZE) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!s.pages.empty()) {
      Page& page = s.pages.back();
      if (page.shelf_x + w + GLYPH_PADDING > PAGE_SIZE) {
        page.shelf_y += page.shelf_h;
        page.shelf_x = 0;
        page.shelf_h = 0;
      }
      if (page.shelf_y + h + GLYPH_PADDING <= PAGE_SIZE) {
        *page_index = static_cast<int>(s.pages.size()) - 1;
        *x = page.shelf_x + GLYPH_PADDING;
        *y = page.shelf_y + GLYPH_PADDING;
        page.shelf_x += w + GLYPH_PADDING;
        if (h + GLYPH_PADDING > page.shelf_h) page.shelf_h = h + GLYPH_PADDING;
        return true;
      }
    }
    if (s.pages.size() >= MAX_PAGES) break;
    s.pages.emplace_back();
    s.pages.back().pixels.assign(size_t(PAGE_SIZE) * PAGE_SIZE, 0);
  }
  if (!s.pages_full_reported) {
    s.pages_full_reported = true;
    Report_Oncef("stoat: the text atlases are full (%d pages); use fewer sizes or characters", MAX_PAGES);
  }
  return false;
}

// Fills the glyph's metrics and, with `draw`, its bitmap in the atlas.
void rasterise(SizeCache* cache, uint32_t codepoint, Glyph* g, bool draw) {
  TextState& s = state();
  g->ready = true;
  g->page = -1;
  g->glyph = Font_Glyph_Index(s.font, codepoint);
  g->advance = static_cast<float>(Font_Glyph_Advance(s.font, g->glyph)) * cache->scale;
  if (!draw) return;
  GlyphBox box{};
  if (!Font_Load_Glyph(s.font, g->glyph, cache->scale, &box)) return;
  const int w = box.width, h = box.height, x0 = box.x0, y0 = box.y0;
  int page_index = 0, px = 0, py = 0;
  if (!pack(w, h, &page_index, &px, &py)) return;
  Page& page = s.pages[size_t(page_index)];
  if (!Font_Render_Loaded(s.font, &page.pixels[size_t(py) * PAGE_SIZE + size_t(px)], PAGE_SIZE)) return;
  if (py < page.dirty_y0) page.dirty_y0 = py;
  if (py + h > page.dirty_y1) page.dirty_y1 = py + h;
  g->page = static_cast<int16_t>(page_index);
  g->x0 = static_cast<float>(x0);
  g->y0 = static_cast<float>(y0);
  g->w = static_cast<float>(w);
  g->h = static_cast<float>(h);
  const float texel = 1.0f / PAGE_SIZE;
  g->u0 = static_cast<float>(px) * texel;
  g->v0 = static_cast<float>(py) * texel;
  g->u1 = static_cast<float>(px + w) * texel;
  g->v1 = static_cast<float>(py + h) * texel;
}

// Returns the cached entry, rasterising it on first use. Pointers to cached entries stay valid as
// the map grows, but the scratch entry is overwritten by the next character past the bound, so a
// caller should copy what it needs before asking again.
const Glyph* glyph(SizeCache* cache, uint32_t codepoint) {
  Glyph* g;
  if (codepoint < 128) {
    g = &cache->ascii[codepoint];
  } else {
    auto found = cache->others.find(codepoint);
    if (found != cache->others.end()) {
      g = &found->second;
    } else if (state().other_glyphs < MAX_OTHER_GLYPHS) {
      // Counted across all sizes, so the same character at two sizes takes two of the allowed
      // entries.
      ++state().other_glyphs;
      g = &cache->others[codepoint];
    } else {
      // Past the bound, further characters are measured each time and not drawn.
      static Glyph scratch;
      scratch = Glyph{};
      rasterise(cache, codepoint, &scratch, false);
      return &scratch;
    }
  }
  if (!g->ready) rasterise(cache, codepoint, g, true);
  return g;
}

// Kerning fits the cache's 16 bits; a font's larger values are clamped (and are no kerning
// any real font has).
int clamp_kern(int units) { return units < -32767 ? -32767 : units > 32767 ? 32767 : units; }

float kerning(SizeCache* cache, uint32_t a, int glyph_a, uint32_t b, int glyph_b) {
  TextState& s = state();
  int units;
  if (a >= 32 && a < 127 && b >= 32 && b < 127) {
    if (s.ascii_kern.empty()) s.ascii_kern.assign(95 * 95, KERN_UNKNOWN);
    int16_t& slot = s.ascii_kern[(a - 32) * 95 + (b - 32)];
    if (slot == KERN_UNKNOWN) slot = static_cast<int16_t>(clamp_kern(Font_Kerning(s.font, glyph_a, glyph_b)));
    units = slot;
  } else {
    units = Font_Kerning(s.font, glyph_a, glyph_b);
  }
  return static_cast<float>(units) * cache->scale;
}

// The next code point of UTF-8 at `*p` (before `end`), advancing `*p`. Malformed or cut
// sequences, overlong forms and surrogates give U+FFFD and consume one byte.
uint32_t next_codepoint(const unsigned char** p, const unsigned char* end) {
  const unsigned char* s = *p;
  unsigned char c = s[0];
  if (c < 0x80) {
    *p = s + 1;
    return c;
  }
  // `extra` is the number of continuation bytes and `min` the smallest value that needs this
  // length. For E2 82 AC, cp starts at 2, becomes 0x82 after the second byte and 0x20AC after the
  // third.
  int extra;
  uint32_t cp, min;
  // C0 and C1 could only start overlong forms, so the range begins at C2.
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3, cp = c & 0x07, min = 0x10000;
  } else {
    *p = s + 1;
    return REPLACEMENT;
  }
  // Checked before the loop reads ahead: the sequence needs extra + 1 bytes, so three bytes left
  // are enough for extra = 2 and two are not.
  if (end - s <= extra) {
    *p = s + 1;
    return REPLACEMENT;
  }
  for (int i = 1; i <= extra; ++i) {
    if ((s[i] & 0xC0) != 0x80) {
      *p = s + 1;
      return REPLACEMENT;
    }
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below 0x800, ED A0 80
  // gives the surrogate D800, and F4 90 80 80 gives 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    *p = s + 1;
    return REPLACEMENT;
  }
  *p = s + 1 + extra;
  return cp;
}

// Walks the text as it is laid out: `emit` gets each visible glyph with its top-left
// corner in pixels. Returns the widest line's width.
template <typename Emit>
float layout(SizeCache* cache, float x, float y, const char* text, size_t length, Emit emit) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + length;
  // `y` is the top of the first line, not its baseline.
  float baseline = std::round(y) + cache->ascent;
  float left = std::round(x);
  float pen = 0, widest = 0;
  uint32_t previous = 0;
  // The index is kept instead of the Glyph pointer, because the scratch entry may be reused for
  // the next character.
  int previous_glyph = -1;  // glyph index, -1 at the start of a line
  while (p < end) {
    uint32_t cp = next_codepoint(&p, end);
    if (cp == '\n') {
      if (pen > widest) widest = pen;
      pen = 0;
      baseline += cache->line;
      // Keeps the last character of one line from kerning with the first of the next.
      previous_glyph = -1;
      continue;
    }
    const Glyph* g = glyph(cache, cp);
    if (previous_glyph >= 0) pen += kerning(cache, previous, previous_glyph, cp, g->glyph);
    // Each term is a whole number, so quads land on whole pixels and nearest filtering copies
    // texels one to one. Rounding the sum, not each advance, stops the error from building up.
    if (g->page >= 0) emit(*g, left + std::round(pen) + g->x0, baseline + g->y0);
    pen += g->advance;
    previous = cp;
    previous_glyph = g->glyph;
  }
  return pen > widest ? pen : widest;
}

// Maps 0..1 to 0..255 with clamping, so 0.5 gives 128; the negated test also sends NaN to 0.
uint8_t channel(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<uint8_t>(std::lround(v * 255.0f));
}

bool make_gl_objects() {
  TextState& s = state();
  // A non-zero program marks setup as already done, so later calls only report whether the vertex
  // array exists.
  if (s.program) return s.vao != 0;
  if (!gl_gen_vertex_arrays || !gl_bind_vertex_array) return false;
  s.program = Shader_Program_Create(TEXT_VERTEX_SOURCE, TEXT_FRAGMENT_SOURCE);
  s.screen_location = glGetUniformLocation(s.program, "Screen");
  s.colour_location = glGetAttribLocation(s.program, "Colour_in");
  glGenBuffers(1, &s.vbo);
  glGenBuffers(1, &s.ibo);
  gl_gen_vertex_arrays(1, &s.vao);
  GLint previous_buffer = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previous_buffer);
  gl_bind_vertex_array(s.vao);
  glBindBuffer(GL_ARRAY_BUFFER, s.vbo);
  const GLsizei stride = sizeof(TextVertex);
  // Locations 0 and 1 are assumed here, so the program must have Position_in and UV_in bound
  // there; only the colour's location is looked up.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(TextVertex, x)));
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(TextVertex, u)));
  glEnableVertexAttribArray(1);
  if (s.colour_location >= 0) {
    // GL_TRUE normalises the bytes, so 255 reaches the shader as 1.0.
    glVertexAttribPointer(GLuint(s.colour_location), 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<void*>(offsetof(TextVertex, rgba)));
    glEnableVertexAttribArray(GLuint(s.colour_location));
  }
  // Must happen while the vertex array is bound; Text_Draw relies on it to fill and use the index
  // buffer without binding it again.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.ibo);  // recorded by the vertex array
  gl_bind_vertex_array(0);
  glBindBuffer(GL_ARRAY_BUFFER, GLuint(previous_buffer));
  return s.vao != 0;
}

// Brings the textures up to date with the CPU pages. It changes the 2D texture binding of the
// active unit, so the caller saves that first.
void upload_pages() {
  TextState& s = state();
  bool any = false;
  for (Page& page : s.pages) {
    if (page.dirty_y0 < page.dirty_y1 || !page.texture) {
      any = true;
      break;
    }
  }
  if (!any) return;
  GLint alignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (Page& page : s.pages) {
    if (!page.texture) {
      glGenTextures(1, &page.texture);
      glBindTexture(GL_TEXTURE_2D, page.texture);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      // A new texture takes the whole page, so the dirty range matters only from the second upload
      // on.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, PAGE_SIZE, PAGE_SIZE, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                   page.pixels.data());
    } else if (page.dirty_y0 < page.dirty_y1) {
      glBindTexture(GL_TEXTURE_2D, page.texture);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, page.dirty_y0, PAGE_SIZE, page.dirty_y1 - page.dirty_y0, GL_ALPHA,
                      GL_UNSIGNED_BYTE, &page.pixels[size_t(page.dirty_y0) * PAGE_SIZE]);
    }
    page.dirty_y0 = PAGE_SIZE;
    page.dirty_y1 = 0;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

void set_capability(GLenum capability, GLboolean on) {
  if (on)
    glEnable(capability);
  else
    glDisable(capability);
}

}  // namespace

bool Text_Font_Ready() {
  TextState& s = state();
  if (!s.font_tried || (s.font_retry && std::chrono::steady_clock::now() >= s.font_retry_at)) {
    s.font_tried = true;
    s.font_ok = load_font();
  }
  return s.font_ok;
}

bool Text_Queue(float x, float y, const char* text, size_t length, float size, TextColour colour) {
  if (!text) return false;
  SizeCache* cache = size_cache(size);
  if (!cache) return false;
  TextState& s = state();
  if (s.queued + length > TEXT_MAX_QUEUED_GLYPHS) {
    if (!s.queue_full_reported) {
      s.queue_full_reported = true;
      Report_Oncef("stoat: more than %zu bytes of stoat.text in one frame; the rest is not drawn",
                   TEXT_MAX_QUEUED_GLYPHS);
    }
    return false;
  }
  const uint8_t rgba[4] = {channel(colour.r), channel(colour.g), channel(colour.b), channel(colour.a)};
  layout(cache, x, y, text, length, [&](const Glyph& g, float gx, float gy) {
    Run* run = s.runs.empty() ? nullptr : &s.runs.back();
    if (!run || run->page != g.page) {
      s.runs.push_back(Run{g.page, static_cast<uint32_t>(s.queued), 0});
      run = &s.runs.back();
    }
    const float x1 = gx + g.w, y1 = gy + g.h;
    const TextVertex corners[4] = {
        {gx, gy, g.u0, g.v0, {}},
        {gx, y1, g.u0, g.v1, {}},
        {x1, y1, g.u1, g.v1, {}},
        {x1, gy, g.u1, g.v0, {}},
    };
    for (const TextVertex& corner : corners) {
      s.vertices.push_back(corner);
      std::memcpy(s.vertices.back().rgba, rgba, 4);
    }
    run->count += 1;
    ++s.queued;
  });
  return true;
}

// Measures with the same walk as Text_Queue, so widths match what is drawn. It also rasterises new
// glyphs into the atlas, but leaves the queue alone.
float Text_Width(const char* text, size_t length, float size) {
  if (!text) return 0;
  SizeCache* cache = size_cache(size);
  if (!cache) return 0;
  return layout(cache, 0, 0, text, length, [](const Glyph&, float, float) {});
}

size_t Text_Queued_Glyphs() { return state().queued; }

void Text_Clear_Queue() {
  TextState& s = state();
  s.vertices.clear();
  s.runs.clear();
  s.queued = 0;
}

// Draws the queue and empties it on every path, including when the GL objects cannot be made, so
// text never carries over to the next frame.
void Text_Draw() {
  TextState& s = state();
  if (s.runs.empty()) {
    Text_Clear_Queue();
    return;
  }
  if (!make_gl_objects()) {
    Text_Clear_Queue();
    return;
  }
  GLint previous_program = 0, previous_texture = 0, previous_active = GL_TEXTURE0, previous_buffer = 0;
  GLint blend_src_rgb = GL_SRC_ALPHA, blend_dst_rgb = GL_ONE_MINUS_SRC_ALPHA;
  GLint blend_src_alpha = GL_SRC_ALPHA, blend_dst_alpha = GL_ONE_MINUS_SRC_ALPHA;
  glGetIntegerv(GL_CURRENT_PROGRAM, &previous_program);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &previous_active);
  // Unit 0 is selected before its binding is read, so the saved texture belongs to the unit that
  // is changed below.
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous_texture);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previous_buffer);
  glGetIntegerv(GL_BLEND_SRC_RGB, &blend_src_rgb);
  glGetIntegerv(GL_BLEND_DST_RGB, &blend_dst_rgb);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend_src_alpha);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &blend_dst_alpha);
  const GLboolean depth = glIsEnabled(GL_DEPTH_TEST);
  const GLboolean cull = glIsEnabled(GL_CULL_FACE);
  const GLboolean blend = glIsEnabled(GL_BLEND);

  // Has to precede the runs, which use the texture names created here.
  upload_pages();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(s.program);
  glUniform2f(s.screen_location, 2.0f / TEXT_SCREEN_WIDTH, 2.0f / TEXT_SCREEN_HEIGHT);
  gl_bind_vertex_array(s.vao);
  glBindBuffer(GL_ARRAY_BUFFER, s.vbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(s.vertices.size() * sizeof(TextVertex)), s.vertices.data(),
               GL_STREAM_DRAW);
  // The indices depend only on the quad's position in the buffer, so they are rebuilt only when
  // the queue outgrows them, with at least 1024 quads at a time.
  if (s.ibo_quads < s.queued) {
    // Indices for the largest queue so far, kept for later frames.
    size_t quads = s.queued > 1024 ? s.queued : 1024;
    s.indices.resize(quads * 6);
    for (size_t q = 0; q < quads; ++q) {
      const uint32_t v = static_cast<uint32_t>(q * 4);
      // Two triangles sharing a diagonal: quad 1 uses vertices 4, 5, 6 and 4, 6, 7.
      const uint32_t quad[6] = {v, v + 1, v + 2, v, v + 2, v + 3};
      std::memcpy(&s.indices[q * 6], quad, sizeof quad);
    }
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(s.indices.size() * 4), s.indices.data(), GL_STATIC_DRAW);
    s.ibo_quads = quads;
  }
  for (const Run& run : s.runs) {
    glBindTexture(GL_TEXTURE_2D, s.pages[size_t(run.page)].texture);
    // The last argument is a byte offset into the index buffer, six 4-byte indices per quad: a run
    // starting at quad 10 begins at byte 240.
    glDrawElements(GL_TRIANGLES, GLsizei(run.count * 6), GL_UNSIGNED_INT,
                   reinterpret_cast<void*>(uintptr_t(run.first) * 6 * 4));
  }
  gl_bind_vertex_array(0);

  glBindBuffer(GL_ARRAY_BUFFER, GLuint(previous_buffer));
  // Done while unit 0 is still active; switching units first would put the old texture on the
  // wrong one.
  glBindTexture(GL_TEXTURE_2D, GLuint(previous_texture));
  glActiveTexture(GLenum(previous_active));
  glUseProgram(GLuint(previous_program));
  glBlendFuncSeparate(GLenum(blend_src_rgb), GLenum(blend_dst_rgb), GLenum(blend_src_alpha),
                      GLenum(blend_dst_alpha));
  set_capability(GL_BLEND, blend);
  set_capability(GL_CULL_FACE, cull);
  set_capability(GL_DEPTH_TEST, depth);
  Text_Clear_Queue();
}

// Drops the font, caches, atlas, queue and the once-only message flags; the next call starts
// afresh with the default font paths. If something has been drawn, the GL context must still be
// current.
void Text_Reset() {
  if (!text_state) return;
  delete_gl_objects(*text_state);
  delete text_state;
  text_state = nullptr;
}

// Resets first, because the paths live in the state that Text_Reset deletes. The files are opened
// only when text is next queued or measured, or Text_Font_Ready is called.
void Text_Use_Font_Files(const char* const* paths, int count) {
  Text_Reset();
  TextState& s = state();
  s.font_paths = paths;
  s.font_path_count = count;
}
