// Test helper for the host records: a record placed in marker-filled storage,
// so a test can check that a request wrote only the fields it owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace records_test {

// The byte that fills a record before a request.
constexpr uint8_t kMarker = 0xA5;

// A host record of type T at an odd address inside marker-filled storage.
template <typename T>
class Record {
 public:
  Record() : storage_(sizeof(T) + 1, kMarker) {}
  T* get() { return reinterpret_cast<T*>(storage_.data() + 1); }
  T* operator->() { return get(); }
  // True when every byte outside the given [offset, offset + size) ranges
  // still holds the marker.
  bool UntouchedExcept(std::vector<std::pair<size_t, size_t>> ranges) const {
    for (size_t i = 0; i < sizeof(T); ++i) {
      bool inside = false;
      for (auto [offset, size] : ranges) inside |= i >= offset && i < offset + size;
      if (!inside && storage_[1 + i] != kMarker) return false;
    }
    return storage_[0] == kMarker;
  }

 private:
  std::vector<uint8_t> storage_;
};

}  // namespace records_test
