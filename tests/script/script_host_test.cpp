// The script host on real LuaJIT states: hooks, protected calls, state lifetimes and the
// small vector functions of the registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <lua.hpp>
#include <string>

#include "io/report.h"
#include "scene/entity.h"
#include "script/registry.h"
#include "script/script.h"

namespace {

// Runs short Lua chunks in a real state and checks from C++ what they leave behind: globals, stack
// height, captured output and the fields of script_host. Each test starts from a full reset with
// one state L that has the registry in it and is the main state, and another reset follows it.
// Chunks pass results back through globals, which number() or the Lua API reads. Tests of hooks
// append hand-made records with make_hook() and run them through EntityHooks_Run().
struct ScriptHostTest : ::testing::Test {
  ScriptState* L = nullptr;
  void SetUp() override {
    Stoat_Reset_All();
    L = Script_State_New();
    Script_Register_API(L);
    // Script_Destroy(Script_This()) in StatesInUseAreNotDestroyed is refused as "it is the main
    // state" because of this assignment.
    script_host.main_state = L;
  }
  void TearDown() override { Stoat_Reset_All(); }
  // A failed assertion here ends run() alone, and the calling test goes on. The message is read
  // from the top of the stack, where luaL_dostring leaves the error.
  void run(const char* code) { ASSERT_EQ(luaL_dostring(L, code), 0) << lua_tostring(L, -1); }
  // A global that is unset or not a number reads as 0. The pop keeps the stack level, which the
  // tests comparing lua_gettop() need.
  double number(const char* global) {
    lua_getglobal(L, global);
    double v = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return v;
  }
};

// Builds a hook without creating an entity, so the entity pointer may be null or any address the
// test wants to recognise later.
EntityHook make_hook(ScriptState* state, const char* name, Entity* entity) {
  EntityHook hook{};
  hook.state = state;
  // The precision cuts the name to seven characters and snprintf adds the terminator:
  // "UpdaterWithALongName" becomes "Updater".
  std::snprintf(hook.function_name, sizeof hook.function_name, "%.7s", name);
  hook.entity = entity;
  return hook;
}

}  // namespace

TEST_F(ScriptHostTest, RegistersAllGlobalsInOrder) {
  // Rows 0 and 67 pin the table's order at two places, so a row inserted between them moves
  // "print2D" and fails here.
  EXPECT_STREQ(script_globals[0].name, "SetBufferTexture");
  EXPECT_STREQ(script_globals[67].name, "print2D");
  // The five aliases are the native function of the row before them.
  for (int row : {14, 21, 23, 26, 29})
    EXPECT_EQ(script_globals[row].function, script_globals[row - 1].function);
  for (const ScriptGlobal& g : script_globals) {
    lua_getglobal(L, g.name);
    EXPECT_TRUE(lua_iscfunction(L, -1)) << g.name;
    lua_pop(L, 1);
  }
}

// Angles are signed degrees, not wrapped to 0..360: (0, -1) gives -90. Where a function returns
// two values, select picks one, and the assignment to v drops whatever follows it.
TEST_F(ScriptHostTest, VectorFunctions) {
  struct Case {
    const char* expr;
    double expected;
  } cases[] = {
      {"V2Length_EXT(3, 4)", 5},
      {"V2Degrees_EXT(0, 1)", 90},
      {"V2Degrees_EXT(-1, 0)", 180},
      {"V2Degrees_EXT(0, -1)", -90},
      {"V2Degrees_EXT(0, 0)", 0},
      {"select(1, V2Normalize_EXT(3, 4))", 0.6f},
      {"select(2, V2Normalize_EXT(3, 4))", 0.8f},
      {"select(2, V2Normalize_EXT(0, 5))", 5},
      {"select(1, V2Normalize_EXT(0, 0)) + select(2, V2Normalize_EXT(0, 0))", 0},
  };
  for (const Case& c : cases) {
    run((std::string("v = ") + c.expr).c_str());
    EXPECT_NEAR(number("v"), c.expected, 1e-6) << c.expr;
  }
}

TEST_F(ScriptHostTest, V2DistanceAndPrint2DReadTwoFloatsThroughPositionHandles) {
  SceneEntities_Reset();
  // The positions differ by (3, 4), so the distance is 5.
  run("p = Entity_Get_Position(Entity_Create(1, 1.5, -2, 0, 0, 0, 1))\n"
      "q = Entity_Get_Position(Entity_Create(2, 4.5, 2, 0, 0, 0, 1))\n"
      "same = V2Distance(p, p); d = V2Distance(p, q)");
  EXPECT_EQ(number("same"), 0);
  EXPECT_FLOAT_EQ(number("d"), 5);
  testing::internal::CaptureStdout();
  // print2D returns the handle it was given, so the comparison with p yields 1.
  run("back = (print2D(p) == p) and 1 or 0");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "(1.500000,-2.000000)\n");
  EXPECT_EQ(number("back"), 1);
  run("print2D(); V2Distance(nil, p)");  // no crash, no output
  SceneEntities_Reset();
}

