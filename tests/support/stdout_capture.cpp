#include "support/stdout_capture.h"

#include <unistd.h>

StdoutCapture::StdoutCapture() {
  std::fflush(stdout);
  saved_ = dup(1);
  file_ = std::tmpfile();
  dup2(fileno(file_), 1);
}

StdoutCapture::~StdoutCapture() { finish(); }

std::string StdoutCapture::finish() {
  if (!file_) return {};
  std::fflush(stdout);
  dup2(saved_, 1);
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
