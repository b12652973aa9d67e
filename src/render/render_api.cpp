// Script bindings of the renderer: VRAM tables, batches, textures and the camera.
#include <GL/gl.h>

#include <lua.hpp>

#include "io/report.h"
#include "render/camera.h"
#include "render/dds.h"
#include "render/vram.h"
#include "scene/entity.h"
#include "script/api.h"
#include "script/args.h"

// SetBufferTexture(buffer, path): a failed load leaves the buffer without a texture, and
// says so on stderr.
int api_SetBufferTexture(lua_State* L) {
  VramBuffer* buffer = VramBuffer_At(arg_integer(L, 1));
  if (!buffer) return 0;
  const char* path = arg_string(L, 2);
  Load_Report_Begin();
  const unsigned texture = DDS_Load(path, GL_NEAREST, GL_NEAREST);
  if (!texture) Load_Report_Failure("texture", path, "the buffer is drawn without texture (black)");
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
