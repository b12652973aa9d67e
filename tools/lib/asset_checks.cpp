// stoat-check's checks, one per kind of file: a script must compile and every asset it
// names must exist; a model, texture, floor or sound must load with stoat's own loader,
// and what stoat accepts but a developer would not want is a warning.
#include "asset_checks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <lua.hpp>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "asset_kinds.h"
#include "audio/audio.h"
#include "io/load_error.h"
#include "model/model.h"
#include "nav/nav.h"
#include "printable.h"
#include "render/dds.h"
#include "render/font.h"
#include "script/script.h"

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool read_file(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  *out = text.str();
  return bool(in) || in.eof();
}

// ---------------------------------------------------------------------------------------
// String literals of a Lua source, with their line numbers. Comments are skipped; long
// strings and the usual escapes are understood.

struct Literal {
  int line;
  std::string text;
  size_t at = 0;  // where it starts in the source
};

// At s[i] == '[': the level of a long bracket "[==[", or -1 when it is not one.
int long_bracket(const std::string& s, size_t i) {
  size_t j = i + 1;
  while (j < s.size() && s[j] == '=') ++j;
  return j < s.size() && s[j] == '[' ? int(j - i - 1) : -1;
}

std::vector<Literal> lua_string_literals(const std::string& s) {
  std::vector<Literal> out;
  int line = 1;
  size_t i = 0;
  auto skip_long = [&](int level, std::string* text) {
    i += size_t(level) + 2;
    if (i < s.size() && s[i] == '\n') ++line, ++i;  // a first newline is not part of it
    const std::string close = "]" + std::string(size_t(level), '=') + "]";
    while (i < s.size() && s.compare(i, close.size(), close) != 0) {
      if (s[i] == '\n') ++line;
      if (text) *text += s[i];
      ++i;
    }
    i += close.size();
  };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      i += 2;
      int level = i < s.size() && s[i] == '[' ? long_bracket(s, i) : -1;
      if (level >= 0) {
        skip_long(level, nullptr);
      } else {
        while (i < s.size() && s[i] != '\n') ++i;
      }
    } else if (c == '[' && long_bracket(s, i) >= 0) {
      Literal literal{line, "", i};
      skip_long(long_bracket(s, i), &literal.text);
      out.push_back(literal);
    } else if (c == '"' || c == '\'') {
      Literal literal{line, "", i};
      ++i;
      while (i < s.size() && s[i] != c && s[i] != '\n') {
        if (s[i] == '\\' && i + 1 < s.size()) {
          const char e = s[++i];
          if (std::isdigit(static_cast<unsigned char>(e))) {
            int value = 0;
            for (int k = 0; k < 3 && i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++k)
              value = value * 10 + (s[i++] - '0');
            literal.text += char(value);
            continue;
          }
          if (e == '\n') ++line;
          literal.text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
          ++i;
          continue;
        }
        literal.text += s[i++];
      }
      ++i;
      out.push_back(literal);
    } else {
      ++i;
    }
  }
  return out;
}

// Whether the literal at `at` is an argument of a call of one of the functions that load
// assets ("Model_add(", "SetBufferTexture(0, ", or Lua's "Model_add '...'"), in the text
// of the same statement just before it.
bool argument_of_a_loader(const std::string& source, size_t at) {
  const size_t from = at > 200 ? at - 200 : 0;
  const std::string before = source.substr(from, at - from);
  for (const AssetKind& kind : asset_kinds()) {
    if (!kind.convert) continue;
    std::string names = kind.loaded_by;
    for (size_t start = 0; start < names.size();) {
      size_t end = std::min(names.find(", ", start), names.size());
      const std::string function = names.substr(start, end - start);
      start = end + 2;
      const size_t call = before.rfind(function);
      if (call == std::string::npos) continue;
      size_t k = call + function.size();
      while (k < before.size() && std::isspace(static_cast<unsigned char>(before[k]))) ++k;
      if (k == before.size()) return true;  // Model_add "robot.glb"
      if (before[k] != '(') continue;
      const std::string inside = before.substr(k + 1);
      if (inside.find_first_of(")\n") == std::string::npos) return true;
    }
  }
  return false;
}

