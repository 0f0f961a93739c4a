// Windows: large arrays from the C library's heap; no memory is given back
// early and no pages are moved.
#include <cstdlib>
#include <new>

#include "big_memory.h"
#include "memory_limit.h"

namespace reljoin {

void* allocate_large(size_t bytes) {
  // A run that holds more than its budget gets no more memory.
  if (!within_budget()) throw std::bad_alloc();
  void* block = std::malloc(bytes);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void free_large(void* block, size_t) { std::free(block); }

// Freed blocks go back to the heap at once.
size_t pooled_large_bytes() { return 0; }

void* allocate_middle(size_t bytes) { return allocate_large(bytes); }

void free_middle(void* block, size_t bytes) { free_large(block, bytes); }

void release_consumed(const void*, const void*) {}

void PageMover::consume(const void* begin, const void* end) {
  (void)begin, (void)end;
}

size_t PageMover::fill(void* begin, void* end) {
  (void)begin, (void)end;
  return 0;
}

void PageMover::release() { held_.clear(); }

}  // namespace reljoin
