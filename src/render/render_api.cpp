// Script bindings of the renderer: VRAM tables, batches, textures and the camera.
#include <GL/gl.h>

#include <lua.hpp>

#include "render/camera.h"
#include "render/dds.h"
#include "render/vram.h"
#include "scene/entity.h"
#include "script/api.h"

// SetBufferTexture(buffer, path): a failed load leaves the buffer without a texture.
int api_SetBufferTexture(lua_State* L) {
  VramBuffer* buffer = VramBuffer_At(lua_tointeger(L, 1));
  if (!buffer) return 0;
  const char* path = lua_tolstring(L, 2, nullptr);
  VramBuffer_Set_Texture(buffer, DDS_Load(path, GL_NEAREST, GL_NEAREST));
  return 0;
}

int api_Camera_Position(lua_State* L) {
  Camera_Position(float(lua_tonumber(L, 1)), float(lua_tonumber(L, 2)), float(lua_tonumber(L, 3)));
  return 0;
}

int api_Camera_Instance_Look(lua_State* L) {
  const Entity* entity = static_cast<const Entity*>(lua_touserdata(L, 1));
  if (!entity) return 0;
  Camera_Instance_Look(entity, float(lua_tonumber(L, 2)));
  return 0;
}

// InstanceBuffer_Set_Capacity / VRAM_Instances(count)
int api_InstanceBuffer_Set_Capacity(lua_State* L) {
  VramInstances_Resize(lua_tointeger(L, 1));
  return 0;
}

// VRAMBuffers_allocate / VRAM_Buffers(count)
int api_VRAMBuffers_allocate(lua_State* L) {
  VramBuffers_Resize(lua_tointeger(L, 1));
  return 0;
}

// VRAM_Instance_Create(index, model) -> instance handle, nil for a bad index or no model.
int api_VRAM_Instance_Create(lua_State* L) {
  VramInstance* instance = VramInstance_At(lua_tointeger(L, 1));
  Model* model = static_cast<Model*>(lua_touserdata(L, 2));
  if (!instance || !model) return 0;
  VramInstance_Init(instance, model);
  lua_pushlightuserdata(L, instance);
  return 1;
}

// Fill_VRAM_Buffer / VRAM_Buffer_fill(buffer, first, last, flags)
int api_Fill_VRAM_Buffer(lua_State* L) {
  VramBuffer* buffer = VramBuffer_At(lua_tointeger(L, 1));
  VramInstance* first = VramInstance_At(lua_tointeger(L, 2));
  VramInstance* last = VramInstance_At(lua_tointeger(L, 3));
  if (!buffer || !first || !last) return 0;
  VramBuffer_Fill(buffer, first, last, uint8_t(lua_tointeger(L, 4) & 0xFF));
  return 0;
}

int api_VRAM_Buffer_Clear(lua_State* L) {
  VramBuffer_Clear(VramBuffer_At(lua_tointeger(L, 1)));
  return 0;
}
