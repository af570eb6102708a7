#pragma once
// Memory for a frame's large blocks (the file's bytes while it is read, the 16-bit codes while
// it is shown): each a mapping of its own, given back whole when freed, and asked for in huge
// pages where the system grants them on request.
//
// Why: a block from malloc outlives its use (glibc keeps freed megabytes at the top of a
// thread's arena, where malloc_trim does not reach), and a fresh mapping of small pages costs
// one page fault per 4 kB: on a virtual machine some 20 microseconds each, over 100 ms for the
// two blocks of a 2048 x 2048 frame. In 2 MB pages a frame's block takes four faults.
//
// A block below kLargeBlock comes from operator new as any other. Plain functions and a
// stateless allocator; any thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace acquire {

inline constexpr size_t kLargeBlock = size_t{1} << 20;

// bytes of memory (throws std::bad_alloc when there is none); freed by freeLarge with the same
// size.
void* allocateLarge(size_t bytes);
void freeLarge(void* block, size_t bytes) noexcept;

template <typename T> struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <typename U> LargeAllocator(const LargeAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(allocateLarge(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { freeLarge(p, n * sizeof(T)); }
  template <typename U> bool operator==(const LargeAllocator<U>&) const noexcept { return true; }
};

// A frame's 16-bit codes (FitsImage.h, FrameDisplay.h).
using Codes = std::vector<uint16_t, LargeAllocator<uint16_t>>;

// A block of bytes that frees itself.
struct LargeBytesFree {
  size_t bytes = 0;
  void operator()(char* p) const noexcept { freeLarge(p, bytes); }
};
using LargeBytes = std::unique_ptr<char[], LargeBytesFree>;
// bytes of uninitialised memory.
LargeBytes largeBytes(size_t bytes);

} // namespace acquire
