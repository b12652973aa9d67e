// The reasons for errno values that the messages naming a file give.
#include "io/load_error.h"

#include <cstring>

const char* Errno_Reason(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return "no such file";
    case EISDIR:
      return "is a folder, not a file";
    case EACCES:
    case EPERM:
      return "no permission";
    case EMFILE:
    case ENFILE:
      return "too many files open at once";
    case ENOSPC:
      return "the disk is full";
    case EROFS:
      return "the file system is read-only";
    default:
      return std::strerror(code);
  }
}
