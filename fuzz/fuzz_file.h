// The loaders read paths: each input becomes an in-memory file reachable by name, so
// the fuzzers exercise the same fopen/fread code the runtime runs and never touch disk.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

struct FuzzFile {
  int fd = -1;
  char path[64] = {};

  FuzzFile(const uint8_t* data, size_t size) {
    fd = memfd_create("stoat-fuzz", MFD_CLOEXEC);
    if (fd < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    size_t done = 0;
    while (done < size) {
      ssize_t n = write(fd, data + done, size - done);
      if (n <= 0) {
        std::perror("write");
        std::abort();
      }
      done += static_cast<size_t>(n);
    }
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  }
  ~FuzzFile() { close(fd); }
  FuzzFile(const FuzzFile&) = delete;
  FuzzFile& operator=(const FuzzFile&) = delete;
};

// A failed invariant is a finding: report it where libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (0)
