// Animation playback of instance slots: the slot arrays, binding, steering and advancing.
#include "model/playback.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>

// Every slot array carries links into one list: the instance table lives in memory of its
// own, so without the list nothing on the heap or in globals would lead to the arrays
// (leak checkers would report them), and a reset could not find them.
namespace {

// Float to int32 the way the hardware truncates: out of range or NaN gives INT32_MIN.
int32_t truncate_to_i32(float f) {
  if (!(f > -2147483904.0f && f < 2147483648.0f)) return INT32_MIN;
  return int32_t(f);
}

bool slot_playable(const InstanceAnimation* slot) {
  const Animation* a = slot->animation;
  if (!a->anims || slot->anim_index >= a->anim_count || a->pose_count == 0 || !a->frames) return false;
  const IqmAnim& entry = a->anims[slot->anim_index];
  return entry.num_frames > 0 && uint64_t(entry.first_frame) + entry.num_frames <= a->frame_count;
}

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

int AnimationSlots_Set_Capacity(InstanceAnimation** slots, uint32_t* slot_count, uint32_t count) {
  // Counts beyond this are treated as a failed allocation: where the system overcommits,
  // a request for billions of slots would succeed, and every frame would then walk them.
  constexpr uint32_t MAX_SLOTS = 1u << 16;
  if (!slots || !slot_count || count > MAX_SLOTS) return 0;
  InstanceAnimation* fresh = nullptr;
  if (count) {
    fresh = slots_alloc(count);
    if (!fresh) return 0;
  }
  // Nothing else points into a slot array, so the old one can go.
  slots_free(*slots);
  *slots = fresh;
  *slot_count = count;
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

void InstanceAnimation_Advance(InstanceAnimation* slot, float time_scale) {
  if (!slot || !slot->animation) return;
  if (!slot_playable(slot)) {
    slot->frame_poses = slot->next_frame_poses = nullptr;
    return;
  }
  const Animation* animation = slot->animation;
  const IqmAnim& entry = animation->anims[slot->anim_index];
  const uint32_t count = entry.num_frames;
  const uint32_t last = count - 1;

  slot->frame = slot->next_frame;
  uint32_t cur = uint32_t(truncate_to_i32(slot->frame));
  if (cur > last) cur = last;
  const uint32_t nxt = cur == last ? 0 : cur + 1;

  float step = 0.0f;
  if (slot->flags & ANIM_PLAY) {
    const float direction = (slot->flags & ANIM_REVERSE) ? -1.0f : 1.0f;
    step = entry.framerate / ANIMATION_TICK_RATE * time_scale * direction * slot->speed;
  }
  float next = slot->frame + step;
  slot->blend = slot->frame - std::trunc(slot->frame);

  const float fcount = float(count);
  if (slot->flags & ANIM_LOOP) {
    const bool past_end = next >= fcount;
    const bool past_start = (slot->flags & ANIM_REVERSE) && next <= 0.0f;
    if (past_end || past_start) {
      if (past_start) next += fcount;
      if (past_end) next -= fcount;
      if (next >= fcount) next = 0.0f;
    }
  } else {
    if (next >= fcount - 1.0f) next = fcount - 1.0f;
    if (next <= 0.0f) next = 0.0f;
  }
  slot->next_frame = next;
  slot->frame_poses = animation->frames + (size_t(entry.first_frame) + cur) * animation->pose_count;
  slot->next_frame_poses = animation->frames + (size_t(entry.first_frame) + nxt) * animation->pose_count;
}
