// Script bindings of the voices: stoat.play(path [, {volume, pan, loop}]) -> voice or nil
// and a reason; voice:stop(), voice:playing(), voice:set_volume(x), voice:set_pan(p);
// stoat.stop_sounds(); stoat.master_volume([x]). Nothing here raises a Lua error: a bad
// argument gives a result that says so and one line on stderr.
#include <cmath>
#include <cstdio>
#include <lua.hpp>
#include <string>

#include "audio/audio.h"
#include "audio/mixer.h"
#include "script/diagnostics.h"
#include "script/module_rows.h"

namespace {

const char VOICE_TYPE[] = "stoat.voice";

// Pushes the voices' metatable, made by the first play of a state: until then nothing in
// the state is a voice.
void push_voice_metatable(lua_State* L);

// "file:line: " of the Lua code that called, or "" when no Lua code did.
std::string call_site(lua_State* L) {
  lua_Debug ar;
  for (int level = 1; level < 16 && lua_getstack(L, level, &ar); ++level) {
    if (!lua_getinfo(L, "Sl", &ar) || ar.currentline <= 0) continue;
    return std::string(ar.short_src) + ':' + std::to_string(ar.currentline) + ": ";
  }
  return "";
}

void warn(lua_State* L, const char* function, const std::string& text) {
  Diagnostic_Warn((call_site(L) + function + ": " + text).c_str());
}

std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

enum class Level { OK, CLAMPED, REFUSED };

// A level argument (volume, pan): a number, clamped to [low, high] with a line when it is
// outside. NaN and other types are refused with the reason in `refusal`, for the caller
// to say. Absent reads as `fallback`.
Level read_level(lua_State* L, int index, const char* function, const char* what, float low, float high,
                 float fallback, float* out, std::string* refusal) {
  if (lua_isnoneornil(L, index)) {
    *out = fallback;
    return Level::OK;
  }
  if (lua_type(L, index) != LUA_TNUMBER || std::isnan(lua_tonumber(L, index))) {
    const std::string shown = lua_type(L, index) == LUA_TNUMBER ? "nan" : luaL_typename(L, index);
    *refusal = std::string("the ") + what + " must be a number from " + number_text(low) + " to " +
               number_text(high) + ", not " + shown;
    return Level::REFUSED;
  }
  const double value = lua_tonumber(L, index);
  const double kept = value < low ? low : value > high ? high : value;
  *out = static_cast<float>(kept);
  if (kept == value) return Level::OK;
  warn(L, function,
       std::string("the ") + what + " " + number_text(value) + " is outside " + number_text(low) + " to " +
           number_text(high) + "; " + number_text(kept) + " is used");
  return Level::CLAMPED;
}

int push_failure(lua_State* L, const std::string& reason) {
  lua_pushnil(L);
  lua_pushstring(L, reason.c_str());
  return 2;
}

// The voice at argument 1 (the method's self), or null with a line when it is none.
VoiceHandle* self_voice(lua_State* L, const char* method) {
  auto* voice = static_cast<VoiceHandle*>(luaL_testudata(L, 1, VOICE_TYPE));
  if (!voice)
    warn(L, method,
         std::string("call it with a colon on a voice from stoat.play (voice:") + (method + 6) +
             "(...)), not on " + luaL_typename(L, 1));
  return voice;
}

// stoat.play(path [, options]) -> voice, or nil and the reason.
int stoat_play(lua_State* L) {
  const char* function = "stoat.play";
  if (lua_type(L, 1) != LUA_TSTRING) {
    const std::string reason = std::string("the path must be a string, not ") + luaL_typename(L, 1);
    warn(L, function, reason);
    return push_failure(L, reason);
  }
  const char* path = lua_tostring(L, 1);
  VoiceOptions options;
  if (!lua_isnoneornil(L, 2)) {
    if (!lua_istable(L, 2)) {
      const std::string reason = std::string(
                                     "the options must be a table such as {volume = 0.5, pan = 0, loop = "
                                     "true}, not ") +
                                 luaL_typename(L, 2);
      warn(L, function, reason);
      return push_failure(L, reason);
    }
    std::string refusal;
    lua_getfield(L, 2, "volume");
    lua_getfield(L, 2, "pan");
    lua_getfield(L, 2, "loop");
    options.loop = lua_toboolean(L, -1) != 0;
    const bool refused =
        read_level(L, -3, function, "volume", 0, 1, 1, &options.volume, &refusal) == Level::REFUSED ||
        read_level(L, -2, function, "pan", -1, 1, 0, &options.pan, &refusal) == Level::REFUSED;
    lua_pop(L, 3);
    if (refused) {
      const std::string reason = std::string("cannot play ") + path + ": " + refusal;
      warn(L, function, reason);
      return push_failure(L, reason);
    }
    // A misspelt option would otherwise be ignored without a word.
    lua_pushnil(L);
    while (lua_next(L, 2) != 0) {
      lua_pop(L, 1);
      const char* key = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
      const std::string name = key ? key : luaL_typename(L, -1);
      if (!key || (name != "volume" && name != "pan" && name != "loop"))
        warn(L, function, "the option " + name + " is not one of volume, pan and loop; it is ignored");
    }
  }
  std::string reason;
  VoiceHandle voice{};
  if (!Audio_Open_Output(&reason) || !Mixer_Play(path, options, &voice, &reason)) {
    reason = std::string("cannot play ") + path + ": " + reason;
    warn(L, function, reason);
    return push_failure(L, reason);
  }
  auto* held = static_cast<VoiceHandle*>(lua_newuserdata(L, sizeof(VoiceHandle)));
  *held = voice;
  push_voice_metatable(L);
  lua_setmetatable(L, -2);
  return 1;
}

int voice_stop(lua_State* L) {
  if (VoiceHandle* voice = self_voice(L, "voice:stop")) Mixer_Voice_Stop(*voice);
  return 0;
}

int voice_playing(lua_State* L) {
  VoiceHandle* voice = self_voice(L, "voice:playing");
  lua_pushboolean(L, voice && Mixer_Voice_Playing(*voice));
  return 1;
}

int voice_set_volume(lua_State* L) {
  VoiceHandle* voice = self_voice(L, "voice:set_volume");
  if (!voice || !Mixer_Voice_Playing(*voice)) return 0;
  float volume;
  if (lua_isnoneornil(L, 2)) {
    warn(L, "voice:set_volume", "the volume is missing; it is left as it was");
    return 0;
  }
  std::string refusal;
  if (read_level(L, 2, "voice:set_volume", "volume", 0, 1, 1, &volume, &refusal) == Level::REFUSED)
    warn(L, "voice:set_volume", refusal + "; the voice keeps its volume");
  else
    Mixer_Voice_Set_Volume(*voice, volume);
  return 0;
}

int voice_set_pan(lua_State* L) {
  VoiceHandle* voice = self_voice(L, "voice:set_pan");
  if (!voice || !Mixer_Voice_Playing(*voice)) return 0;
  float pan;
  if (lua_isnoneornil(L, 2)) {
    warn(L, "voice:set_pan", "the pan is missing; it is left as it was");
    return 0;
  }
  std::string refusal;
  if (read_level(L, 2, "voice:set_pan", "pan", -1, 1, 0, &pan, &refusal) == Level::REFUSED)
    warn(L, "voice:set_pan", refusal + "; the voice keeps its pan");
  else
    Mixer_Voice_Set_Pan(*voice, pan);
  return 0;
}

int voice_tostring(lua_State* L) {
  auto* voice = static_cast<VoiceHandle*>(luaL_testudata(L, 1, VOICE_TYPE));
  lua_pushstring(L, voice && Mixer_Voice_Playing(*voice) ? "voice (playing)" : "voice (stopped)");
  return 1;
}

// stoat.stop_sounds(): stops every voice (the grid plays on).
int stoat_stop_sounds(lua_State*) {
  Mixer_Stop_All();
  return 0;
}

// stoat.master_volume([x]) -> the volume of all voices, after setting it to x.
int stoat_master_volume(lua_State* L) {
  float volume;
  std::string refusal;
  if (read_level(L, 1, "stoat.master_volume", "volume", 0, 1, Mixer_Master_Volume(), &volume, &refusal) ==
      Level::REFUSED)
    warn(L, "stoat.master_volume", refusal + "; it stays " + number_text(Mixer_Master_Volume()));
  else
    Mixer_Set_Master_Volume(volume);
  lua_pushnumber(L, Mixer_Master_Volume());
  return 1;
}

const luaL_Reg voice_methods[] = {
    {"stop", voice_stop},       {"playing", voice_playing}, {"set_volume", voice_set_volume},
    {"set_pan", voice_set_pan}, {nullptr, nullptr},
};

void push_voice_metatable(lua_State* L) {
  if (luaL_newmetatable(L, VOICE_TYPE)) {
    lua_newtable(L);
    luaL_setfuncs(L, voice_methods, 0);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, voice_tostring);
    lua_setfield(L, -2, "__tostring");
    lua_pushliteral(L, "voice");
    lua_setfield(L, -2, "__metatable");
  }
}

}  // namespace

const luaL_Reg stoat_voice_rows[] = {
    {"play", stoat_play},
    {"stop_sounds", stoat_stop_sounds},
    {"master_volume", stoat_master_volume},
    {nullptr, nullptr},
};
