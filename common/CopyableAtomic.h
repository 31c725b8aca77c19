// An atomic value that can be copied: a copy reads the source once and
// starts with that value. For records that are copied whole on one thread
// while another thread may read or write single fields of the original.
#pragma once

#include <atomic>

template <typename T>
class CopyableAtomic {
 public:
  CopyableAtomic() = default;
  constexpr CopyableAtomic(T value) : mValue(value) {}  // NOLINT: converts like std::atomic
  CopyableAtomic(const CopyableAtomic& other) : mValue(other.load()) {}
  CopyableAtomic& operator=(const CopyableAtomic& other) {
    store(other.load());
    return *this;
  }
  CopyableAtomic& operator=(T value) {
    store(value);
    return *this;
  }

  [[nodiscard]] T load() const { return mValue.load(); }
  void store(T value) { mValue.store(value); }
  operator T() const { return load(); }  // NOLINT: reads like std::atomic

 private:
  std::atomic<T> mValue{};
};
