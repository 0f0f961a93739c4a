#include "big_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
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
  BigVector<uint64_t> words(kWords);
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
  BigVector<uint32_t> values;
  for (uint32_t i = 0; i < 3 * kLargeBlock / sizeof(uint32_t); ++i) {
    values.push_back(i * 3);
  }
  for (uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], i * 3);
}

}  // namespace
}  // namespace reljoin