// Two floats that are not an engine record: read as a null handle, reported once for each
// line that passes them, whatever the number of calls.
TEST_F(ScriptHostTest, ForeignHandlesAreRefusedAndReportedOncePerCallSite) {
  // The array has the layout of a position and could be read as one, so it is the check of the
  // address, not of the contents, that refuses it.
  float foreign[2] = {1.5f, -2.0f};
  lua_pushlightuserdata(L, foreign);
  lua_setglobal(L, "raw");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Nine calls pass the bad handle, from three source lines, so three reports are due. The
  // expected line numbers count from the start of this string. A refused V2Distance returns
  // nothing, while print2D still returns one value.
  run("for k = 1, 3 do assert(select('#', V2Distance(raw, raw)) == 0) end\n"
      "for k = 1, 3 do\n"
      "  assert(select('#', print2D(raw)) == 1)\n"
      "  pcall(print2D, raw)\n"
      "end\n");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  // Chunk names of strings are cut short: compare from the line number on.
  const char* const lines[] = {":1: V2Distance: argument 1 is not a position\n",
                               ":3: print2D: argument 1 is not a position\n",
                               ":4: print2D: argument 1 is not a position\n"};
  // Each search starts where the last match ended, so the reports must come in source order. The
  // checks after the loop then rule out text past the last one and extra lines before or between
  // them.
  size_t at = 0;
  for (const char* line : lines) {
    size_t found = err.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in\n" << err;
    at = found + std::strlen(line);
  }
  EXPECT_EQ(at, err.size()) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
}

// The refused handle's report names the function as Lua's own argument errors do: the
// name the caller used, else (a call through pcall) a global that holds it.
TEST_F(ScriptHostTest, ReportsNameTheFunctionTheWayTheCallerReachedIt) {
  float foreign[2] = {1.5f, -2.0f};
  lua_pushlightuserdata(L, foreign);
  lua_setglobal(L, "raw");
  struct Row {
    const char* code;
    const char* line;
  };
  const Row rows[] = {
      {"Entity_Movement(raw)", ": Entity_Movement: argument 1 is not an entity\n"},
      {"local move = Entity_Movement; move(raw)", ": move: argument 1 is not an entity\n"},
      {"local t = {f = Entity_Movement}; t.f(raw)", ": f: argument 1 is not an entity\n"},
      {"pcall(Entity_Movement, raw)", ": Entity_Movement: argument 1 is not an entity\n"},
      {"Instance_Animations(raw, 1)", ": Instance_Animations: argument 1 is not an instance\n"},
      // Each alias is a function value of its own: the global that holds this one.
      {"pcall(Instance_Animations_Set_Capacity, raw, 1)",
       ": Instance_Animations_Set_Capacity: argument 1 is not an instance\n"},
      // A script's second name for a global: the first in name order.
      {"Zz = Entity_Movement; pcall(Zz, raw)", ": Entity_Movement: argument 1 is not an entity\n"},
      {"pcall(Path_Find, nil, raw)", ": Path_Find: argument 2 is not a navigation node\n"},
  };
  for (const Row& row : rows) {
    // Reports are shown once, so each row starts with none remembered from the rows before it.
    Report_Reset();
    testing::internal::CaptureStderr();
    run(row.code);
    const std::string err = testing::internal::GetCapturedStderr();
    const size_t at = err.find(row.line);
    EXPECT_NE(at, std::string::npos) << row.code << ": " << err;
    // The expected text must end the output. What precedes it, such as the chunk name and line
    // number, is left open.
    EXPECT_EQ(at + std::strlen(row.line), err.size()) << row.code << ": " << err;
  }
}

TEST_F(ScriptHostTest, HooksCallTheFirstSevenCharactersAndSkipStatelessOnes) {
  run("calls = 0; function Updater(e) calls = calls + 1; last = e end");
  // Two ints lend their addresses as entity pointers. The Lua function just counts the call and
  // stores its argument, so the address is enough to tell which hook ran.
  int entity_a = 0, entity_b = 0;
  EntityHook with_state = make_hook(L, "UpdaterWithALongName", reinterpret_cast<Entity*>(&entity_a));
  EntityHook without_state = make_hook(nullptr, "Updater", reinterpret_cast<Entity*>(&entity_b));
  EntityHook_Append(&with_state);
  EntityHook_Append(&without_state);
  EXPECT_STREQ(with_state.function_name, "Updater");
  EntityHooks_Run();
  EntityHooks_Run();
  // Two runs with one hook that has a state make 2 calls; the stateless hook would have made it 4.
  EXPECT_EQ(number("calls"), 2);
  lua_getglobal(L, "last");
  EXPECT_EQ(lua_touserdata(L, -1), &entity_a);
  lua_pop(L, 1);
}

