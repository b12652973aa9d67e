// Script states, running files, protected calls with reports, and the entity hook list.
#include "script/script.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <lua.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/buffer.h"
#include "io/file.h"
#include "io/load_error.h"
#include "io/report.h"
#include "scene/entity.h"
#include "scene/trigger.h"
#include "script/diagnostics.h"
#include "script/error_log.h"
#include "script/preload.h"
#include "script/script_internal.h"

ScriptHost script_host;

namespace {

// Never destroyed (Immortal): a script may end the process (os.exit) from
// inside a call, while these are in use further up the stack.
struct HostTables {
  std::unordered_set<ScriptState*> live;
  std::vector<ScriptState*> running;  // states with an engine call in progress
  // Buffers kept between reports, so that a failure shown before costs no allocation.
  std::string where, line;
};
HostTables& tables() {
  static Immortal<HostTables> t;
  return t.value;
}

const char* const STATE_KEY = "stoat.state";

}  // namespace

// Each message is shown once, so a failing hook does not print 60 lines a second.
void Script_Report(const char* what, const char* message) {
  Script_Error_Note(what, message);  // every time, for the error screen
  // Built by appending into a kept buffer, not formatted: a hook that fails every frame
  // costs a copy and a lookup.
  std::string& line = tables().line;
  line.assign("stoat: error in ").append(what).append(": ").append(message);
  Report_Once(line.c_str());
}

namespace {

const char* error_text(lua_State* L, int index) {
  const char* message = lua_tostring(L, index);
  if (message) return message;
  return lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, index));
}

// Message handler: the error message followed by the Lua traceback.
int traceback_handler(lua_State* L) {
  luaL_traceback(L, L, error_text(L, 1), 1);
  return 1;
}

// Registry key of each state's message handler.
char HANDLER_KEY;

// Pushes the state's message handler: one closure per state, made at its first call and
// kept in its registry, so a protected call allocates nothing.
void push_handler(lua_State* L) {
  lua_pushlightuserdata(L, &HANDLER_KEY);
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_iscfunction(L, -1)) return;
  lua_pop(L, 1);
  lua_pushcfunction(L, traceback_handler);
  lua_pushlightuserdata(L, &HANDLER_KEY);
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

// Reports the error value on top of the stack of a failed call from `what` `name`.
void report_failure(lua_State* L, const char* what, const char* name) {
  const char* text = error_text(L, -1);
  if (name) {
    std::string& where = tables().where;
    where.assign(what).append(1, ' ').append(name);
    Script_Report(where.c_str(), text);
  } else {
    Script_Report(what, text);
  }
  Script_Suggest_Global(L, text);
}

// Pushes the global named by the hook. The lookup stays by name on every call (a script
// that redefines the function is called anew from then on), with the name as an interned
// string from the registry instead of a C string hashed each time.
void push_hook_function(EntityHook* hook) {
  lua_State* L = static_cast<lua_State*>(hook->state);
  if (hook->name_ref > 0) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, hook->name_ref);
  } else {
    lua_pushstring(L, hook->function_name);
    lua_pushvalue(L, -1);
    hook->name_ref = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  lua_gettable(L, LUA_GLOBALSINDEX);
}

struct RunningScope {
  explicit RunningScope(ScriptState* state) { tables().running.push_back(state); }
  ~RunningScope() { tables().running.pop_back(); }
};

}  // namespace

ScriptState* Script_State_New() {
  ScriptState* state = luaL_newstate();
  if (!state) return nullptr;
  luaL_openlibs(state);
  Script_Apply_Preloads(state);
  // Coroutines share the registry, so any thread of this state can name its state.
  lua_pushlightuserdata(state, state);
  lua_setfield(state, LUA_REGISTRYINDEX, STATE_KEY);
  tables().live.insert(state);
  // The scene's crossings call into the scene script through this handler; installing
  // it with every state keeps it in place after a reset of the host.
  Trigger_Set_Handler(Script_Trigger_Fire, nullptr);
  return state;
}

ScriptState* ScriptState_From_Handle(const void* handle) {
  ScriptState* state = static_cast<ScriptState*>(const_cast<void*>(handle));
  return state && tables().live.count(state) != 0 ? state : nullptr;
}

ScriptState* Script_Owner(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, STATE_KEY);
  ScriptState* owner = static_cast<ScriptState*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return owner ? owner : L;
}

