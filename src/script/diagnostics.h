// Developer messages of the bindings about what a script may have meant, with the script
// line that did it. All go through the report-once channel (io/report.h).
#pragma once
#include <cstdint>

struct lua_State;
// After an error "attempt to call global 'X' (a nil value)": when X is nearly the name of
// one of the state's functions (case, or a letter or two off), "stoat: X is nil: did you
// mean Y?", once per distinct text.
void Script_Suggest_Global(lua_State* state, const char* error);
struct Vec2;
// When a floor is set and no floor triangle lies under `point`: "stoat: <script line>:
// <function>: <subject>[ <id>] <place> (x, y), off the floor; <consequence>", once per
// distinct text (no id when it is negative). Nothing is allocated for a point on the floor.
void Diagnostic_Off_Floor(lua_State* L, const char* function, const char* subject, int64_t id,
                          const char* place, const Vec2& point, const char* consequence);
// When a floor is set: "stoat: <script line>: <function>: <text>", once per distinct text.
void Diagnostic_Floor_Warn(lua_State* L, const char* function, const char* text);
// A warning line "stoat: <text>", once per distinct text.
void Diagnostic_Warn(const char* text);
