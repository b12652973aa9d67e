// The one channel for the developer's lines on stderr: each distinct text once per run,
// a bounded number of them, and the load-failure lines built on it.
#pragma once
#include <cstddef>

// After this many different texts one line says that more are suppressed, and nothing more
// is printed or kept: a script looping over bad input grows neither stderr nor memory.
inline constexpr size_t REPORT_MAX_TEXTS = 1024;

// Prints `text` and a newline on stderr unless the same text was printed before; true when
// it was printed now. The lines begin "stoat: " and say what to do. Takes a lock: never
// called from the audio callback.
bool Report_Once(const char* text);
// The same for a printf-formatted text.
__attribute__((format(printf, 1, 2))) bool Report_Oncef(const char* format, ...);
// Forgets every text said and the suppression (a fresh run, for tests).
void Report_Reset();

// Clears the reason of the last refused load, before a loader runs.
void Load_Report_Begin();
// "stoat: cannot load the <what> <path>: <reason>[; <consequence>]" for the load that just
// failed, with the loader's reason (Load_Error_Reason); a null path is a path that was not
// a string.
void Load_Report_Failure(const char* what, const char* path, const char* consequence = nullptr);
