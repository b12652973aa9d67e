// Ogg slot load and the stream callback on what it decoded: any file either fails to
// open (slot left empty) or plays, loops, rewinds and stops without reading or writing
// outside the decoder's buffers and the 256-byte output block.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "fuzz_file.h"

namespace {

constexpr unsigned long BLOCK_FRAMES = 64;
constexpr size_t BLOCK_BYTES = 256;

void run_callbacks(int calls, uint8_t* out) {
  for (int i = 0; i < calls; ++i) {
    FUZZ_CHECK(Audio_Stream_Callback(nullptr, out, BLOCK_FRAMES, nullptr, 0, &sound_bank_table) ==
               paContinue);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFile file(data, size);
  // No PortAudio library here: the grid works and no stream is opened.
  Audio_Setup(1, 2);
  SoundSlot* slot = Audio_Find_Slot(0, 0);
  FUZZ_CHECK(slot);
  uint8_t* out = static_cast<uint8_t*>(std::malloc(BLOCK_BYTES));
  // 1: loaded; -1: the file could not be opened (0 would mean the slot was loaded already).
  const int loaded = Audio_Load_Sound(file.path, slot, SOUND_PLAYING | SOUND_LOOP);
  FUZZ_CHECK(loaded == 1 || loaded == -1);
  if (loaded != 1) {
    FUZZ_CHECK(Audio_Slot_Flags(slot) == 0);
    // Whatever a script writes into an empty slot, it is never decoded.
    Audio_Slot_Set_Flags(slot, 0xFF);
    run_callbacks(2, out);
  } else {
    FUZZ_CHECK(Audio_Slot_Flags(slot) == (SOUND_LOADED | SOUND_PLAYING | SOUND_LOOP));
    run_callbacks(48, out);  // past the end of short files: loops
    Audio_Slot_Set_Flags(slot, SOUND_LOADED | SOUND_PLAYING | SOUND_REWIND);
    run_callbacks(48, out);  // from the start, then stops at the end
    Audio_Slot_Set_Flags(slot, SOUND_LOADED | SOUND_PLAYING | SOUND_MUTED);
    run_callbacks(2, out);
    // A second file into a slot the script marked as not loaded replaces the decoder.
    Audio_Slot_Set_Flags(slot, 0);
    if (Audio_Load_Sound(file.path, slot, SOUND_PLAYING) == 1) run_callbacks(2, out);
  }
  std::free(out);
  Audio_Setup(0, 0);  // releases the decoders
  return 0;
}
