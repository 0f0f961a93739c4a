// POSIX: large blocks mapped with mmap, aligned for huge pages and kept in
// a pool for reuse; memory given back with madvise, and pages moved with
// mremap.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "big_memory.h"
#include "memory_limit.h"
#include "sanitizer.h"

#if RELJOIN_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace reljoin {

namespace {

size_t round_to_huge_page(size_t bytes) {
  return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

// Under AddressSanitizer free memory may not be touched, and memory handed
// out again holds no zeros that code could come to rely on.
void poison(void* block, size_t bytes) {
#if RELJOIN_ASAN
  ASAN_POISON_MEMORY_REGION(block, bytes);
#else
  (void)block, (void)bytes;
#endif
}
void unpoison(void* block, size_t bytes) {
#if RELJOIN_ASAN
  ASAN_UNPOISON_MEMORY_REGION(block, bytes);
  std::memset(block, 0xa5, bytes);
#else
  (void)block, (void)bytes;
#endif
}

// The whole huge pages of [begin, end), as [first, last) (empty when there
// are none).
std::pair<uintptr_t, uintptr_t> whole_pages(const void* begin,
                                            const void* end) {
  const uintptr_t first =
      (reinterpret_cast<uintptr_t>(begin) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = reinterpret_cast<uintptr_t>(end) & ~(kHugePage - 1);
  return {first, std::max(first, last)};
}

// whole_pages() of [begin, end), a part of an array that is not read again;
// the part is poisoned under AddressSanitizer.
std::pair<uintptr_t, uintptr_t> consumed_pages(const void* begin,
                                               const void* end) {
  poison(const_cast<void*>(begin),
         static_cast<size_t>(static_cast<const char*>(end) -
                             static_cast<const char*>(begin)));
  return whole_pages(begin, end);
}

// A fresh mapping has each of its pages faulted in and zeroed by the system
// on first touch, which costs more than a pass over the memory. So freed
// blocks stay mapped and are handed out again, whole or in part. A request
// that no free range can serve first returns every free range to the
// system: the process never maps more than it would without reuse.
class BlockPool {
 public:
  // A free range of `bytes` bytes (a multiple of kHugePage), or null.
  void* take(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto best = free_.end();
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if (it->second >= bytes &&
          (best == free_.end() || it->second < best->second)) {
        best = it;
      }
    }
    if (best == free_.end()) return nullptr;
    const uintptr_t start = best->first;
    const size_t rest = best->second - bytes;
    free_.erase(best);
    if (rest > 0) free_.emplace(start + bytes, rest);
    void* block = reinterpret_cast<void*>(start);
    unpoison(block, bytes);
    return block;
  }

  void give(void* block, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    poison(block, bytes);
    uintptr_t start = reinterpret_cast<uintptr_t>(block);
    // Merge with the free ranges just after and just before.
    auto next = free_.lower_bound(start);
    if (next != free_.end() && next->first == start + bytes) {
      bytes += next->second;
      next = free_.erase(next);
    }
    if (next != free_.begin()) {
      auto previous = std::prev(next);
      if (previous->first + previous->second == start) {
        start = previous->first;
        bytes += previous->second;
        free_.erase(previous);
      }
    }
    free_.emplace(start, bytes);
  }

  size_t bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t total = 0;
    for (const auto& [start, bytes] : free_) total += bytes;
    return total;
  }

  void release_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [start, bytes] : free_) {
      void* block = reinterpret_cast<void*>(start);
      unpoison(block, bytes);
      munmap(block, bytes);
    }
    free_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<uintptr_t, size_t> free_;  // start -> length; never adjacent
};

BlockPool& pool() {
  static BlockPool* const instance = new BlockPool;  // outlives every array
  return *instance;
}

// Middling arrays, cut one after the other from the block under way; each
// shared block counts the arrays cut from it that are still in use. The
// block under way starts over when all of its arrays are freed (a growing
// array frees the one before), any other goes back to the pool then.
class SharedBlocks {
 public:
  void* take(size_t bytes) {
    const size_t cut = (bytes + kAlign - 1) & ~(kAlign - 1);
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_ == 0 || kHugePage - used_ < cut) {
      const uintptr_t block =
          reinterpret_cast<uintptr_t>(allocate_large(kHugePage));
      // Only the parts cut from it may be touched.
      poison(reinterpret_cast<void*>(block), kHugePage);
      // A block counts itself while it is under way.
      live_[block] = 1;
      leave_current();
      current_ = block;
      used_ = 0;
    }
    void* part = reinterpret_cast<void*>(current_ + used_);
    used_ += cut;
    ++live_[current_];
    return part;
  }

  void give(void* part, size_t bytes) {
    const uintptr_t block =
        reinterpret_cast<uintptr_t>(part) & ~(kHugePage - 1);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = live_.find(block);
    if (--it->second > 1 || (it->second == 1 && block != current_)) {
      poison(part, bytes);
      return;
    }
    if (block == current_) {
      // Only the block's own count is left: all of it is free again.
      poison(reinterpret_cast<void*>(block), kHugePage);
      used_ = 0;
      return;
    }
    live_.erase(it);
    free_large(reinterpret_cast<void*>(block), kHugePage);
  }

 private:
  static constexpr size_t kAlign = 64;

  // The block under way is left for a fresh one: it goes back once its
  // last array is freed, or now if it has none.
  void leave_current() {
    if (current_ == 0) return;
    const auto it = live_.find(current_);
    if (--it->second == 0) {
      live_.erase(it);
      free_large(reinterpret_cast<void*>(current_), kHugePage);
    }
    current_ = 0;
  }

  std::mutex mutex_;
  uintptr_t current_ = 0;             // the block under way, or 0
  size_t used_ = 0;                   // its bytes cut so far
  std::map<uintptr_t, size_t> live_;  // block -> arrays in use (+1 if current)
};

