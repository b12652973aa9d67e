// Developer messages about what a script did, with the script line that did it, through the
// report-once channel.
#include "script/diagnostics.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <lua.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "io/report.h"
#include "nav/nav.h"

namespace {

// The one way out for the messages here: it adds the "stoat: " prefix, and since Report_Once tells
// texts apart by their wording, each caller has to build the same text for the same mistake.
void say_once(const std::string& text) { Report_Once(("stoat: " + text).c_str()); }

}  // namespace

namespace {

// Edits (insert, delete, replace, swap of neighbours) between two names, ignoring case;
// stops counting past `limit`.
int name_distance(const std::string& a, const std::string& b, int limit) {
  const size_t n = a.size(), m = b.size();
  // The length difference is the least number of edits possible, so names too far apart return
  // before the rows are allocated. Subtracting the smaller size keeps the unsigned result from
  // wrapping.
  if ((n > m ? n - m : m - n) > size_t(limit)) return limit + 1;
  // Three rows of the edit table: `before` is for i - 2, `row` for i - 1 and `current` for i. The
  // swap case needs the oldest one.
  std::vector<int> before(m + 1), row(m + 1), current(m + 1);
  for (size_t j = 0; j <= m; ++j) row[j] = int(j);
  for (size_t i = 1; i <= n; ++i) {
    current[0] = int(i);
    int best = current[0];
    for (size_t j = 1; j <= m; ++j) {
      const bool same = std::tolower((unsigned char)a[i - 1]) == std::tolower((unsigned char)b[j - 1]);
      int d = std::min({row[j] + 1, current[j - 1] + 1, row[j - 1] + (same ? 0 : 1)});
      // Swapped neighbours cost one edit instead of two replacements: "Entiyt" is 1 away from
      // "Entity".
      if (i > 1 && j > 1 && std::tolower((unsigned char)a[i - 1]) == std::tolower((unsigned char)b[j - 2]) &&
          std::tolower((unsigned char)a[i - 2]) == std::tolower((unsigned char)b[j - 1]))
        d = std::min(d, before[j - 2] + 1);
      current[j] = d;
      best = std::min(best, d);
    }
    // Later rows cannot get back under the limit. This holds for swaps too: a swap that ended
    // within `limit` would have left a cell of this row within it.
    if (best > limit) return limit + 1;
    // Rotates the rows without copying; `current` ends up with the oldest row, which the next pass
    // overwrites.
    before.swap(row);
    row.swap(current);
  }
  return row[m];
}

// The engine's functions are C functions with a capital letter or an underscore in their
// name; Lua's own (print, pairs) and the script's functions are not offered.
bool engine_function_name(const char* name) {
  for (const char* c = name; *c; ++c)
    if (*c == '_' || std::isupper((unsigned char)*c)) return true;
  return false;
}

}  // namespace

void Script_Suggest_Global(lua_State* state, const char* error) {
  static const char MARK[] = "attempt to call global '";
  const char* at = error ? std::strstr(error, MARK) : nullptr;
  if (!at) return;
  // sizeof counts the terminating zero, so one less lands on the first letter of the name.
  at += sizeof MARK - 1;
  const char* end = std::strstr(at, "' (a nil value)");
  if (!end || end - at > 64) return;
  const std::string wrong(at, size_t(end - at));
  // A letter or two off only for names long enough that two edits are a typo.
  const int limit = wrong.size() >= 6 ? 2 : 0;
  std::string best;
  // Starting one past the limit rejects anything farther away: a tie at that distance needs a name
  // below the empty `best`, and there is none.
  int best_distance = limit + 1;
  const int top = lua_gettop(state);
  lua_pushnil(state);
  while (lua_next(state, LUA_GLOBALSINDEX) != 0) {
    // The key's type is tested before lua_tostring, which would turn a number key into a string in
    // place and confuse lua_next.
    if (lua_type(state, -2) == LUA_TSTRING && lua_iscfunction(state, -1)) {
      const char* name = lua_tostring(state, -2);
      if (engine_function_name(name) && wrong != name) {
        const int d = name_distance(wrong, name, limit);
        // Equal distances go to the first name in order, because lua_next has no fixed order and a
        // changing suggestion would be reported as a new text.
        if (d < best_distance || (d == best_distance && name < best)) {
          best_distance = d;
          best = name;
        }
      }
    }
    lua_pop(state, 1);
  }
  lua_settop(state, top);
  if (best.empty()) return;
  say_once(wrong + " is nil: did you mean " + best + "?");
}