// A name of a file that stoat-import converts (robot.glb), given where stoat loads only
// what it writes (robot.iqm): fails at run time, so it is an error now, with the command.
void check_source_name(Checker& check, const std::string& where, const std::string& name,
                       std::set<std::string>* reported) {
  const AssetKind* kind = asset_kind_converted(name, false);
  if (!kind || !reported->insert(name).second) return;
  const std::string loaded = fs::path(name).replace_extension(kind->loads).string();
  std::string text = "names \"" + name + "\", a source file: " + kind->loaded_by + " load" +
                     (std::strchr(kind->loaded_by, ',') ? "" : "s") + " " + kind->name + "s as " +
                     kind->loads + "; convert it with \"stoat-import " + name + "\"";
  std::error_code ec;
  if (fs::is_regular_file(loaded, ec)) text += " (did you mean " + loaded + "?)";
  check.error(where, text);
}

}  // namespace

void Checker::error(const std::string& where, const std::string& text) {
  std::printf("error: %s: %s\n", printable(where).c_str(), printable(text).c_str());
  ++errors;
}

void Checker::warning(const std::string& where, const std::string& text) {
  std::printf("warning: %s: %s\n", printable(where).c_str(), printable(text).c_str());
  ++warnings;
}

void check_lua(Checker& check, const std::string& path) {
  lua_State* L = luaL_newstate();
  if (!L) {
    check.error(path, "cannot make a Lua state to compile it");
    return;
  }
  // Compiled, never run, through the runtime's own load (a file that is not a regular one,
  // or is larger than a script may be, is refused before it is read); the chunk name
  // keeps the message relative to the game folder.
  const int status = Script_Load_File(L, path.c_str());
  if (status != 0) {
    const char* message = lua_tostring(L, -1);
    const std::string text = message ? message : "unknown error";
    check.error(path, status == LUA_ERRFILE ? text : "does not compile: " + text);
  }
  lua_close(L);
  if (status == LUA_ERRFILE) return;

  std::string source;
  if (!read_file(path, &source)) return;
  std::set<std::string> reported;
  for (const Literal& literal : lua_string_literals(source)) {
    const std::string& name = literal.text;
    const std::string ext = asset_extension(name);
    // A bare extension or a pattern is half of a name built at run time.
    if (name.size() == ext.size() || name.back() == '/' || name.find_first_of("%*?\n") != std::string::npos)
      continue;
    const AssetKind* kind = asset_kind_loaded(name);
    if (!kind) {
      if (argument_of_a_loader(source, literal.at))
        check_source_name(check, path + ":" + std::to_string(literal.line), name, &reported);
      continue;
    }
    std::error_code ec;
    if (fs::is_regular_file(name, ec)) continue;
    if (!reported.insert(name).second) continue;
    const std::string where = path + ":" + std::to_string(literal.line);
    std::string text = "names \"" + name + "\", which does not exist";
    for (const std::string& file : check.files) {
      if (lower(file) == lower(fs::path(name).lexically_normal().string())) {
        text += " (there is \"" + file + "\": file names are case-sensitive)";
        break;
      }
      // Its source is there, not yet converted.
      const std::string stem = fs::path(name).lexically_normal().replace_extension().string();
      if (fs::path(file).replace_extension().string() == stem && asset_kind_converted(file, false) == kind) {
        text += " (convert its source with \"stoat-import " + file + "\")";
        break;
      }
    }
    check.error(where, text);
  }
}

void check_iqm(Checker& check, const std::string& path) {
  ModelLoadRecord record{};
  Load_Error_Clear();
  if (iqm_load(&record, path.c_str()) != 0) {
    check.error(path, Load_Error_Reason());
    return;
  }
  const Model& model = record.model;
  if (model.vertex_count == 0 || model.triangle_count == 0) {
    check.warning(path, "the model has no triangles: it draws nothing");
  } else {
    bool any_texcoord = false;
    for (uint32_t v = 0; v < model.vertex_count && !any_texcoord; ++v)
      any_texcoord = model.texcoords[v].x != 0.0f || model.texcoords[v].y != 0.0f;
    if (!any_texcoord)
      check.warning(path,
                    "the model has no texture coordinates (all are 0): it shows one texel of its "
                    "texture; export it with UVs");
  }
  Model_Release_Arrays(&record.model);
  Animation_Release_Arrays(&record.animation);
}

