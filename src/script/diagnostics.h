// Developer messages of the bindings about what a script may have meant, with the script
// line that did it. All go through the report-once channel (io/report.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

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
// Entity_Create's hook name argument (index 9 of `L`), when a hook state was given: "stoat:
// <script line>: Entity_Create: ..." once per distinct text when the argument is not a
// string, or is longer than the `field` characters a hook keeps (it is cut).
void Diagnostic_Hook_Argument(lua_State* L, int index, size_t field);
// A hook whose name finds no global function in `state`: "stoat: hook "<name>" of entity
// <id> names no global function[ (did you mean <f>?)]", once per state and name (for an
// empty name, that the hook has none).
void Diagnostic_Hook_Missing(lua_State* state, const char* name, int32_t id);
// Edits (insert, delete, replace, swap of neighbours) between two names, ignoring case;
// `limit` + 1 for anything past `limit`. The measure of every "did you mean" above.
int Diagnostic_Name_Distance(const std::string& a, const std::string& b, int limit);
