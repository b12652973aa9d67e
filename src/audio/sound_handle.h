// The handle check of sound slots, apart from audio.h so that the argument readers of every
// binding need neither PortAudio's nor vorbisfile's headers.
#pragma once

struct SoundSlot;

// The slot behind a script handle: the address of a slot of the current table, or null.
// One record test per bank.
SoundSlot* SoundSlot_From_Handle(const void* handle);
