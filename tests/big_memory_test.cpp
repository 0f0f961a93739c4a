#include "big_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "sanitizer.h"

#if RELJOIN_ASAN
#include <sanitizer/asan_interface.h>
#endif
#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace reljoin {
namespace {

// Bytes given back read no more, whole huge pages of them leave the memory
// in use, and the rest of the array keeps its values.
TEST(ReleaseConsumedTest, GivesBackWholeHugePagesAndKeepsTheRest) {
  constexpr size_t kWords = 5 * kLargeBlock / sizeof(uint64_t);
  UninitVector<uint64_t> words(kWords);
  for (size_t i = 0; i < kWords; ++i) words[i] = i * 7;
  // From just past the start of the array to within its fourth huge page:
  // the second and the third go back whole (the array is aligned to
  // them); parts of the first and the fourth stay.
  const size_t first = 3;
  const size_t end = (3 * kLargeBlock + kLargeBlock / 2) / sizeof(uint64_t);
  release_consumed(words.data() + first, words.data() + end);
  ASSERT_EQ(words.size(), kWords);
  for (size_t i = 0; i < first; ++i) ASSERT_EQ(words[i], i * 7);
  for (size_t i = end; i < kWords; ++i) ASSERT_EQ(words[i], i * 7) << i;
#if RELJOIN_ASAN
  for (size_t i : {first, end / 2, end - 1}) {
    EXPECT_TRUE(__asan_address_is_poisoned(words.data() + i)) << i;
  }
  EXPECT_FALSE(__asan_address_is_poisoned(words.data() + end));
#elif !defined(_WIN32)
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto resident = [&](size_t block) {
    std::vector<unsigned char> in(kLargeBlock / page);
    char* const start =
        reinterpret_cast<char*>(words.data()) + block * kLargeBlock;
    EXPECT_EQ(mincore(start, kLargeBlock, in.data()), 0);
    size_t count = 0;
    for (unsigned char c : in) count += c & 1;
    return count * page;
  };
  EXPECT_EQ(resident(0), kLargeBlock);
  EXPECT_EQ(resident(1), 0u);
  EXPECT_EQ(resident(2), 0u);
  EXPECT_EQ(resident(3), kLargeBlock);
  EXPECT_EQ(resident(4), kLargeBlock);
#endif
}

#if !defined(_WIN32) && !RELJOIN_ASAN
// The bytes of memory in use among the `bytes` bytes from `start` on.
size_t resident_bytes(const void* start, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in(bytes / page);
  EXPECT_EQ(mincore(const_cast<void*>(start), bytes, in.data()), 0);
  size_t count = 0;
  for (unsigned char c : in) count += c & 1;
  return count * page;
}
#endif

// Two large arrays of kPages huge pages: words of page p of `from` hold
// 1000 * p + i, of `to` 5000 + 1000 * p + i, so that a word tells where it
// was written.
struct MoverArrays {
  static constexpr size_t kPages = 6;
  static constexpr size_t kPerPage = kLargeBlock / sizeof(uint64_t);
  UninitVector<uint64_t> from, to;
  MoverArrays() : from(kPages * kPerPage), to(kPages * kPerPage) {
    for (size_t i = 0; i < from.size(); ++i) {
      from[i] = 1000 * (i / kPerPage) + i % kPerPage;
      to[i] = 5000 + 1000 * (i / kPerPage) + i % kPerPage;
    }
  }
  uint64_t* from_page(size_t p) { return from.data() + p * kPerPage; }
  uint64_t* to_page(size_t p) { return to.data() + p * kPerPage; }
  // Whether page p of `to` holds what page q of `from` held, or, for q < 0,
  // its own words.
  bool to_page_holds(size_t p, int q) const {
    const uint64_t base = q < 0 ? 5000 + 1000 * p : 1000 * q;
    for (size_t i = 0; i < kPerPage; i += 509) {
      if (to[p * kPerPage + i] != base + i) return false;
    }
    return to[(p + 1) * kPerPage - 1] == base + kPerPage - 1;
  }
};

// Parts handed over again and again, as a consumer hands over all it has
// read so far, hold each whole page once; pages move in the order handed
// over to the whole pages of the parts filled, and nothing else changes.
TEST(PageMoverTest, MovesEachConsumedPageOnceToTheWholePagesFilled) {
  MoverArrays a;
  constexpr size_t kPage = MoverArrays::kPerPage;
  PageMover mover;
  // Pages 0 and 1 whole, a part of page 2; then from a word into page 0 on
  // (nothing new) up to the end of page 3: pages 2 and 3 join them.
  mover.consume(a.from_page(0), a.from_page(2) + kPage / 2);
  EXPECT_EQ(mover.held(), 2 * kLargeBlock);
  mover.consume(a.from_page(0) + 1, a.from_page(1) + 5);
  EXPECT_EQ(mover.held(), 2 * kLargeBlock);
  mover.consume(a.from_page(0), a.from_page(4));
  EXPECT_EQ(mover.held(), 4 * kLargeBlock);
  // Pages 4 and 5, not handed over, keep their words.
  for (size_t i = 4 * kPage; i < a.from.size(); i += 333) {
    ASSERT_EQ(a.from[i], 1000 * (i / kPage) + i % kPage) << i;
  }
#ifndef _WIN32
  // From a word into page 1 of `to` to the middle of page 3: pages 1 and 2
  // take pages 0 and 1; pages 0 and 3 are not whole in the part filled.
  EXPECT_EQ(mover.fill(a.to_page(1) - 3, a.to_page(3) + kPage / 2),
            2 * kLargeBlock);
  EXPECT_EQ(mover.held(), 2 * kLargeBlock);
  EXPECT_TRUE(a.to_page_holds(0, -1));
  EXPECT_TRUE(a.to_page_holds(1, 0));
  EXPECT_TRUE(a.to_page_holds(2, 1));
  EXPECT_TRUE(a.to_page_holds(3, -1));
  // More room than pages held: pages 3 and 4 take pages 2 and 3, page 5
  // keeps its words.
  EXPECT_EQ(mover.fill(a.to_page(3), a.to_page(6)), 2 * kLargeBlock);
  EXPECT_EQ(mover.held(), 0u);
  EXPECT_TRUE(a.to_page_holds(3, 2));
  EXPECT_TRUE(a.to_page_holds(4, 3));
  EXPECT_TRUE(a.to_page_holds(5, -1));
  // A page moved is never handed over again.
  mover.consume(a.from_page(0), a.from_page(4));
  EXPECT_EQ(mover.held(), 0u);
  // The pages that moved left no memory in use behind them; pages 4 and 5
  // are in use still.
#if !RELJOIN_ASAN
  EXPECT_EQ(resident_bytes(a.from_page(0), 4 * kLargeBlock), 0u);
  EXPECT_EQ(resident_bytes(a.from_page(4), 2 * kLargeBlock), 2 * kLargeBlock);
#endif
#else
  EXPECT_EQ(mover.fill(a.to_page(0), a.to_page(6)), 0u);
#endif
#if RELJOIN_ASAN
  // Every word handed over is poisoned, read no more; the rest is not.
  for (size_t i : {size_t{0}, 2 * kPage + 7, 4 * kPage - 1}) {
    EXPECT_TRUE(__asan_address_is_poisoned(a.from.data() + i)) << i;
  }
  EXPECT_FALSE(__asan_address_is_poisoned(a.from_page(4)));
  EXPECT_FALSE(__asan_address_is_poisoned(a.to_page(1)));
  EXPECT_FALSE(__asan_address_is_poisoned(a.to_page(4) + 5));
#endif
}

// Pages given back instead of moved leave the memory in use and are not
// handed over again; the place filled later keeps its own words.
TEST(PageMoverTest, ReleasedPagesAreGoneAndNeverHeldAgain) {
  MoverArrays a;
  PageMover mover;
  mover.consume(a.from_page(1), a.from_page(3));
  mover.release();
  EXPECT_EQ(mover.held(), 0u);
  mover.consume(a.from_page(0), a.from_page(3));
  EXPECT_EQ(mover.held(), kLargeBlock);
  EXPECT_EQ(mover.fill(a.to_page(0), a.to_page(6)),
#ifdef _WIN32
            0u);
#else
            kLargeBlock);
  EXPECT_TRUE(a.to_page_holds(0, 0));
  EXPECT_TRUE(a.to_page_holds(1, -1));
#if !RELJOIN_ASAN
  EXPECT_EQ(resident_bytes(a.from_page(0), 3 * kLargeBlock), 0u);
#endif
#endif
}

