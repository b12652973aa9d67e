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
#include "script/diagnostics.h"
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
    // "]" then level '=' then "]", built in place: GCC 12 warns (-Wrestrict) falsely on
    // "]" + std::string(...) once inlined.
    std::string close(size_t(level) + 2, '=');
    close.front() = close.back() = ']';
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

// ---------------------------------------------------------------------------------------
// Entity hooks: the names Entity_Create is given as literals, against the global functions
// the game's scripts define.

bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The word that ends just before `end` (skipping spaces), or "".
std::string word_before(const std::string& s, size_t end) {
  while (end > 0 && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
  size_t start = end;
  while (start > 0 && identifier_char(s[start - 1])) --start;
  return s.substr(start, end - start);
}

// Adds the global functions `source` defines ("function name(" and "name = function", not
// local, not fields). False when the script may make globals by other means (_G, rawset,
// setfenv, load), so that nothing can be said about a missing one. Files run by require,
// dofile or Script_Load are scripts of the folder, read in turn.
bool add_global_functions(const std::string& source, std::set<std::string>* names) {
  for (const char* dynamic : {"_G", "rawset", "setfenv", "getfenv", "loadstring", "load"}) {
    const size_t n = std::strlen(dynamic);
    for (size_t at = source.find(dynamic); at != std::string::npos; at = source.find(dynamic, at + n))
      if ((at == 0 || !identifier_char(source[at - 1])) &&
          (at + n >= source.size() || !identifier_char(source[at + n])))
        return false;
  }
  for (size_t at = source.find("function"); at != std::string::npos; at = source.find("function", at + 8)) {
    if ((at > 0 && identifier_char(source[at - 1])) ||
        (at + 8 < source.size() && identifier_char(source[at + 8])))
      continue;
    if (word_before(source, at) == "local") continue;
    size_t k = at + 8;
    while (k < source.size() && std::isspace(static_cast<unsigned char>(source[k]))) ++k;
    size_t end = k;
    while (end < source.size() && identifier_char(source[end])) ++end;
    if (end > k && end < source.size() && source[end] != '.' && source[end] != ':') {
      names->insert(source.substr(k, end - k));
      continue;
    }
    if (end > k) continue;  // a field: function M.f()
    // "name = function": the assignment just before.
    size_t eq = at;
    while (eq > 0 && std::isspace(static_cast<unsigned char>(source[eq - 1]))) --eq;
    if (eq == 0 || source[eq - 1] != '=' || (eq > 1 && std::strchr("=~<>", source[eq - 2]))) continue;
    size_t name_end = eq - 1;
    while (name_end > 0 && std::isspace(static_cast<unsigned char>(source[name_end - 1]))) --name_end;
    const std::string name = word_before(source, name_end);
    const size_t name_start = name_end - name.size();
    if (name.empty() || (name_start > 0 && (source[name_start - 1] == '.' || source[name_start - 1] == ':')))
      continue;
    if (word_before(source, name_start) == "local") continue;
    names->insert(name);
  }
  return true;
}

// Whether the literal at `at` is the 9th argument (the hook's name) of an Entity_Create
// call in the same statement.
bool hook_name_argument(const std::string& source, size_t at) {
  const size_t from = at > 400 ? at - 400 : 0;
  const size_t call = source.rfind("Entity_Create", at);
  if (call == std::string::npos || call < from) return false;
  size_t k = call + 13;
  while (k < at && std::isspace(static_cast<unsigned char>(source[k]))) ++k;
  if (k >= at || source[k] != '(') return false;
  int depth = 0, commas = 0;
  for (++k; k < at; ++k) {
    const char c = source[k];
    if (c == '(' || c == '{' || c == '[') ++depth;
    if (c == ')' || c == '}' || c == ']') {
      if (--depth < 0) return false;
    }
    if (c == '"' || c == '\'') return false;  // another literal first: not followed here
    if (c == ',' && depth == 0) ++commas;
  }
  return depth == 0 && commas == 8;
}

void check_hook_names(Checker& check, const std::string& path, const std::string& source,
                      const std::vector<Literal>& literals) {
  std::vector<const Literal*> hooks;
  for (const Literal& literal : literals)
    if (hook_name_argument(source, literal.at)) hooks.push_back(&literal);
  if (hooks.empty()) return;
  std::set<std::string> defined;
  for (const std::string& file : check.files) {
    if (asset_extension(file) != ".lua") continue;
    std::string text;
    if (file == path ? !add_global_functions(source, &defined)
                     : (read_file(file, &text) && !add_global_functions(text, &defined)))
      return;
  }
  std::set<std::string> reported;
  for (const Literal* literal : hooks) {
    const std::string& name = literal->text;
    constexpr size_t KEPT = 7;  // the characters of a name an entity's hook keeps
    const std::string kept = name.substr(0, KEPT);
    if (defined.count(kept) || !reported.insert(name).second) continue;
    const std::string where = path + ":" + std::to_string(literal->line);
    if (name.size() > KEPT && defined.count(name)) {
      check.warning(where, "the hook name \"" + name + "\" is cut to \"" + kept +
                               "\" (an entity's hook keeps 7 characters), which names no global function; "
                               "give the hook function a name of at most 7 characters");
      continue;
    }
    std::string best;
    int best_distance = 3;
    for (const std::string& candidate : defined) {
      if (candidate.size() > KEPT) continue;
      const int d = Diagnostic_Name_Distance(kept, candidate, 2);
      if (d < best_distance) best_distance = d, best = candidate;
    }
    std::string text =
        "the hook name \"" + name + "\" of Entity_Create names no global function the scripts define";
    if (name.size() > KEPT) text += " (it is cut to \"" + kept + "\": an entity's hook keeps 7 characters)";
    if (!best.empty()) text += " (did you mean " + best + "?)";
    check.warning(where, text);
  }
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
  const std::vector<Literal> literals = lua_string_literals(source);
  check_hook_names(check, path, source, literals);
  for (const Literal& literal : literals) {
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
    const fs::file_status status = fs::status(name, ec);
    if (fs::exists(status)) {
      check.error(where, "names \"" + name + "\", which is " +
                             (fs::is_directory(status) ? "a folder, not a file" : "not a regular file"));
      continue;
    }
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
  DDS_Note_No_Level(image);
  check.warning(path, Load_Error_Reason());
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
