// Screenshots: the picture of a frame, read back at the end of that frame and written as
// a PNG with stb_image_write.
#pragma once
#include <cstddef>

// Asks for a PNG of the picture drawn in the current frame. The file is created (emptied)
// now, so a path that cannot be written fails at once: false, with the reason in `reason`.
bool Screenshot_Request(const char* path, char* reason, size_t reason_size);
// Writes every pending request from the current read buffer (the back buffer, before the
// swap) over the whole viewport, then forgets them. A write that fails says so on stderr.
void Screenshots_Write();
size_t Screenshots_Pending();
// Closes pending requests without writing them (tests).
void Screenshots_Reset();
