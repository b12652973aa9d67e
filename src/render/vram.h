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
