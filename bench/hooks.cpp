// CPU time of one EntityHooks_Run: 500 entities whose hook in a real Lua state calls the
// entity and position functions a walking entity calls every frame, so each call pays
// for reading and checking its handles.
#include <benchmark/benchmark.h>

#include <lua.hpp>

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

}  // namespace
