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
#include <vector>

#include "io/report.h"
#include "nav/nav.h"

namespace {

void say_once(const std::string& text) { Report_Once(("stoat: " + text).c_str()); }

}  // namespace

namespace {

// Edits (insert, delete, replace, swap of neighbours) between two names, ignoring case;
// stops counting past `limit`.
int name_distance(const std::string& a, const std::string& b, int limit) {
  const size_t n = a.size(), m = b.size();
  if ((n > m ? n - m : m - n) > size_t(limit)) return limit + 1;
  std::vector<int> before(m + 1), row(m + 1), current(m + 1);
  for (size_t j = 0; j <= m; ++j) row[j] = int(j);
  for (size_t i = 1; i <= n; ++i) {
    current[0] = int(i);
    int best = current[0];
    for (size_t j = 1; j <= m; ++j) {
      const bool same = std::tolower((unsigned char)a[i - 1]) == std::tolower((unsigned char)b[j - 1]);
      int d = std::min({row[j] + 1, current[j - 1] + 1, row[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && std::tolower((unsigned char)a[i - 1]) == std::tolower((unsigned char)b[j - 2]) &&
          std::tolower((unsigned char)a[i - 2]) == std::tolower((unsigned char)b[j - 1]))
        d = std::min(d, before[j - 2] + 1);
      current[j] = d;
      best = std::min(best, d);
    }
    if (best > limit) return limit + 1;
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
  at += sizeof MARK - 1;
  const char* end = std::strstr(at, "' (a nil value)");
  if (!end || end - at > 64) return;
  const std::string wrong(at, size_t(end - at));
  // A letter or two off only for names long enough that two edits are a typo.
  const int limit = wrong.size() >= 6 ? 2 : 0;
  std::string best;
  int best_distance = limit + 1;
  const int top = lua_gettop(state);
  lua_pushnil(state);
  while (lua_next(state, LUA_GLOBALSINDEX) != 0) {
    if (lua_type(state, -2) == LUA_TSTRING && lua_iscfunction(state, -1)) {
      const char* name = lua_tostring(state, -2);
      if (engine_function_name(name) && wrong != name) {
        const int d = name_distance(wrong, name, limit);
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
  std::string site = lua_tostring(L, -1);
  lua_pop(L, 1);
  return site;
}

}  // namespace

void Diagnostic_Off_Floor(lua_State* L, const char* function, const char* subject, int64_t id,
                          const char* place, const Vec2& point, const char* consequence) {
  if (scene_map.triangle_count <= 0) return;
  // A point that is not finite is on no triangle.
  if (std::isfinite(point.x) && std::isfinite(point.y) && nav_find_node(&point)) return;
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
