#include "LargeBlocks.h"

#include <sys/mman.h>

#include <cstdint>

namespace acquire {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t roundUp(size_t bytes, size_t to) {
  return (bytes + to - 1) / to * to;
}

} // namespace

void* allocateLarge(size_t bytes) {
  if (bytes < kLargeBlock) return ::operator new(bytes);
  // Mapped one huge page longer and cut to a huge page's boundary at both ends, so that the
  // block is whole huge pages and its own mapping from its first byte.
  const size_t length = roundUp(bytes, kHugePage);
  void* map = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) throw std::bad_alloc();
  const auto base = reinterpret_cast<uintptr_t>(map);
  const uintptr_t start = roundUp(base, kHugePage);
  if (start > base) ::munmap(map, start - base);
  const uintptr_t end = base + length + kHugePage;
  if (end > start + length) ::munmap(reinterpret_cast<void*>(start + length), end - start - length);
  // Only advice: without huge pages the block is as good, in small pages.
  ::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(start);
}

void freeLarge(void* block, size_t bytes) noexcept {
  if (!block) return;
  if (bytes < kLargeBlock) {
    ::operator delete(block);
    return;
  }
  ::munmap(block, roundUp(bytes, kHugePage));
}

LargeBytes largeBytes(size_t bytes) {
  return LargeBytes(static_cast<char*>(allocateLarge(bytes)), LargeBytesFree{bytes});
}

} // namespace acquire