void Script_Fatal(ScriptState* state, const char* text, const char* after) {
  const char* message = lua_tolstring(state, -1, nullptr);
  std::fprintf(stderr, "\nFATAL ERROR:\n  %s: %s\n\n", text, message ? message : "");
  if (after) std::fprintf(stderr, "stoat: %s\n", after);
  std::fflush(stdout);
  std::exit(1);
}

int Script_Protected_Call(ScriptState* state, int nargs, const char* what, const char* name) {
  RunningScope scope(state);
  int function_index = lua_gettop(state) - nargs;
  push_handler(state);
  lua_insert(state, function_index);
  int status = lua_pcall(state, nargs, 0, function_index);
  if (status != 0) report_failure(state, what, name);
  lua_settop(state, function_index - 1);
  return status;
}

int Script_Load_File(ScriptState* state, const char* path) {
  // A path that cannot be opened at all is left to Lua, with its own message.
  if (path && File_Check_Regular(path) == 0) {
    lua_pushfstring(state, "cannot open %s: %s", path, Load_Error_Reason());
    return LUA_ERRFILE;
  }
  struct stat info {};
  if (path && stat(path, &info) == 0 && info.st_size > SCRIPT_MAX_FILE_BYTES) {
    lua_pushfstring(state, "cannot open %s: the file is larger than the %d MB a script may have", path,
                    int(SCRIPT_MAX_FILE_BYTES >> 20));
    return LUA_ERRFILE;
  }
  return luaL_loadfile(state, path);
}

// The main chunk runs as the body of a coroutine of the main state: it may stop at an
// error or a top-level yield, and the main state itself stays usable for hooks and triggers.
void Script_Run_File(ScriptState* state, const char* path, const char* missing_hint) {
  RunningScope scope(state);
  int base = lua_gettop(state);
  lua_State* chunk = lua_newthread(state);
  if (Script_Load_File(chunk, path) != 0) {
    struct stat info {};
    const bool missing = path && lstat(path, &info) != 0 && errno == ENOENT;
    Script_Fatal(chunk, "luaL_loadfile() failed", missing ? missing_hint : nullptr);
  }
  int status = lua_resume(chunk, 0);
  if (status == LUA_YIELD) {
    Script_Report(path, "the script yielded at its top level; the rest of it does not run");
  } else if (status != 0) {
    const char* message = error_text(chunk, -1);
    luaL_traceback(state, chunk, message, 0);
    Script_Report(path, lua_tostring(state, -1));
    Script_Suggest_Global(state, message);
  }
  lua_settop(state, base);
}

// Hooks of one state that follow one another in the list share one message handler on
// that state's stack. A hook may append hooks (they run this frame) and may close other
// states, never a state that hooks use, so the state of the current run stays open.
void EntityHooks_Run() {
  EntityHook* hook = scene_entities.hook_head;
  while (hook) {
    ScriptState* state = static_cast<ScriptState*>(hook->state);
    if (!state) {
      hook = hook->next;
      continue;
    }
    RunningScope scope(state);
    const int base = lua_gettop(state);
    push_handler(state);
    const int handler = base + 1;
    for (; hook && (hook->state == state || !hook->state); hook = hook->next) {
      if (!hook->state) continue;
      push_hook_function(hook);
      if (lua_isnil(state, -1))
        Diagnostic_Hook_Missing(state, hook->function_name, hook->entity ? hook->entity->id : -1);
      lua_pushlightuserdata(state, hook->entity);
      if (lua_pcall(state, 1, 0, handler) != 0) {
        report_failure(state, "hook", hook->function_name);
        lua_settop(state, handler);
      }
    }
    lua_settop(state, base);
  }
}

// Why a state may not be closed now, or null when it may.
const char* Script_Destroy_Refusal(ScriptState* state, lua_State* caller) {
  HostTables& t = tables();
  if (state == script_host.main_state) return "it is the main state";
  if (state == Script_Owner(caller)) return "it is the calling state";
  if (state == script_host.scene_script) return "it is the scene script";
  for (ScriptState* running : t.running)
    if (running == state) return "a call into it is in progress";
  for (EntityHook* hook = scene_entities.hook_head; hook; hook = hook->next)
    if (hook->state == state) return "an entity hook uses it";
  return nullptr;
}

void Script_Close(ScriptState* state) {
  tables().live.erase(state);
  lua_close(state);
}

void ScriptHost_Reset() {
  HostTables& t = tables();
  for (ScriptState* state : t.live) lua_close(state);
  t.live.clear();
  t.running.clear();
  Script_Error_Log_Reset();
  script_host = ScriptHost{};
}
