// Opening the files that loaders read: open non-blocking, check the kind, then read as usual.
#include "io/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/load_error.h"

namespace {

thread_local const char* kind_refused = nullptr;

const char* kind_name(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder, not a file";
  if (S_ISFIFO(mode)) return "is a named pipe, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  return "not a regular file";
}

// An open descriptor of a regular file in blocking mode, or -1 with the reason set.
// O_NONBLOCK makes open() of a pipe return at once; the kind is then read from the
// descriptor itself, so nothing can be swapped in between the check and the read.
int open_regular(const char* path, bool* wrong_kind) {
  *wrong_kind = false;
  kind_refused = nullptr;
  if (!path) {
    Load_Error_Set("no file name");
    errno = EINVAL;
    return -1;
  }
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    Load_Error_From_Errno();
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int code = errno;
    close(fd);
    errno = code;
    Load_Error_From_Errno();
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    kind_refused = kind_name(info.st_mode);
    Load_Error_Set("%s", kind_refused);
    *wrong_kind = true;
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int code = errno;
    close(fd);
    errno = code;
    Load_Error_From_Errno();
    return -1;
  }
  return fd;
}

}  // namespace

std::FILE* File_Open_Regular(const char* path) {
  bool wrong_kind;
  const int fd = open_regular(path, &wrong_kind);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "rb");
  if (!file) {
    const int code = errno;
    close(fd);
    errno = code;
    Load_Error_Set("out of memory");
  }
  return file;
}

int File_Check_Regular(const char* path) {
  bool wrong_kind;
  const int fd = open_regular(path, &wrong_kind);
  if (fd < 0) return wrong_kind ? 0 : -1;
  close(fd);
  return 1;
}

const char* File_Kind_Refused() { return kind_refused; }
