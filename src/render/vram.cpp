// The instance and buffer tables, filling batches with rest geometry, and drawing them.
#include "render/vram.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "base/frame_phases.h"
#include "base/record.h"
#include "gl/gl.h"
#include "model/playback.h"
#include "render/camera.h"
#include "render/skin_pool.h"

VramInstanceTable vram_instance_table;
VramBufferTable vram_buffer_table;

// Highest instance count ever set: the records a reset has to wipe.
static uint32_t instance_high_water = 0;

uint32_t VramInstances_Resize(int64_t count) {
  if (count < 0 || count > int64_t(VRAM_INSTANCE_MAX)) return 0;
  if (!vram_instance_table.records) {
    // Address space for the largest table, taken once: records never move, so instance
    // handles, entity links and buffer ranges survive any later resize. Pages are only
    // backed once touched.
    void* base = mmap(nullptr, size_t(VRAM_INSTANCE_MAX) * sizeof(VramInstance), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return 0;
    vram_instance_table.records = static_cast<VramInstance*>(base);
  }
  vram_instance_table.count = uint32_t(count);
  if (vram_instance_table.count > instance_high_water) instance_high_water = vram_instance_table.count;
  return vram_instance_table.count;
}

static void release_gl_objects(VramBuffer* buffer) {
  GLuint names[3] = {buffer->position_vbo, buffer->texcoord_vbo, buffer->index_ebo};
  for (GLuint name : names) {
    if (name) glDeleteBuffers(1, &name);
  }
  if (buffer->vao && gl_delete_vertex_arrays) gl_delete_vertex_arrays(1, &buffer->vao);
  // Deleted names are given out again by GL; keeping them would let a second clear
  // delete another buffer's objects.
  buffer->position_vbo = buffer->texcoord_vbo = buffer->index_ebo = buffer->vao = 0;
}

static void release_texture(VramBuffer* buffer) {
  if (buffer->texture) glDeleteTextures(1, &buffer->texture);
  buffer->texture = 0;
}

uint32_t VramBuffers_Resize(int64_t count) {
  if (count < 0 || count > int64_t(VRAM_BUFFER_MAX)) return 0;
  VramBufferTable& table = vram_buffer_table;
  uint32_t new_count = uint32_t(count);
  VramBuffer* records = table.records;
  if (new_count > table.count) {
    // Growth is the only step that can fail, and it fails before anything is touched.
    VramBuffer* grown =
        static_cast<VramBuffer*>(std::realloc(records, size_t(new_count) * sizeof(VramBuffer)));
    if (!grown) return 0;
    std::memset(static_cast<void*>(grown + table.count), 0,
                size_t(new_count - table.count) * sizeof(VramBuffer));
    records = grown;
  } else {
    // Records dropped by a shrink would otherwise hold their GL objects for good.
    for (uint32_t i = new_count; i < table.count; ++i) {
      release_gl_objects(&records[i]);
      release_texture(&records[i]);
    }
    if (new_count == 0) {
      std::free(records);
      records = nullptr;
    } else if (VramBuffer* shrunk =
                   static_cast<VramBuffer*>(std::realloc(records, size_t(new_count) * sizeof(VramBuffer)))) {
      records = shrunk;  // a failed shrink simply keeps the larger block
    }
  }
  for (uint32_t i = 0; i < new_count; ++i) {
    VramBuffer* buffer = &records[i];
    // Every buffer is hidden until filled again, so its objects and texture are of no
    // further use; releasing them here keeps a resize from leaking them.
    release_gl_objects(buffer);
    release_texture(buffer);
    buffer->position_total = buffer->texcoord_total = buffer->index_total = 0;
    buffer->flags = VRAM_BUFFER_EMPTY;
  }
  table.records = records;
  table.count = new_count;
  return new_count;
}

VramInstance* VramInstance_At(int64_t index) {
  if (!vram_instance_table.records || index < 0 || index >= int64_t(vram_instance_table.count))
    return nullptr;
  return &vram_instance_table.records[index];
}

VramBuffer* VramBuffer_At(int64_t index) {
  if (!vram_buffer_table.records || index < 0 || index >= int64_t(vram_buffer_table.count)) return nullptr;
  return &vram_buffer_table.records[index];
}

void VramInstance_Init(VramInstance* instance, Model* model) {
  if (!instance) return;
  mat4_identity(&instance->transform);
  instance->model = model;
  instance->slot_count = 0;
  instance->slots = nullptr;
}

// Position of a record in the instance table, or -1 when it is not one of its records.
static int64_t instance_index(const VramInstance* instance) {
  const VramInstanceTable& table = vram_instance_table;
  if (!instance || !table.records) return -1;
  uintptr_t base = reinterpret_cast<uintptr_t>(table.records);
  uintptr_t at = reinterpret_cast<uintptr_t>(instance);
  if (at < base || (at - base) % sizeof(VramInstance) != 0) return -1;
  uint64_t index = (at - base) / sizeof(VramInstance);
  return index < table.count ? int64_t(index) : -1;
}

VramInstance* Instance_From_Handle(const void* handle) {
  return Record_At(handle, vram_instance_table.records, vram_instance_table.count);
}

InstanceAnimation* Instance_Slot(VramInstance* instance, int64_t index) {
  if (!instance || !instance->slots || index < 0 || index >= int64_t(instance->slot_count)) return nullptr;
  return &instance->slots[index];
}

int Instance_Animations_Set_Capacity(VramInstance* instance, uint32_t count) {
  if (!instance) return 0;
  return AnimationSlots_Set_Capacity(&instance->slots, &instance->slot_count, count);
}

// Copies `bytes` of each instance's array into the mapped store; a failed map writes nothing.
template <typename Source>
static void upload_stream(GLenum target, GLuint name, uint32_t total, GLenum usage, VramInstance* first,
                          VramInstance* last, Source source) {
  glBindBuffer(target, name);
  glBufferData(target, GLsizeiptr(total), nullptr, usage);
  if (total == 0) return;
  uint8_t* out = static_cast<uint8_t*>(gl_map_buffer(target, GL_WRITE_ONLY));
  if (!out) return;
  for (VramInstance* instance = first; instance <= last; ++instance) {
    const void* data = nullptr;
    size_t bytes = source(instance->model, &data);
    if (bytes && data) std::memcpy(out, data, bytes);
    out += bytes;
  }
  gl_unmap_buffer(target);
}

int VramBuffer_Fill(VramBuffer* buffer, VramInstance* first, VramInstance* last, uint8_t flags) {
  if (!buffer || !gl_gen_vertex_arrays || !gl_bind_vertex_array || !gl_map_buffer || !gl_unmap_buffer)
    return 0;
  int64_t first_index = instance_index(first), last_index = instance_index(last);
  if (first_index < 0 || last_index < 0 || first_index > last_index) return 0;
  uint64_t positions = 0, texcoords = 0, indices = 0;
  for (VramInstance* instance = first; instance <= last; ++instance) {
    const Model* model = instance->model;
    if (!model) return 0;
    // A record that announces data it does not have cannot be uploaded.
    if ((model->vertex_count && !model->positions) || (model->texcoord_bytes && !model->texcoords) ||
        (model->index_count && !model->indices))
      return 0;
    positions += uint64_t(model->vertex_count) * 12;
    texcoords += model->texcoord_bytes;
    indices += model->index_count;
  }
  if (positions > UINT32_MAX || texcoords > UINT32_MAX || indices > UINT32_MAX / 4) return 0;

  // A refill without a clear would otherwise lose the earlier objects for good.
  release_gl_objects(buffer);
  buffer->flags = flags;
  buffer->first_instance = first;
  buffer->last_instance = last;
  buffer->position_total = uint32_t(positions);
  buffer->texcoord_total = uint32_t(texcoords);
  buffer->index_total = uint32_t(indices);
  buffer->usage = (flags & VRAM_BUFFER_STATIC) ? GL_STATIC_DRAW : GL_DYNAMIC_DRAW;
  glGenBuffers(1, &buffer->position_vbo);
  glGenBuffers(1, &buffer->texcoord_vbo);
  glGenBuffers(1, &buffer->index_ebo);

  upload_stream(GL_ARRAY_BUFFER, buffer->position_vbo, buffer->position_total, buffer->usage, first, last,
                [](const Model* model, const void** data) {
                  *data = model->positions;
                  return size_t(model->vertex_count) * 12;  // the spare bytes after the array stay behind
                });
  upload_stream(GL_ARRAY_BUFFER, buffer->texcoord_vbo, buffer->texcoord_total, buffer->usage, first, last,
                [](const Model* model, const void** data) {
                  *data = model->texcoords;
                  return size_t(model->texcoord_bytes);
                });
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  gl_gen_vertex_arrays(1, &buffer->vao);
  gl_bind_vertex_array(buffer->vao);
  glBindBuffer(GL_ARRAY_BUFFER, buffer->position_vbo);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
  glEnableVertexAttribArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, buffer->texcoord_vbo);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
  glEnableVertexAttribArray(1);

  // Bound while the vertex array is, so the array records it.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer->index_ebo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(buffer->index_total) * 4, nullptr, buffer->usage);
  uint32_t* out = buffer->index_total
                      ? static_cast<uint32_t*>(gl_map_buffer(GL_ELEMENT_ARRAY_BUFFER, GL_WRITE_ONLY))
                      : nullptr;
  if (out) {
    uint32_t base = 0;
    for (VramInstance* instance = first; instance <= last; ++instance) {
      const Model* model = instance->model;
      for (uint32_t i = 0; i < model->index_count; ++i) {
        uint32_t index = model->indices[i];
        // An index past its model's vertices would send the GPU outside the streams;
        // it becomes the instance's first vertex (a degenerate triangle) instead.
        *out++ = base + (index < model->vertex_count ? index : 0);
      }
      base += model->vertex_count;
    }
    gl_unmap_buffer(GL_ELEMENT_ARRAY_BUFFER);
  }
  gl_bind_vertex_array(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return 1;
}

void VramBuffer_Clear(VramBuffer* buffer) {
  if (!buffer) return;
  buffer->position_total = buffer->texcoord_total = buffer->index_total = 0;
  buffer->flags |= VRAM_BUFFER_EMPTY;
  release_gl_objects(buffer);
}

void VramBuffer_Set_Texture(VramBuffer* buffer, unsigned texture) {
  if (!buffer) return;
  if (buffer->texture && buffer->texture != texture) glDeleteTextures(1, &buffer->texture);
  buffer->texture = texture;
}

void VramBuffers_Draw() {
  if (!gl_bind_vertex_array) return;
  glActiveTexture(GL_TEXTURE0);
  for (uint32_t i = 0; i < vram_buffer_table.count; ++i) {
    const VramBuffer& buffer = vram_buffer_table.records[i];
    if (buffer.flags & VRAM_BUFFER_EMPTY) continue;
    // Without its element buffer the draw would read indices from client memory.
    if (!buffer.vao || !buffer.index_ebo) continue;
    glBindTexture(GL_TEXTURE_2D, buffer.texture);
    gl_bind_vertex_array(buffer.vao);
    glDrawElements(GL_TRIANGLES, GLsizei(buffer.index_total), GL_UNSIGNED_INT, nullptr);
  }
}

void Render_Draw_Frame(unsigned program, int matrix_location) {
  glUseProgram(program);
  glUniformMatrix4fv(matrix_location, 1, GL_FALSE, ViewProjectionMatrix.m);
  VramBuffers_Draw();
}

void Render_Reset() {
  SkinPool_Stop();
  VramBuffers_Resize(0);
  if (vram_instance_table.records)
    std::memset(static_cast<void*>(vram_instance_table.records), 0,
                size_t(instance_high_water) * sizeof(VramInstance));
  instance_high_water = 0;
  vram_instance_table.count = 0;
  Camera_Reset();
}

void VramBuffers_Update(float time_scale) {
  for (uint32_t b = 0; b < vram_buffer_table.count; ++b) {
    VramBuffer& buffer = vram_buffer_table.records[b];
    if (buffer.flags & (VRAM_BUFFER_STATIC | VRAM_BUFFER_EMPTY)) continue;
    if (!buffer.first_instance || !buffer.last_instance || buffer.first_instance > buffer.last_instance)
      continue;
    FramePhaseScope phase(FRAME_PHASE_ANIMATION);
    for (VramInstance* instance = buffer.first_instance; instance <= buffer.last_instance; ++instance) {
      if (!instance->slots) continue;
      for (uint32_t s = 0; s < instance->slot_count; ++s)
        InstanceAnimation_Advance(&instance->slots[s], time_scale);
    }
    phase.next(FRAME_PHASE_SKINNING);
    if (!buffer.position_vbo || !gl_map_buffer || !gl_unmap_buffer) continue;
    glBindBuffer(GL_ARRAY_BUFFER, buffer.position_vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(buffer.position_total), nullptr, buffer.usage);
    // GL_WRITE_ONLY is GL_WRITE_ONLY_OES (0x88B9).
    void* mapping = buffer.position_total ? gl_map_buffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY) : nullptr;
    if (mapping) {
      // The workers write disjoint ranges of the mapping; map and unmap stay here, on the
      // thread that owns the context.
      uint32_t written =
          SkinPool_Skin(buffer.first_instance, buffer.last_instance, mapping, buffer.position_total);
      // Instances whose models were emptied by a delete leave part of the stream unwritten;
      // zeros keep the stale indices on degenerate triangles at the origin.
      if (written < buffer.position_total)
        std::memset(static_cast<uint8_t*>(mapping) + written, 0, buffer.position_total - written);
      gl_unmap_buffer(GL_ARRAY_BUFFER);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
}
