// Whether an address is one of the records of a table: the one test that every handle
// check of a table-held kind makes before anything reads through the address.
#pragma once
#include <cstddef>
#include <cstdint>

// The index of the record that starts at `handle` among the `count` records of `stride`
// bytes from `base`, or -1: no table, an address before it, inside a record (not its
// first byte) or past the last one. Constant time; never reads through either address.
inline int64_t Record_Index(const void* handle, const void* base, size_t count, size_t stride) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(handle);
  const uintptr_t first = reinterpret_cast<uintptr_t>(base);
  if (!handle || !base || stride == 0 || at < first) return -1;
  const uintptr_t offset = at - first;
  if (offset % stride != 0 || offset / stride >= count) return -1;
  return static_cast<int64_t>(offset / stride);
}

// The record of type T at `handle` when it is one of the `count` records from `base`, or
// null (Record_Index).
template <typename T>
inline T* Record_At(const void* handle, T* base, size_t count) {
  return Record_Index(handle, base, count, sizeof(T)) >= 0 ? static_cast<T*>(const_cast<void*>(handle))
                                                           : nullptr;
}
