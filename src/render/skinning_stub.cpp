// Placeholder until the skinning pass lands.
#include "render/vram.h"

void VramBuffers_Update(float) {}
