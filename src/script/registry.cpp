// Registration of the table of global script functions into a Lua state.
#include "script/registry.h"

#include <lua.hpp>

#include "audio/audio.h"
#include "gl/input.h"
#include "io/report.h"
#include "model/playback.h"
#include "model/store.h"
#include "nav/nav.h"
#include "render/screenshot.h"
#include "render/text.h"
#include "render/vram.h"
#include "scene/collision.h"
#include "scene/entity.h"
#include "scene/trigger.h"
#include "script/script.h"

void Script_Register_API(lua_State* state) {
  for (const ScriptGlobal& global : script_globals) {
    lua_pushcclosure(state, global.function, 0);
    lua_setfield(state, LUA_GLOBALSINDEX, global.name);
  }
}

void Stoat_Reset_All() {
  // Users first: states and entities let go of what the tables below them hold.
  ScriptHost_Reset();
  SceneEntities_Reset();
  trigger_list_clear();
  SceneCollision_Reset();
  Scene_Set_Time_Scale(1.0f);
  SceneMap_Reset();
  Screenshots_Reset();
  Text_Reset();
  Render_Reset();
  Instance_Slots_Reset();
  ModelStore_Reset();
  ModelStore_Init();
  Audio_Reset();
  Input_Reset();
  Report_Reset();
}
