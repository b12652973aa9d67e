// Entity hook dispatch on real LuaJIT states: lookup by name on every call, hooks of
// several states in one list, failures with tracebacks, and hooks that change the scene.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>
#include <vector>

#include "scene/entity.h"
#include "script/registry.h"
#include "script/script.h"

namespace {

std::string calls;  // what note() was given, in order

int note(lua_State* L) {
  calls += lua_tostring(L, 1);
  return 0;
}

ScriptState* hooked_state(const char* code) {
  ScriptState* L = Script_State_New();
  Script_Register_API(L);
  lua_register(L, "note", note);
  EXPECT_EQ(luaL_dostring(L, code), 0) << lua_tostring(L, -1);
  return L;
}

struct HookDispatchTest : ::testing::Test {
  void SetUp() override {
    Stoat_Reset_All();
    calls.clear();
  }
  void TearDown() override { Stoat_Reset_All(); }
  Entity* entity(ScriptState* state, const char* name) {
    EntitySpec desc{};
    desc.size = 0.5f;
    desc.hook_state = state;
    desc.hook_name = name;
    desc.instance_scale = 1.0f;
    return entity_create(&desc);
  }
};

}  // namespace

// A hook that redefines its own function, and a global reached only through a metatable
// of the globals: each call finds the function the name holds at that moment.
TEST_F(HookDispatchTest, EachCallLooksTheFunctionUpByName) {
  ScriptState* L = hooked_state(
      "function Step(e) note('a') function Step(e) note('b') end end\n"
      "setmetatable(_G, {__index = function(t, k) if k == 'Lazy' then return function() note('l') end end "
      "end})");
  script_host.main_state = L;
  entity(L, "Step");
  entity(L, "Step");
  entity(L, "Lazy");
  const int base = lua_gettop(L);
  EntityHooks_Run();
  EntityHooks_Run();
  EXPECT_EQ(calls,
            "abl"
            "bbl");
  EXPECT_EQ(lua_gettop(L), base);
}

// Hooks of two states interleaved with stateless ones run in list order, each in its own
// state, and leave both stacks as they were.
TEST_F(HookDispatchTest, HooksOfSeveralStatesRunInListOrder) {
  ScriptState* one = hooked_state("function H(e) note('1') end");
  ScriptState* two = hooked_state("function H(e) note('2') end");
  script_host.main_state = one;
  entity(one, "H");
  entity(one, "H");
  entity(nullptr, "H");
  entity(two, "H");
  entity(nullptr, "H");
  entity(one, "H");
  const int base_one = lua_gettop(one), base_two = lua_gettop(two);
  EntityHooks_Run();
  EXPECT_EQ(calls, "1121");
  EXPECT_EQ(lua_gettop(one), base_one);
  EXPECT_EQ(lua_gettop(two), base_two);
}

// Each distinct failure is shown once, with its traceback, however many frames repeat it;
// the hooks after a failing one still run.
TEST_F(HookDispatchTest, FailuresAreReportedOnceWithATraceback) {
  ScriptState* L = hooked_state(
      "local function deeper() error('broken step') end\n"
      "function Bad(e) deeper() end\n"
      "function Odd(e) error({}) end\n"
      "function Good(e) note('g') end");
  script_host.main_state = L;
  entity(L, "Bad");
  entity(L, "Odd");
  entity(L, "Good");
  const int base = lua_gettop(L);
  testing::internal::CaptureStderr();
  for (int frame = 0; frame < 50; ++frame) EntityHooks_Run();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, std::string(50, 'g'));
  EXPECT_EQ(lua_gettop(L), base);
  size_t reports = 0;
  for (size_t at = err.find("stoat: error in"); at != std::string::npos;
       at = err.find("stoat: error in", at + 1))
    ++reports;
  EXPECT_EQ(reports, 2u) << err;
  for (const char* text :
       {"stoat: error in hook Bad: ", ":1: broken step\nstack traceback:", "in function 'deeper'",
        "stoat: error in hook Odd: (error object is a table value)\nstack traceback:"})
    EXPECT_NE(err.find(text), std::string::npos) << text << " in\n" << err;
}

// A hook may create entities (their hooks run from this frame on, at the list's tail) and
// close a state that no hook uses.
TEST_F(HookDispatchTest, HooksMayCreateEntitiesAndCloseOtherStates) {
  ScriptState* spare = Script_State_New();
  ScriptState* L = hooked_state(
      "function Spawn(e)\n"
      "  note('s')\n"
      "  if not spawned then spawned = true; Entity_Create(2, 0, 0, 0, 0, 0, 1, Script_This(), 'Child') end\n"
      "  if spare then Script_Destroy(spare); spare = nil end\n"
      "end\n"
      "function Child(e) note('c') end");
  script_host.main_state = L;
  lua_pushlightuserdata(L, spare);
  lua_setglobal(L, "spare");
  entity(L, "Spawn");
  EntityHooks_Run();
  EXPECT_FALSE(ScriptState_From_Handle(spare));
  EntityHooks_Run();
  EXPECT_EQ(calls,
            "sc"
            "sc");
}

// Mistakes in a hook's name keep the contract's report and add one line that says what to
// do: a near name, a name cut to the record's field, a value that is not a name.
TEST_F(HookDispatchTest, NameMistakesSayWhatToDo) {
  struct Case {
    const char* create;  // the Entity_Create call's hook arguments
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Script_This(), 'playr'",
       {"stoat: error in hook playr: attempt to call a nil value",
        "stoat: hook \"playr\" of entity 3 names no global function (did you mean player?)\n"}},
      {"Script_This(), 'zzqqxx'", {"stoat: hook \"zzqqxx\" of entity 3 names no global function\n"}},
      {"Script_This(), 'player_update'",
       {"stoat: [string \"probe\"]:1: Entity_Create: hook name \"player_update\" is cut to \"player_\" (a "
        "hook "
        "keeps 7 characters)"}},
      {"Script_This(), player",
       {"stoat: [string \"probe\"]:1: Entity_Create: argument 9 is a function, not a name: pass the name of "
        "a "
        "global function as a string\n",
        "stoat: the hook of entity 3 has no function name (Entity_Create's argument 9 was not a string): it "
        "calls nothing\n"}},
  };
  for (const Case& c : cases) {
    SceneEntities_Reset();
    ScriptHost_Reset();
    ScriptState* L = hooked_state("function player(e) note('p') end");
    script_host.main_state = L;
    const std::string code = std::string("Entity_Create(3, 0, 0, 0, 0, 0, 1, ") + c.create + ")";
    testing::internal::CaptureStderr();
    EXPECT_EQ(luaL_loadbuffer(L, code.c_str(), code.size(), "probe") || lua_pcall(L, 0, 0, 0), 0);
    for (int frame = 0; frame < 3; ++frame) EntityHooks_Run();
    const std::string err = testing::internal::GetCapturedStderr();
    for (const std::string& line : c.lines) {
      const size_t at = err.find(line);
      EXPECT_NE(at, std::string::npos) << c.create << ": " << line << " in\n" << err;
      if (at != std::string::npos) {
        EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "twice: " << line;
      }
    }
  }
  EXPECT_EQ(calls, "");
}
