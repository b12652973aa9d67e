// The argument helpers of every binding, holding the lenient argument rules once:
// - a missing argument, or one of another type, reads as 0 (null for handles and strings);
// - numbers taken as integers have their fractions cut toward zero;
// - no reader ever raises a Lua error;
// - truncation to 32 bits stays defined for NaN and for numbers beyond the range.
#pragma once
#include <cmath>
#include <cstdint>
#include <lua.hpp>

#include "math/vmath.h"

// The number at `index` as a float (0 when missing or not a number).
inline float arg_float(lua_State* L, int index) { return static_cast<float>(lua_tonumber(L, index)); }

// As arg_float, but `fallback` when fewer than `index` arguments were given.
inline float arg_float_or(lua_State* L, int index, float fallback) {
  return lua_gettop(L) >= index ? arg_float(L, index) : fallback;
}

// The number at `index` as an integer, the fraction cut toward zero (0 when missing).
inline lua_Integer arg_integer(lua_State* L, int index) { return lua_tointeger(L, index); }

// Truncation toward zero that stays defined for NaN (0) and numbers beyond 32 bits (clamped).
inline int32_t truncate_to_int32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= -2147483648.0) return INT32_MIN;
  if (value >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(value);
}

// The number at `index` truncated to 32 bits by truncate_to_int32.
inline int32_t arg_int32(lua_State* L, int index) { return truncate_to_int32(lua_tonumber(L, index)); }

// The light userdata (or userdata) at `index` as a handle of type T; null otherwise.
template <typename T>
inline T* arg_handle(lua_State* L, int index) {
  return static_cast<T*>(lua_touserdata(L, index));
}

// The string (or number, converted) at `index`; null otherwise.
inline const char* arg_string(lua_State* L, int index) { return lua_tolstring(L, index, nullptr); }

// The truth of the value at `index` (false when missing, nil or false).
inline bool arg_bool(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }

// A point handle (two floats) at `index`, copied to `out`; false when the handle is null.
inline bool arg_point(lua_State* L, int index, Vec2* out) {
  const Vec2* p = arg_handle<const Vec2>(L, index);
  if (!p) return false;
  *out = *p;
  return true;
}
