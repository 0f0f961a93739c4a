// Memory for large arrays: blocks mapped for huge pages, a pool that hands
// freed blocks out again, and UninitVector, the vector that uses them.
//
// UninitVector is a std::vector in all but two points: a new element that is
// not given a value is left uninitialised (memory of a freed block may hold
// old bytes; a plain value's constructor does not run either), and a block is
// never returned to the system while a request can be served from freed blocks.
#ifndef RELJOIN_BIG_MEMORY_H_
#define RELJOIN_BIG_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace reljoin {
// Memory for large arrays. Blocks of 2 MiB and more are aligned to 2 MiB and
// marked for transparent huge pages where the system offers them, which
// saves most page faults, and freed blocks are handed out again before
// fresh memory is mapped. Elements are default-initialised, so an array
// that is about to be overwritten is not zeroed first: a new array holds
// whatever its memory held.
void* allocate_large(size_t bytes);
void free_large(void* block, size_t bytes);
// The bytes of the freed blocks kept for reuse: memory that a new array
// takes without the process holding more.
size_t pooled_large_bytes();
// A huge page of x86-64 (and of arm64 with 4 KiB pages).
inline constexpr size_t kHugePage = size_t{2} << 20;
inline constexpr size_t kLargeBlock = kHugePage;

// Memory for middling arrays, from kMiddleBlock bytes up to kLargeBlock:
// cut one after the other from shared blocks of kLargeBlock bytes, so that
// huge pages back them too (a page fault costs as much as a few microseconds
// of work; a block of 4 KiB pages takes one per page). A shared block goes
// back to the large blocks' pool when every array cut from it is freed.
// Not worth it for smaller arrays, which may hold a few bytes only: a
// shared block's memory is in use as soon as any part of it is touched.
void* allocate_middle(size_t bytes);
void free_middle(void* block, size_t bytes);
inline constexpr size_t kMiddleBlock = size_t{256} << 10;

// Gives back to the system the memory of the whole kLargeBlock-aligned
// blocks of kLargeBlock bytes inside [begin, end), a part of a large array
// that lives on but whose bytes there are not read again before it is
// freed: their contents are lost. The array's size and its other bytes do
// not change. Lowers the memory in use while a large array is consumed
// from its front. Under AddressSanitizer every byte of the part is
// poisoned, so that a read of one is caught. Does nothing on Windows.
void release_consumed(const void* begin, const void* end);

// Memory handed from large arrays consumed from their fronts to a large
// array being written: the whole kLargeBlock-aligned blocks of kLargeBlock
// bytes of the consumed parts are not given back to the system and then
// faulted in afresh, zeroed, where the other array grows, but moved there
// with whatever bytes they hold, which costs the system no clearing. Where
// pages cannot be moved (Windows, or a system that refuses) the consumed
// parts are given back as by release_consumed() and nothing moves.
//
// The consumed arrays must not be freed while the mover holds pages of
// theirs: release() (or the destructor) first.
class PageMover {
 public:
  PageMover() = default;
  PageMover(const PageMover&) = delete;
  PageMover& operator=(const PageMover&) = delete;
  ~PageMover() { release(); }

  // [begin, end), a part of a large array, is not read again before the
  // array is freed, as for release_consumed(), which it is poisoned for
  // under AddressSanitizer. Its whole blocks that no earlier call handed
  // over are held for fill(), in the order given; a block is never held
  // twice, however the parts handed over overlap.
  void consume(const void* begin, const void* end);

  // Moves held blocks, the earliest first, to the whole kLargeBlock-aligned
  // blocks of [begin, end), a part of a large array whose bytes there have
  // never been written and are not read or written by anyone while this
  // runs: their memory is replaced. Returns the bytes moved.
  size_t fill(void* begin, void* end);

  // Gives the blocks held back to the system. Blocks consumed before are
  // still never held again.
  void release();

  // The bytes held.
  size_t held() const;

 private:
  void hold(uintptr_t first, uintptr_t last);

  // Blocks held, [start, end) each, in the order consumed.
  std::vector<std::pair<uintptr_t, uintptr_t>> held_;
  // Every range of blocks consumed so far: start -> end, never adjacent.
  std::map<uintptr_t, uintptr_t> consumed_;
  bool refused_ = false;  // the system moves no pages
};

template <class T>
struct BigAllocator {
  using value_type = T;
  BigAllocator() = default;
  template <class U>
  BigAllocator(const BigAllocator<U>&) {}

  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) {
      throw std::bad_alloc();
    }
    const size_t bytes = n * sizeof(T);
    if (bytes < kMiddleBlock) return std::allocator<T>().allocate(n);
    if (bytes < kLargeBlock) return static_cast<T*>(allocate_middle(bytes));
    return static_cast<T*>(allocate_large(bytes));
  }
  void deallocate(T* p, size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kMiddleBlock) {
      std::allocator<T>().deallocate(p, n);
    } else if (bytes < kLargeBlock) {
      free_middle(p, bytes);
    } else {
      free_large(p, bytes);
    }
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      // An element that is a plain value (a cell, a number) is left as the
      // memory holds it, whatever its constructor would write: its first
      // writer may then be any thread, which also takes its page faults.
      if constexpr (!(std::is_trivially_copyable_v<U> &&
                      std::is_trivially_destructible_v<U>)) {
        ::new (static_cast<void*>(p)) U;
      }
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  }
  template <class U>
  bool operator==(const BigAllocator<U>&) const {
    return true;
  }
};

template <class T>
using UninitVector = std::vector<T, BigAllocator<T>>;

}  // namespace reljoin

#endif  // RELJOIN_BIG_MEMORY_H_
