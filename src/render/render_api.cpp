// Script bindings of the renderer: VRAM tables, batches, textures and the camera.
#include <GL/gl.h>

#include <cmath>
#include <lua.hpp>

#include "io/load_error.h"
#include "io/report.h"
#include "render/camera.h"
#include "render/dds.h"
#include "render/screenshot.h"
#include "render/text.h"
#include "render/vram.h"
#include "scene/entity.h"
#include "script/api.h"
#include "script/args.h"
#include "script/module_rows.h"

// SetBufferTexture(buffer, path): a failed load leaves the buffer without a texture, and
// says so on stderr; so does a texture made without any level (it draws black).
int api_SetBufferTexture(lua_State* L) {
  VramBuffer* buffer = VramBuffer_At(arg_integer(L, 1));
  if (!buffer) return 0;
  const char* path = arg_string(L, 2);
  Load_Report_Begin();
  const unsigned texture = DDS_Load(path, GL_NEAREST, GL_NEAREST);
  if (!texture)
    Load_Report_Failure("texture", path, "the buffer is drawn without texture (black)");
  else if (load_error.reason[0])
    Load_Report_Failure("texture", path);
  VramBuffer_Set_Texture(buffer, texture);
  return 0;
}

int api_Camera_Position(lua_State* L) {
  Camera_Position(arg_float(L, 1), arg_float(L, 2), arg_float(L, 3));
  return 0;
}

int api_Camera_Instance_Look(lua_State* L) {
  const Entity* entity = arg_entity(L, 1);
  if (!entity) return 0;
  Camera_Instance_Look(&entity->body->position, arg_float(L, 2));
  return 0;
}

// InstanceBuffer_Set_Capacity / VRAM_Instances(count)
int api_InstanceBuffer_Set_Capacity(lua_State* L) {
  VramInstances_Resize(arg_integer(L, 1));
  return 0;
}

// VRAMBuffers_allocate / VRAM_Buffers(count)
int api_VRAMBuffers_allocate(lua_State* L) {
  VramBuffers_Resize(arg_integer(L, 1));
  return 0;
}

// VRAM_Instance_Create(index, model) -> instance handle, nil for a bad index or no model.
int api_VRAM_Instance_Create(lua_State* L) {
  VramInstance* instance = VramInstance_At(arg_integer(L, 1));
  Model* model = arg_model(L, 2);
  if (!instance || !model) return 0;
  VramInstance_Init(instance, model);
  lua_pushlightuserdata(L, instance);
  return 1;
}

// Fill_VRAM_Buffer / VRAM_Buffer_fill(buffer, first, last, flags)
int api_Fill_VRAM_Buffer(lua_State* L) {
  VramBuffer* buffer = VramBuffer_At(arg_integer(L, 1));
  VramInstance* first = VramInstance_At(arg_integer(L, 2));
  VramInstance* last = VramInstance_At(arg_integer(L, 3));
  if (!buffer || !first || !last) return 0;
  VramBuffer_Fill(buffer, first, last, uint8_t(arg_integer(L, 4) & 0xFF));
  return 0;
}

int api_VRAM_Buffer_Clear(lua_State* L) {
  VramBuffer_Clear(VramBuffer_At(arg_integer(L, 1)));
  return 0;
}

// The module's functions of the renderer.
namespace {

// A number argument that, converted to float, is finite.
bool finite_number(lua_State* L, int index, float* out) {
  if (lua_type(L, index) != LUA_TNUMBER) return false;
  *out = static_cast<float>(lua_tonumber(L, index));
  return std::isfinite(*out);
}

// An optional number: absent or nil gives `fallback`; another type fails.
bool optional_number(lua_State* L, int index, float fallback, float* out) {
  if (lua_isnoneornil(L, index)) {
    *out = fallback;
    return true;
  }
  if (lua_type(L, index) != LUA_TNUMBER) return false;
  *out = static_cast<float>(lua_tonumber(L, index));
  return true;
}

// stoat.text(x, y, s [, size [, r, g, b, a]]) -> true, or nil when nothing was queued.
int stoat_text(lua_State* L) {
  float x, y, size;
  TextColour colour;
  size_t length = 0;
  const char* s = module_text(L, 3, &length);
  if (!finite_number(L, 1, &x) || !finite_number(L, 2, &y) || !s) return module_nil(L);
  if (!optional_number(L, 4, TEXT_DEFAULT_SIZE, &size) || !(size > 0)) return module_nil(L);
  if (!optional_number(L, 5, 1, &colour.r) || !optional_number(L, 6, 1, &colour.g) ||
      !optional_number(L, 7, 1, &colour.b) || !optional_number(L, 8, 1, &colour.a))
    return module_nil(L);
  if (!Text_Queue(x, y, s, length, size, colour)) return module_nil(L);
  lua_pushboolean(L, 1);
  return 1;
}

// stoat.text_width(s [, size]) -> pixels (0 without a font), or nil for bad arguments.
int stoat_text_width(lua_State* L) {
  size_t length = 0;
  float size;
  const char* s = module_text(L, 1, &length);
  if (!s || !optional_number(L, 2, TEXT_DEFAULT_SIZE, &size) || !(size > 0)) return module_nil(L);
  lua_pushnumber(L, Text_Width(s, length, size));
  return 1;
}

// stoat.screenshot(path) -> true, or nil and the reason the file cannot be written.
int stoat_screenshot(lua_State* L) {
  if (lua_type(L, 1) != LUA_TSTRING) {
    lua_pushnil(L);
    lua_pushliteral(L, "the path must be a string");
    return 2;
  }
  char reason[512];
  if (!Screenshot_Request(lua_tostring(L, 1), reason, sizeof reason)) {
    lua_pushnil(L);
    lua_pushstring(L, reason);
    return 2;
  }
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace

const luaL_Reg stoat_render_rows[] = {
    {"text", stoat_text},
    {"text_width", stoat_text_width},
    {"screenshot", stoat_screenshot},
    {nullptr, nullptr},
};
