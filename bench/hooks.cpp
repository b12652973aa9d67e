// CPU time of one EntityHooks_Run: 500 entities whose hook in a real Lua state calls the
// entity and position functions a walking entity calls every frame, so each call pays
// for reading and checking its handles; 10,000 entities with an empty hook, the cost of
// the dispatch alone; and 1,000 entities whose hook fails every frame with a message
// already shown, whose reports must not allocate.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include "alloc_count.h"
#include "scene/entity.h"
#include "script/registry.h"
#include "script/script.h"

namespace {

constexpr int ENTITIES = 500;

const char* const HOOK_SCRIPT = R"LUA(
local target = nil
function Walk(e)
  local x, y = Entity_Get_Position_EXT(e)
  local p = Entity_Get_Position(e)
  if not target then target = p end
  Entity_Goto_EXT(e, x + 1, y, 1, 1)
  Entity_Goto(e, target, 0, 0, 1)
  Entity_Movement(e, 1, 0.1)
  Entity_Set_Direction(e, Entity_Get_ID(e))
  V2Distance(p, target)
  Entity_Sensor_Check_Entity(e, e)
end
)LUA";

void BM_EntityHooks(benchmark::State& state) {
  SceneEntities_Reset();
  ScriptHost_Reset();
  scene_time_scale = 1.0f;
  lua_State* L = Script_State_New();
  Script_Register_API(L);
  if (luaL_dostring(L, HOOK_SCRIPT) != 0) {
    state.SkipWithError(lua_tostring(L, -1));
    return;
  }
  for (int k = 0; k < ENTITIES; ++k) {
    EntitySpec desc{};
    desc.id = k;
    desc.position = Vec2{float(k % 25), float(k / 25)};
    desc.speed = 0.1f;
    desc.turn_rate = 5.0f;
    desc.size = 0.3f;
    desc.hook_state = L;
    desc.hook_name = "Walk";
    desc.instance_scale = 1.0f;
    entity_create(&desc);
  }
  for (auto _ : state) EntityHooks_Run();
  state.counters["hook_calls_per_second"] =
      benchmark::Counter(double(state.iterations()) * ENTITIES, benchmark::Counter::kIsRate);
  SceneEntities_Reset();
  ScriptHost_Reset();
}
BENCHMARK(BM_EntityHooks)->Unit(benchmark::kMicrosecond);

constexpr int IDLE_ENTITIES = 10000;

void BM_EntityHooksEmpty(benchmark::State& state) {
  SceneEntities_Reset();
  ScriptHost_Reset();
  scene_time_scale = 1.0f;
  lua_State* L = Script_State_New();
  Script_Register_API(L);
  if (luaL_dostring(L, "function Idle(e) end") != 0) {
    state.SkipWithError(lua_tostring(L, -1));
    return;
  }
  for (int k = 0; k < IDLE_ENTITIES; ++k) {
    EntitySpec desc{};
    desc.id = k;
    desc.position = Vec2{float(k % 100), float(k / 100)};
    desc.size = 0.3f;
    desc.hook_state = L;
    desc.hook_name = "Idle";
    desc.instance_scale = 1.0f;
    if (!entity_create(&desc)) {
      state.SkipWithError("entity_create failed");
      return;
    }
  }
  // The first run makes each hook's name reference. Then the collector is stopped, so the
  // heap's growth is what the calls allocated.
  EntityHooks_Run();
  lua_gc(L, LUA_GCSTOP, 0);
  const double before = lua_gc(L, LUA_GCCOUNT, 0) * 1024.0 + lua_gc(L, LUA_GCCOUNTB, 0);
  for (auto _ : state) EntityHooks_Run();
  const double after = lua_gc(L, LUA_GCCOUNT, 0) * 1024.0 + lua_gc(L, LUA_GCCOUNTB, 0);
  lua_gc(L, LUA_GCRESTART, 0);
  state.counters["lua_bytes_per_hook"] = (after - before) / (double(state.iterations()) * IDLE_ENTITIES);
  state.counters["time_per_hook"] = benchmark::Counter(
      double(state.iterations()) * IDLE_ENTITIES, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  SceneEntities_Reset();
  ScriptHost_Reset();
}
BENCHMARK(BM_EntityHooksEmpty)->Unit(benchmark::kMicrosecond);

constexpr int FAILING_ENTITIES = 1000;

void BM_EntityHooksFailing(benchmark::State& state) {
  SceneEntities_Reset();
  ScriptHost_Reset();
  lua_State* L = Script_State_New();
  Script_Register_API(L);
  if (luaL_dostring(L, "function Fail(e) error('always') end") != 0) {
    state.SkipWithError(lua_tostring(L, -1));
    return;
  }
  for (int k = 0; k < FAILING_ENTITIES; ++k) {
    EntitySpec desc{};
    desc.id = k;
    desc.position = Vec2{float(k % 100), float(k / 100)};
    desc.size = 0.3f;
    desc.hook_state = L;
    desc.hook_name = "Fail";
    desc.instance_scale = 1.0f;
    if (!entity_create(&desc)) {
      state.SkipWithError("entity_create failed");
      return;
    }
  }
  EntityHooks_Run();  // shows the message once
  alloc_count_start();
  for (auto _ : state) EntityHooks_Run();
  const AllocCounts counts = alloc_count_stop();
  state.counters["heap_allocations_per_hook"] =
      double(counts.thread) / (double(state.iterations()) * FAILING_ENTITIES);
  state.counters["time_per_hook"] =
      benchmark::Counter(double(state.iterations()) * FAILING_ENTITIES,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  SceneEntities_Reset();
  ScriptHost_Reset();
}
BENCHMARK(BM_EntityHooksFailing)->Unit(benchmark::kMicrosecond);

}  // namespace
