// A fixed-size single-producer, single-consumer queue: one thread pushes, one pops, and
// neither ever waits, locks or allocates. Used between the main thread and the audio
// callback.
#pragma once
#include <atomic>
#include <cstddef>

template <typename T, size_t CAPACITY>
class SpscQueue {
  static_assert((CAPACITY & (CAPACITY - 1)) == 0, "the capacity is a power of two");

 public:
  // Producer only. False when the queue is full (the item is not taken).
  bool push(const T& item) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == CAPACITY) return false;
    items_[tail & (CAPACITY - 1)] = item;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }
  // Consumer only. False when the queue is empty.
  bool pop(T* item) {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return false;
    *item = items_[head & (CAPACITY - 1)];
    head_.store(head + 1, std::memory_order_release);
    return true;
  }
  // Only while neither side runs (tests, and a closed stream).
  void clear() {
    head_.store(0, std::memory_order_relaxed);
    tail_.store(0, std::memory_order_relaxed);
  }

 private:
  T items_[CAPACITY] = {};
  alignas(64) std::atomic<size_t> head_{0};
  alignas(64) std::atomic<size_t> tail_{0};
};