// Middling arrays share blocks: whatever the order of takes and frees, no
// two arrays in use overlap, none loses a byte, and a freed one may not be
// read. Each array holds a pattern of its own, checked before it is freed
// and, for all arrays, after every free.
TEST(MiddleBlocksTest, ArraysInUseKeepTheirBytesWhateverTheOrderOfFrees) {
  std::mt19937 random(7);
  struct Held {
    uint64_t* words;
    size_t count;
    uint64_t seed;
  };
  std::vector<Held> held;
  auto check = [](const Held& h) {
    for (size_t i = 0; i < h.count; i += 97) {
      if (h.words[i] != h.seed + i) return false;
    }
    return h.words[h.count - 1] == h.seed + h.count - 1;
  };
  for (int step = 0; step < 400; ++step) {
    if (held.empty() || random() % 3 != 0) {
      const size_t bytes =
          kMiddleBlock + random() % (kLargeBlock - kMiddleBlock);
      Held h{static_cast<uint64_t*>(allocate_middle(bytes)),
             bytes / sizeof(uint64_t), uint64_t{random()} << 20};
      ASSERT_EQ(reinterpret_cast<uintptr_t>(h.words) % 64, 0u);
      for (size_t i = 0; i < h.count; ++i) h.words[i] = h.seed + i;
      held.push_back(h);
    } else {
      const size_t at = random() % held.size();
      ASSERT_TRUE(check(held[at])) << step;
      free_middle(held[at].words, held[at].count * sizeof(uint64_t));
#if RELJOIN_ASAN
      EXPECT_TRUE(__asan_address_is_poisoned(held[at].words)) << step;
#endif
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
      for (const Held& h : held) ASSERT_TRUE(check(h)) << step;
    }
  }
  for (const Held& h : held) {
    ASSERT_TRUE(check(h));
    free_middle(h.words, h.count * sizeof(uint64_t));
  }
}

