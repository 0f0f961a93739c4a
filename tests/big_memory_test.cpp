#include "big_memory.h"

#include <gtest/gtest.h>

#include <cstdint>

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

}  // namespace
}  // namespace reljoin
