// Placed model instances and the GPU batches that draw ranges of them.
#pragma once
#include <cstdint>

#include "math/vmath.h"
#include "model/model.h"

struct VramInstance {
  Mat4 transform;
  Model* model;
  uint32_t slot_count;
  InstanceAnimation* slots;
};

enum : uint8_t {
  VRAM_BUFFER_STATIC = 0x01,
  VRAM_BUFFER_EMPTY = 0x80,
};

struct VramBuffer {
  uint8_t flags;
  VramInstance* first_instance;
  VramInstance* last_instance;
  uint32_t usage;
  uint32_t position_total;
  uint32_t texcoord_total;
  uint32_t index_total;
  uint32_t position_vbo;
  uint32_t texcoord_vbo;
  uint32_t vao;
  uint32_t index_ebo;
  uint32_t texture;
};

// Per-frame passes called by the frame loop.
void VramBuffers_Update(float time_scale);
void VramBuffers_Draw();
// One frame's drawing after the clear: the program with the camera's view-projection in
// its matrix uniform, then every visible batch.
void Render_Draw_Frame(unsigned program, int matrix_location);

// Instance records never move once created (handles and entity links survive a resize);
// buffer records may move and are reached by index only.
struct VramInstanceTable {
  VramInstance* records;
  uint32_t count;
};
struct VramBufferTable {
  VramBuffer* records;
  uint32_t count;
};
extern VramInstanceTable vram_instance_table;
extern VramBufferTable vram_buffer_table;

// Table limits: counts above them (or negative) are refused and keep the table as it was.
// The instance table reserves address space for its maximum once, so its records stay put.
constexpr uint32_t VRAM_INSTANCE_MAX = 1u << 20;
constexpr uint32_t VRAM_BUFFER_MAX = 1u << 20;

// Set the table sizes. Both return the new count, or 0 when the count was refused or the
// memory could not be had (the previous table is then kept). Instance records keep their
// content, including records dropped by a shrink and brought back by a later growth.
// Buffer records may move; every buffer, old and new, comes back empty with texture 0,
// and the GL objects and textures of the old records are released.
uint32_t VramInstances_Resize(int64_t count);
uint32_t VramBuffers_Resize(int64_t count);

// The record at a script index, or null when the index is outside its table.
VramInstance* VramInstance_At(int64_t index);
VramBuffer* VramBuffer_At(int64_t index);

void VramInstance_Init(VramInstance* instance, Model* model);
// The instance record behind a script handle, or null when the handle is not one of the
// instance table's records.
VramInstance* Instance_From_Handle(const void* handle);
// The slot at a script index, or null when the index is outside the instance's slots.
InstanceAnimation* Instance_Slot(VramInstance* instance, int64_t index);
// Gives the instance `count` fresh playback slots (AnimationSlots_Set_Capacity on its
// slot array); 0 leaves none. Returns 1, or 0 with the slots unchanged.
int Instance_Animations_Set_Capacity(VramInstance* instance, uint32_t count);
// Uploads the rest geometry of the instances first..last (inclusive, table records) into
// new GL objects, releasing those of an earlier fill. Returns 1, or 0 without touching
// the buffer when the range is not inside the table, runs backwards, holds an instance
// without a model, or is too large for the 32-bit totals.
int VramBuffer_Fill(VramBuffer* buffer, VramInstance* first, VramInstance* last, uint8_t flags);
// Hides the buffer and releases its GL objects; the range and the texture stay.
void VramBuffer_Clear(VramBuffer* buffer);
// Gives the buffer a texture (0 for none), deleting the one it replaces.
void VramBuffer_Set_Texture(VramBuffer* buffer, unsigned texture);

// Both tables emptied (GL objects released), camera zeroed: a clean renderer for tests.
void Render_Reset();