SharedBlocks& shared_blocks() {
  static SharedBlocks* const instance = new SharedBlocks;
  return *instance;
}

}  // namespace

// Large blocks are mapped directly and aligned to 2 MiB, so that huge pages
// can back them; freed ones are kept for reuse (BlockPool).
void* allocate_large(size_t bytes) {
  const size_t rounded = round_to_huge_page(bytes);
  if (void* block = pool().take(rounded)) return block;
  pool().release_all();
  // A run that holds more than its budget gets no more memory. The block
  // itself counts only once it is touched: large arrays are set aside
  // whole and written in part, or filled with pages moved from arrays
  // consumed (PageMover).
  if (!within_budget()) throw std::bad_alloc();
  const size_t mapped = rounded + kHugePage;
  void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  // Cut the mapping down to an aligned block of `rounded` bytes.
  const uintptr_t start = reinterpret_cast<uintptr_t>(base);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(base, aligned - start);
  const uintptr_t end = start + mapped;
  if (end > aligned + rounded) {
    munmap(reinterpret_cast<void*>(aligned + rounded),
           end - (aligned + rounded));
  }
  void* block = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  madvise(block, rounded, MADV_HUGEPAGE);
#endif
  return block;
}

void free_large(void* block, size_t bytes) {
  pool().give(block, round_to_huge_page(bytes));
}

size_t pooled_large_bytes() { return pool().bytes(); }

void* allocate_middle(size_t bytes) {
  void* part = shared_blocks().take(bytes);
  unpoison(part, bytes);
  return part;
}

void free_middle(void* block, size_t bytes) {
  shared_blocks().give(block, bytes);
}

void release_consumed(const void* begin, const void* end) {
  if (begin >= end) return;
  // Whole huge pages only: a part of one would split it.
  const auto [first, last] = consumed_pages(begin, end);
  if (first < last) {
    madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  }
}

void PageMover::consume(const void* begin, const void* end) {
  if (begin >= end) return;
  const auto [first, last] = consumed_pages(begin, end);
  if (first >= last) return;
  // The ranges consumed before that may touch [first, last) start at the
  // one before the first that starts after `first`.
  auto it = consumed_.upper_bound(first);
  if (it != consumed_.begin()) --it;
  // Hold the blocks of [first, last) that no range consumed before holds,
  // and merge all of them into one range consumed.
  uintptr_t at = first;
  uintptr_t merged_first = first;
  uintptr_t merged_last = last;
  while (it != consumed_.end() && it->first <= last) {
    if (it->second < first) {
      ++it;
      continue;
    }
    if (it->first > at) hold(at, it->first);
    at = std::max(at, it->second);
    merged_first = std::min(merged_first, it->first);
    merged_last = std::max(merged_last, it->second);
    it = consumed_.erase(it);
  }
  if (at < last) hold(at, last);
  consumed_.emplace(merged_first, merged_last);
}

size_t PageMover::fill(void* begin, void* end) {
  auto [first, last] = whole_pages(begin, end);
  size_t moved = 0;
  size_t taken = 0;  // ranges of held_ moved whole
  while (!refused_ && first < last && taken < held_.size()) {
    auto& [from, to] = held_[taken];
    const size_t bytes = std::min(to - from, last - first);
    // The source stays mapped, empty, as after release_consumed(); the
    // pages there now stand at `first`, in place of the untouched ones.
    void* const at = mremap(reinterpret_cast<void*>(from), bytes, bytes,
                            MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP,
                            reinterpret_cast<void*>(first));
    if (at == MAP_FAILED) {
      refused_ = true;
      break;
    }
    from += bytes;
    first += bytes;
    moved += bytes;
    if (from == to) ++taken;
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<ptrdiff_t>(taken));
  return moved;
}

void PageMover::release() {
  for (const auto& [first, last] : held_) {
    madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  }
  held_.clear();
}

}  // namespace reljoin
