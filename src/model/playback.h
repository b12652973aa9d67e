// Playback slots of model instances: binding animations and steering each slot.
#pragma once
#include <cstdint>

#include "model/model.h"

struct VramInstance;

// The instance record behind a script handle, or null when the handle is not one of the
// instance table's records.
VramInstance* Instance_From_Handle(void* handle);
// The slot at a script index, or null when the index is outside the instance's slots.
InstanceAnimation* Instance_Slot(VramInstance* instance, int64_t index);

// Gives the instance `count` fresh slots, releasing the old array (which must be one given
// out here, or null); 0 leaves none.
// Returns 1, or 0 with the slots unchanged when the memory could not be had.
int Instance_Animations_Set_Capacity(VramInstance* instance, uint32_t count);
// Frees every slot array ever given out (tests only: the instances that held them must be
// wiped too).
void Instance_Slots_Reset();
// Binds an animation entry to a slot, stopped at frame 0 with all flags clear.
void InstanceAnimation_Bind(InstanceAnimation* slot, Animation* animation, uint32_t anim_index, float speed);
// Jumps to a frame: shown from the next advance, with no blend.
void InstanceAnimation_Set_Frame(InstanceAnimation* slot, float frame);
// Sets or clears one flag bit, leaving the others.
void InstanceAnimation_Set_Flag(InstanceAnimation* slot, uint8_t flag, bool on);