TEST_F(ScriptHostTest, FailingHooksLeaveTheStackAtItsBaseAndReportOnce) {
  run("function Bad(e) error('bad hook') end");
  EntityHook bad = make_hook(L, "Bad", nullptr);
  // No global has this name, so the call fails on a nil value, a different failure from the error
  // raised by Bad.
  EntityHook missing = make_hook(L, "Nothing", nullptr);
  EntityHook_Append(&bad);
  EntityHook_Append(&missing);
  int base = lua_gettop(L);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 100; ++i) EntityHooks_Run();
  std::string err = testing::internal::GetCapturedStderr();
  // A single slot left behind per failure would show here as 200 extra, from 100 runs of two
  // failing hooks.
  EXPECT_EQ(lua_gettop(L), base);
  EXPECT_NE(err.find("bad hook"), std::string::npos) << err;
  EXPECT_NE(err.find("attempt to call a nil value"), std::string::npos) << err;
  // Two distinct failures, each shown once.
  size_t reports = 0;
  for (size_t at = err.find("stoat: error in"); at != std::string::npos;
       at = err.find("stoat: error in", at + 1))
    ++reports;
  EXPECT_EQ(reports, 2u) << err;
}

TEST_F(ScriptHostTest, StatesInUseAreNotDestroyed) {
  run("other = Script_Load('/nonexistent.lua')");
  lua_getglobal(L, "other");
  // lua_touserdata gives null for nil as well as for a null handle, so either result of the failed
  // load passes.
  EXPECT_EQ(lua_touserdata(L, -1), nullptr);
  lua_pop(L, 1);

  // A loaded state used by a hook, or as the scene script, stays open.
  ScriptState* hooked = Script_State_New();
  ScriptState* scene = Script_State_New();
  ScriptState* spare = Script_State_New();
  // The hook is never run here, so F need not exist. Its state field alone is what keeps the state
  // open.
  EntityHook hook = make_hook(hooked, "F", nullptr);
  EntityHook_Append(&hook);
  lua_pushlightuserdata(L, hooked);
  lua_setglobal(L, "hooked");
  lua_pushlightuserdata(L, scene);
  lua_setglobal(L, "scene");
  lua_pushlightuserdata(L, spare);
  lua_setglobal(L, "spare");
  testing::internal::CaptureStderr();
  // The scene script is set first, so that destroying it is refused. Refusals raise no Lua error,
  // or run() would fail, and the second destroy of spare meets a handle that is no longer live.
  run("Scene_Set_Script(scene); Script_Destroy(hooked); Script_Destroy(scene); Script_Destroy(Script_This());"
      "Script_Destroy(spare); Script_Destroy(spare)");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ScriptState_From_Handle(hooked));
  EXPECT_TRUE(ScriptState_From_Handle(scene));
  EXPECT_TRUE(ScriptState_From_Handle(L));
  EXPECT_FALSE(ScriptState_From_Handle(spare));
  EXPECT_EQ(script_host.scene_script, scene);
  EXPECT_NE(err.find("an entity hook uses it"), std::string::npos) << err;
  EXPECT_NE(err.find("it is the scene script"), std::string::npos) << err;
  EXPECT_NE(err.find("it is the main state"), std::string::npos) << err;
  run("Scene_Set_Script(Script_This())");
  EXPECT_EQ(script_host.scene_script, L);
}

TEST_F(ScriptHostTest, SceneScriptFileReplacesTheSceneScript) {
  char path[] = "/tmp/stoat-scene-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char code[] = "loaded_here = Script_This()\n";
  // The length leaves out the string's terminating zero, so the file holds just the Lua line.
  ASSERT_EQ(write(fd, code, sizeof code - 1), static_cast<ssize_t>(sizeof code - 1));
  close(fd);
  lua_pushstring(L, path);
  lua_setglobal(L, "path");
  run("Scene_Set_Script_File(path)");
  ScriptState* first = script_host.scene_script;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first, L);
  // Read from the new state, not from L: the file ran in a state of its own, and Script_This()
  // there returned that state.
  lua_getglobal(first, "loaded_here");
  EXPECT_EQ(lua_touserdata(first, -1), first);
  lua_pop(first, 1);
  run("Scene_Set_Script_File(path)");
  // The same path loaded again gives another state. The first is still open, as the next check
  // shows, so its address cannot have been reused.
  EXPECT_NE(script_host.scene_script, first);
  EXPECT_TRUE(ScriptState_From_Handle(first));  // never closed by the engine
  unlink(path);
}
