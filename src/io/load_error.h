// Why the last file load on this thread was refused: one short text that a loader sets
// where it gives up, for the messages and tools that name the file and the reason.
#pragma once
#include <cerrno>
#include <cstdarg>
#include <cstdio>

struct LoadError {
  char reason[200];
};
inline thread_local LoadError load_error = {{0}};

__attribute__((format(printf, 1, 2))) inline void Load_Error_Set(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(load_error.reason, sizeof load_error.reason, format, args);
  va_end(args);
}

// What an errno value means to the developer, for every message that names a file: the one
// table of reasons ("no such file", "is a folder, not a file", ...), strerror beyond it.
const char* Errno_Reason(int code);

// The reason an open or read just failed, from errno.
inline void Load_Error_From_Errno() { Load_Error_Set("%s", Errno_Reason(errno)); }

inline void Load_Error_Clear() { load_error.reason[0] = 0; }

// The text of the last refusal; never null.
inline const char* Load_Error_Reason() { return load_error.reason[0] ? load_error.reason : "unknown reason"; }
