// The growable array of the engine's own code: malloc'ed, and every growth reports failure
// by its result, so that a load running out of memory fails cleanly instead of throwing.
// And Immortal, the one holder of state that is never destroyed.
#pragma once
#include <cstdint>
#include <cstdlib>

// A growable array of trivially copyable values.
template <typename T>
struct Buffer {
  T* data = nullptr;
  int64_t size = 0;
  int64_t capacity = 0;

  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { std::free(data); }

  bool reserve(int64_t n) {
    if (n <= capacity) return true;
    int64_t c = capacity ? capacity : 16;
    while (c < n) c *= 2;
    T* p = static_cast<T*>(std::realloc(data, static_cast<size_t>(c) * sizeof(T)));
    if (!p) return false;
    data = p;
    capacity = c;
    return true;
  }
  bool push(const T& v) {
    if (size == capacity && !reserve(size + 1)) return false;
    data[size++] = v;
    return true;
  }
  void clear() { size = 0; }
  // Makes the buffer n long; the contents are not kept when it grows.
  bool resize(int64_t n) {
    if (n > capacity) {
      std::free(data);
      data = nullptr;
      size = capacity = 0;
      if (!reserve(n)) return false;
    }
    size = n;
    return true;
  }
  // Hands the storage over to the caller (to be released with free).
  T* release() {
    T* p = data;
    data = nullptr;
    size = capacity = 0;
    return p;
  }
  T& operator[](int64_t i) { return data[i]; }
  const T& operator[](int64_t i) const { return data[i]; }
};

// Holds a T that is never destroyed, the one idiom for state used until the process ends:
// a script may end the process (os.exit) from inside a call that is using the state, so a
// destructor run at exit would pull it from under that call; and storage kept in it stays
// reachable when leak checkers look at exit. Declare it static, at namespace scope or in
// the function that hands out `value`.
template <typename T>
union Immortal {
  T value;
  Immortal() : value() {}
  ~Immortal() {}
};