namespace {

std::string call_site(lua_State* L) {
  luaL_where(L, 1);  // "file:line: ", or "" from C
  // Copied before the pop, after which Lua may collect the string. It already ends in ": ", so
  // callers append to it directly.
  std::string site = lua_tostring(L, -1);
  lua_pop(L, 1);
  return site;
}

}  // namespace

void Diagnostic_Off_Floor(lua_State* L, const char* function, const char* subject, int64_t id,
                          const char* place, const Vec2& point, const char* consequence) {
  // Without floor triangles every point would count as off the floor.
  if (scene_map.triangle_count <= 0) return;
  // A point that is not finite is on no triangle.
  if (std::isfinite(point.x) && std::isfinite(point.y) && nav_find_node(&point)) return;
  // Holds only the middle of the message, for example "entity 7 at (3, 4.5), off the floor; ". A
  // long subject or place is cut here, while `consequence` is appended later and stays whole.
  char text[160];
  if (id >= 0)
    std::snprintf(text, sizeof text, "%s %lld %s (%g, %g), off the floor; ", subject, (long long)id, place,
                  double(point.x), double(point.y));
  else
    std::snprintf(text, sizeof text, "%s %s (%g, %g), off the floor; ", subject, place, double(point.x),
                  double(point.y));
  say_once(call_site(L) + function + ": " + text + consequence);
}

void Diagnostic_Floor_Warn(lua_State* L, const char* function, const char* text) {
  if (scene_map.triangle_count <= 0) return;
  say_once(call_site(L) + function + ": " + text);
}

void Diagnostic_Warn(const char* text) { say_once(text); }

void Diagnostic_Hook_Argument(lua_State* L, int index, size_t field) {
  const int type = lua_type(L, index);
  if (type == LUA_TSTRING) {
    size_t length = 0;
    const char* name = lua_tolstring(L, index, &length);
    // A name of exactly `field` characters still fits. With a field of 7, "UpdatePlayer" is
    // reported as cut to "UpdateP".
    if (length <= field) return;
    const std::string given(name, std::min<size_t>(length, 64));
    say_once(call_site(L) + "Entity_Create: hook name \"" + given + "\" is cut to \"" +
             std::string(name, field) + "\" (a hook keeps " + std::to_string(field) +
             " characters): give the hook function a name of at most " + std::to_string(field));
  } else if (type != LUA_TNUMBER) {
    say_once(call_site(L) + "Entity_Create: argument " + std::to_string(index) + " is a " +
             lua_typename(L, type) + ", not a name: pass the name of a global function as a string");
  }
}

void Diagnostic_Hook_Missing(lua_State* state, const char* name, int32_t id) {
  // Checked once per state and name: a hook that finds nothing runs every frame.
  static std::unordered_set<std::string>* checked = new std::unordered_set<std::string>;
  char key[64];
  std::snprintf(key, sizeof key, "%p %s", static_cast<void*>(state), name);
  // Once the set is full, no further pair is examined, which bounds both its memory and the scans
  // of the globals.
  if (checked->size() >= REPORT_MAX_TEXTS || !checked->insert(key).second) return;
  const std::string wrong(name);
  if (wrong.empty()) {
    say_once("the hook of entity " + std::to_string(id) +
             " has no function name (Entity_Create's argument 9 was not a string): it calls nothing");
    return;
  }
  // Short names allow one edit, so "Rnu" still finds "Run" without matching unrelated short names.
  const int limit = wrong.size() >= 4 ? 2 : 1;
  std::string best;
  int best_distance = limit + 1;
  const int top = lua_gettop(state);
  lua_pushnil(state);
  while (lua_next(state, LUA_GLOBALSINDEX) != 0) {
    // Only functions written in Lua are candidates here, the reverse of Script_Suggest_Global,
    // which offers only C functions.
    if (lua_type(state, -2) == LUA_TSTRING && lua_type(state, -1) == LUA_TFUNCTION &&
        !lua_iscfunction(state, -1)) {
      const char* candidate = lua_tostring(state, -2);
      const int d = name_distance(wrong, candidate, limit);
      if (d < best_distance || (d == best_distance && candidate < best)) {
        best_distance = d;
        best = candidate;
      }
    }
    lua_pop(state, 1);
  }
  lua_settop(state, top);
  std::string text = "hook \"" + wrong + "\" of entity " + std::to_string(id) + " names no global function";
  if (!best.empty()) text += " (did you mean " + best + "?)";
  say_once(text);
}

// A result within `limit` is the exact distance; a larger one only says that the names are too far
// apart.
int Diagnostic_Name_Distance(const std::string& a, const std::string& b, int limit) {
  return name_distance(a, b, limit);
}
