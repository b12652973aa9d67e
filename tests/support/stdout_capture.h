// Captures what the process writes to standard output or standard error (file descriptor 1
// or 2), including writes from C code that bypass the C++ streams.
#pragma once
#include <cstdio>
#include <string>

class StreamCapture {
 public:
  explicit StreamCapture(int fd);
  ~StreamCapture();
  std::string finish();

 private:
  int fd_;
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

class StdoutCapture : public StreamCapture {
 public:
  StdoutCapture() : StreamCapture(1) {}
};

class StderrCapture : public StreamCapture {
 public:
  StderrCapture() : StreamCapture(2) {}
};
