// Captures what the process writes to standard output (file descriptor 1), including
// writes from C code that bypass the C++ streams.
#pragma once
#include <cstdio>
#include <string>

class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  std::string finish();

 private:
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};