void check_dds(Checker& check, const std::string& path) {
  Load_Error_Clear();
  size_t size = 0;
  uint8_t* bytes = DDS_Read_File(path.c_str(), &size);
  DdsImage image;
  const bool parsed = bytes && DDS_Parse(bytes, size, &image);
  std::free(bytes);
  if (!parsed) {
    check.error(path, Load_Error_Reason());
    return;
  }
  if (image.level_count > 0) return;
  char text[200];
  if (image.mip_count == 0)
    std::snprintf(text, sizeof text,
                  "the header's mipmap count is 0, so no level is uploaded and the texture draws "
                  "black; write a mipmap count of at least 1");
  else if (image.width <= 4 || image.height <= 4)
    std::snprintf(text, sizeof text,
                  "%ux%u pixels: levels of 4 pixels or less on a side are not uploaded, so the "
                  "texture draws black; make it at least 8x8",
                  image.width, image.height);
  else
    std::snprintf(text, sizeof text,
                  "the file ends inside its first level, so no level is uploaded and the texture "
                  "draws black");
  check.warning(path, text);
}

void check_stl(Checker& check, const std::string& path) {
  int32_t count = 0;
  float* triangles = nullptr;
  Load_Error_Clear();
  if (!stl_read_triangles(path.c_str(), &count, &triangles)) {
    check.error(path, Load_Error_Reason());
    return;
  }
  if (count == 0) {
    check.warning(path, "the floor has no triangles: entities have no floor to walk on");
  } else {
    // Walls stop entities only from their left side: a floor seen from below (clockwise
    // from +z) puts every wall's walkable side outside.
    int32_t clockwise = 0;
    for (int32_t t = 0; t < count; ++t) {
      const float* v = triangles + size_t(t) * 9;
      const double area =
          (double(v[3]) - v[0]) * (double(v[7]) - v[1]) - (double(v[6]) - v[0]) * (double(v[4]) - v[1]);
      if (area < 0) ++clockwise;
    }
    if (clockwise > 0) {
      char text[240];
      std::snprintf(text, sizeof text,
                    "%d of %d triangles are wound clockwise seen from +z: their walls do not stop "
                    "entities; wind the floor counter-clockwise (flip its normals)",
                    clockwise, count);
      check.warning(path, text);
    }
  }
  std::free(triangles);
}

void check_ogg(Checker& check, const std::string& path) {
  OggVorbis_File decoder;
  Load_Error_Clear();
  if (!Audio_Open_Decoder(path.c_str(), &decoder)) {
    check.error(path, Load_Error_Reason());
    return;
  }
  const vorbis_info* info = ov_info(&decoder, -1);
  if (info && info->channels == 1 && info->rate == 44100) {
    // stoat.play pans mono sounds; only the sound grid takes every file as stereo.
    check.warning(path,
                  "1 channel at 44100 Hz: stoat.play plays it, but the sound grid (Audio_SoundFile_add) "
                  "plays every sound as stereo, so there it plays at twice the speed; convert it with "
                  "stoat-import -o converted " +
                      path + " (its output is stereo at 44100 Hz)");
  } else if (info && (info->channels != 2 || info->rate != 44100)) {
    char text[360];
    std::snprintf(text, sizeof text,
                  "%d channel%s at %ld Hz: stoat plays sounds at 44100 Hz, mono or stereo, without "
                  "converting: stoat.play refuses this one and the sound grid plays it at the wrong "
                  "speed and pitch; convert it with stoat-import -o converted %s (its output is stereo "
                  "at 44100 Hz)",
                  info->channels, info->channels == 1 ? "" : "s", info->rate, path.c_str());
    check.warning(path, text);
  }
  ov_clear(&decoder);
}

void check_font(Checker& check, const std::string& path) {
  FontError error{};
  Font* font = Font_Open_File(path.c_str(), &error);
  if (!font) {
    if (error.missing) return;
    check.error(path,
                std::string(error.transient ? "cannot open it just now: " : "stoat.text cannot use it: ") +
                    error.reason + "; text is drawn in the fallback font");
    return;
  }
  // Each printable ASCII character's glyph loaded and drawn as stoat.text would.
  int ascent = 0, descent = 0, line_gap = 0;
  Font_Vertical_Metrics(font, &ascent, &descent, &line_gap);
  const float scale = 16.0f / float(ascent - descent);
  int mapped = 0;
  std::vector<unsigned char> pixels;
  for (uint32_t c = '!'; c < 127; ++c) {
    const int glyph = Font_Glyph_Index(font, c);
    if (glyph == 0) continue;
    ++mapped;
    GlyphBox box{};
    if (!Font_Load_Glyph(font, glyph, scale, &box)) continue;
    pixels.assign(size_t(box.width) * size_t(box.height), 0);
    Font_Render_Loaded(font, pixels.data(), box.width);
  }
  Font_Close(font);
  if (mapped == 0)
    check.warning(path,
                  "the font has a glyph for none of the printable ASCII characters: stoat.text draws "
                  "every one of them as the missing-glyph box");
}
