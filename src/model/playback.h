// Playback slots of model instances: the slot arrays, binding animations, steering and
// advancing each slot. Instances themselves belong to the renderer (render/vram.h).
#pragma once
#include <cstdint>

#include "model/model.h"

// Gives a slot array and its count `count` fresh slots, releasing the old array (which
// must be one given out here, or null); 0 leaves none.
// Returns 1, or 0 with the slots unchanged when the memory could not be had.
int AnimationSlots_Set_Capacity(InstanceAnimation** slots, uint32_t* slot_count, uint32_t count);
// Frees every slot array ever given out (tests only: the instances that held them must be
// wiped too).
void Instance_Slots_Reset();
// Binds an animation entry to a slot, stopped at frame 0 with all flags clear.
void InstanceAnimation_Bind(InstanceAnimation* slot, Animation* animation, uint32_t anim_index, float speed);
// Jumps to a frame: shown from the next advance, with no blend.
void InstanceAnimation_Set_Frame(InstanceAnimation* slot, float frame);
// Sets or clears one flag bit, leaving the others.
void InstanceAnimation_Set_Flag(InstanceAnimation* slot, uint8_t flag, bool on);
// Moves a slot's frame position by one tick and selects its two pose groups. A slot
// whose animation data cannot be played (entry or frames outside the set, no frames, no
// poses) gets null pose groups, so skinning leaves it out.
void InstanceAnimation_Advance(InstanceAnimation* slot, float time_scale);