// A vector that grows through the middling sizes keeps its elements.
TEST(MiddleBlocksTest, GrowingVectorKeepsItsElements) {
  UninitVector<uint32_t> values;
  for (uint32_t i = 0; i < 3 * kLargeBlock / sizeof(uint32_t); ++i) {
    values.push_back(i * 3);
  }
  for (uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], i * 3);
}

#ifndef _WIN32
// Freed large blocks are handed out again, whole or in part, and the parts
// of one block join up again when they are freed.
TEST(LargeBlockTest, FreedBlocksAreReusedWholeOrInPart) {
  constexpr size_t kMiB = size_t{1} << 20;
  const size_t whole = 14 * kMiB;
  char* const first = static_cast<char*>(allocate_large(whole));
  std::memset(first, 1, whole);
  free_large(first, whole);

  char* const front = static_cast<char*>(allocate_large(4 * kMiB));
  char* const back = static_cast<char*>(allocate_large(10 * kMiB));
  EXPECT_EQ(front, first);
  EXPECT_EQ(back, first + 4 * kMiB);
  std::memset(front, 2, 4 * kMiB);
  std::memset(back, 3, 10 * kMiB);
  EXPECT_EQ(front[4 * kMiB - 1], 2);
  EXPECT_EQ(back[0], 3);
  free_large(back, 10 * kMiB);
  free_large(front, 4 * kMiB);

  // A size that is not a multiple of 2 MiB takes whole huge pages.
  char* const again = static_cast<char*>(allocate_large(whole - 100));
  EXPECT_EQ(again, first);
  std::memset(again, 4, whole - 100);
  free_large(again, whole - 100);
}
#endif

}  // namespace
}  // namespace reljoin
