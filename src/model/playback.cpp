#include "model/playback.h"

#include <cstddef>
#include <cstdlib>

#include "render/vram.h"

VramInstance* Instance_From_Handle(void* handle) {
  const VramInstanceTable& table = vram_instance_table;
  if (!handle || !table.records) return nullptr;
  uintptr_t base = reinterpret_cast<uintptr_t>(table.records);
  uintptr_t at = reinterpret_cast<uintptr_t>(handle);
  if (at < base || (at - base) % sizeof(VramInstance) != 0 ||
      (at - base) / sizeof(VramInstance) >= table.count)
    return nullptr;
  return static_cast<VramInstance*>(handle);
}

InstanceAnimation* Instance_Slot(VramInstance* instance, int64_t index) {
  if (!instance || !instance->slots || index < 0 || index >= int64_t(instance->slot_count)) return nullptr;
  return &instance->slots[index];
}

// Every slot array carries links into one list: the instance table lives in memory of its
// own, so without the list nothing on the heap or in globals would lead to the arrays
// (leak checkers would report them), and a reset could not find them.
namespace {

struct SlotBlock {
  SlotBlock* prev;
  SlotBlock* next;
};
constexpr size_t SLOTS_AT = (sizeof(SlotBlock) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                            alignof(std::max_align_t);
SlotBlock* slot_blocks = nullptr;

SlotBlock* block_of(InstanceAnimation* slots) {
  return reinterpret_cast<SlotBlock*>(reinterpret_cast<uint8_t*>(slots) - SLOTS_AT);
}

InstanceAnimation* slots_alloc(uint32_t count) {
  if (uint64_t(count) * sizeof(InstanceAnimation) > SIZE_MAX - SLOTS_AT) return nullptr;
  SlotBlock* block =
      static_cast<SlotBlock*>(std::calloc(1, SLOTS_AT + size_t(count) * sizeof(InstanceAnimation)));
  if (!block) return nullptr;
  block->next = slot_blocks;
  if (slot_blocks) slot_blocks->prev = block;
  slot_blocks = block;
  return reinterpret_cast<InstanceAnimation*>(reinterpret_cast<uint8_t*>(block) + SLOTS_AT);
}

void slots_free(InstanceAnimation* slots) {
  if (!slots) return;
  SlotBlock* block = block_of(slots);
  if (block->prev)
    block->prev->next = block->next;
  else
    slot_blocks = block->next;
  if (block->next) block->next->prev = block->prev;
  std::free(block);
}

}  // namespace

int Instance_Animations_Set_Capacity(VramInstance* instance, uint32_t count) {
  // Counts beyond this are treated as a failed allocation: where the system overcommits,
  // a request for billions of slots would succeed, and every frame would then walk them.
  constexpr uint32_t MAX_SLOTS = 1u << 16;
  if (!instance || count > MAX_SLOTS) return 0;
  InstanceAnimation* slots = nullptr;
  if (count) {
    slots = slots_alloc(count);
    if (!slots) return 0;
  }
  // Nothing else points into a slot array, so the old one can go.
  slots_free(instance->slots);
  instance->slots = slots;
  instance->slot_count = count;
  return 1;
}

void Instance_Slots_Reset() {
  while (slot_blocks) {
    SlotBlock* next = slot_blocks->next;
    std::free(slot_blocks);
    slot_blocks = next;
  }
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
