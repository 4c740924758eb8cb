#include "support/failing_allocator.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace failing_allocator {
namespace {

// Per thread, and in the program itself, so reaching them allocates nothing.
struct State {
  bool counting = false;
  int64_t left = -1;  // allocations still allowed; -1: fail none
  bool refused = false;
  int64_t allocations = 0;
  int64_t live = 0;
};
thread_local State state;

// True when this allocation is to fail; counts it otherwise.
bool Refuse() {
  State& s = state;
  if (!s.counting) return false;
  if (s.left == 0) {
    s.refused = true;
    return true;
  }
  if (s.left > 0) --s.left;
  ++s.allocations;
  ++s.live;
  return false;
}

void Freed(void* pointer) {
  if (pointer != nullptr && state.counting) --state.live;
}

}  // namespace

void Arm(int64_t allowed) {
  state = State{};
  state.left = allowed;
  state.counting = true;
}
bool Disarm() {
  state.left = -1;
  return state.refused;
}
void Count() { Arm(-1); }
int64_t Allocations() { return state.allocations; }
int64_t Live() { return state.live; }
void Stop() { state.counting = false; }

}  // namespace failing_allocator

using failing_allocator::Freed;
using failing_allocator::Refuse;

#if defined(__SANITIZE_ADDRESS__)

// AddressSanitizer keeps its own malloc; the plug-in's C++ allocations fail
// through operator new, which throws as the standard one does.
bool failing_allocator::FailsMalloc() { return false; }

namespace {
void* New(std::size_t size, std::size_t alignment = 0) {
  if (Refuse()) throw std::bad_alloc();
  void* p = alignment > alignof(std::max_align_t)
                ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                : std::malloc(size ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void Delete(void* p) {
  Freed(p);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return New(size); }
void* operator new[](std::size_t size) { return New(size); }
void* operator new(std::size_t size, std::align_val_t a) {
  return New(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return New(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return New(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return New(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { Delete(p); }
void operator delete[](void* p) noexcept { Delete(p); }
void operator delete(void* p, std::size_t) noexcept { Delete(p); }
void operator delete[](void* p, std::size_t) noexcept { Delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { Delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Delete(p); }

#else

// glibc's own entry points, which the replacements below pass on to.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

bool failing_allocator::FailsMalloc() { return true; }

extern "C" {

void* malloc(std::size_t size) {
  if (Refuse()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  if (Refuse()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
  if (pointer == nullptr) return malloc(size);
  if (size == 0) {
    Freed(pointer);
    return __libc_realloc(pointer, 0);
  }
  // A move to a larger block may need memory: it fails like an allocation,
  // leaving the old block as it was.
  if (Refuse()) {
    errno = ENOMEM;
    return nullptr;
  }
  Freed(pointer);
  return __libc_realloc(pointer, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  if (Refuse()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(std::size_t size) { return memalign(4096, size); }

void free(void* pointer) {
  Freed(pointer);
  __libc_free(pointer);
}

}  // extern "C"

#endif
