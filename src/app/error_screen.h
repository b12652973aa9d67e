// The error screen: the last script error (where, message and traceback, how many times)
// drawn over the game with the screen text, from when it happens until a quiet period
// without errors has passed. Off until a script turns it on; the game goes on either way.
#pragma once
#include <cstdint>

constexpr int64_t ERROR_SCREEN_QUIET_NS = 5'000'000'000;  // 5 s without a new error hides it
// Where the text starts and how wide it may run (pixels of the text screen).
constexpr float ERROR_SCREEN_LEFT = 8, ERROR_SCREEN_TOP = 8, ERROR_SCREEN_WIDTH = 624;
constexpr float ERROR_SCREEN_TITLE_SIZE = 16, ERROR_SCREEN_TEXT_SIZE = 14;
// Lines of message and traceback shown at most; the rest is left out.
constexpr int ERROR_SCREEN_MAX_LINES = 24;

// Turning it on shows errors that happen from then on; turning it off hides it at once.
void ErrorScreen_Enable(bool on);
bool ErrorScreen_Enabled();
// Once per frame before the text is drawn, with the frame's monotonic time: notes whether
// an error happened since the last frame and queues the screen's text while it shows.
// Returns whether it queued anything.
bool ErrorScreen_Queue(int64_t now_ns);
// Off, nothing noted (tests).
void ErrorScreen_Reset();
