// Redirecting a standard stream into a temporary file and reading it back.
#include "support/stdout_capture.h"

#include <unistd.h>

static void flush_stream(int fd) { std::fflush(fd == 2 ? stderr : stdout); }

StreamCapture::StreamCapture(int fd) : fd_(fd) {
  // Text still buffered in stdio belongs to the old target and would otherwise land in the
  // capture.
  flush_stream(fd_);
  saved_ = dup(fd_);
  file_ = std::tmpfile();
  dup2(fileno(file_), fd_);
}

StreamCapture::~StreamCapture() { finish(); }

std::string StreamCapture::finish() {
  // The destructor calls this again after an explicit finish; that second call changes no
  // descriptor and returns an empty string.
  if (!file_) return {};
  flush_stream(fd_);
  dup2(saved_, fd_);
  close(saved_);
  std::string text;
  std::rewind(file_);
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file_)) > 0) text.append(chunk, got);
  std::fclose(file_);
  file_ = nullptr;
  return text;
}
