#include "model/playback.h"

#include <cstdlib>

#include "render/vram.h"

VramInstance* Instance_From_Handle(void* handle) {
  const VramInstanceTable& table = vram_instance_table;
  if (!handle || !table.records) return nullptr;
  uintptr_t base = reinterpret_cast<uintptr_t>(table.records);
  uintptr_t at = reinterpret_cast<uintptr_t>(handle);
  if (at < base || (at - base) % sizeof(VramInstance) != 0 || (at - base) / sizeof(VramInstance) >= table.count)
    return nullptr;
  return static_cast<VramInstance*>(handle);
}

InstanceAnimation* Instance_Slot(VramInstance* instance, int64_t index) {
  if (!instance || !instance->slots || index < 0 || index >= int64_t(instance->slot_count)) return nullptr;
  return &instance->slots[index];
}

int Instance_Animations_Set_Capacity(VramInstance* instance, uint32_t count) {
  if (!instance) return 0;
  InstanceAnimation* slots = nullptr;
  if (count) {
    slots = static_cast<InstanceAnimation*>(std::calloc(count, sizeof(InstanceAnimation)));
    if (!slots) return 0;
  }
  // Nothing else points into a slot array, so the old one can go.
  std::free(instance->slots);
  instance->slots = slots;
  instance->slot_count = count;
  return 1;
}

void InstanceAnimation_Bind(InstanceAnimation* slot, Animation* animation, uint32_t anim_index, float speed) {
  if (!slot) return;
  slot->flags = 0;
  slot->animation = animation;
  slot->anim_index = anim_index;
  slot->frame = 0.0f;
  slot->next_frame = 0.0f;
  slot->speed = speed;
  slot->frame_poses = nullptr;
  slot->next_frame_poses = nullptr;
}

void InstanceAnimation_Set_Frame(InstanceAnimation* slot, float frame) {
  if (!slot) return;
  slot->frame = frame;
  slot->next_frame = frame;
  slot->blend = 0.0f;
}

void InstanceAnimation_Set_Flag(InstanceAnimation* slot, uint8_t flag, bool on) {
  if (!slot) return;
  slot->flags = on ? uint8_t(slot->flags | flag) : uint8_t(slot->flags & ~flag);
}
