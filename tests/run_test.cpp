#include "run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "failure.h"
#include "platform.h"
#include "reader.h"
#include "sanitizer.h"

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace reljoin {
namespace {

// Reports use the platform's line end; the cases are written with "\n".
std::string with_line_ends(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += kLineEnd;
    } else {
      out += c;
    }
  }
  return out;
}

TEST(RunInMemoryTest, ReadingAndJoiningCases) {
  struct Case {
    const char* what;
    std::string input, report;
  };
  const Case cases[] = {
      {"first block right after the list line; one relation printed twice",
       "R\nR(a int)\n2\n1\n", "join(R)\n\nR(a int)\n1\n2\n\nR(a int)\n1\n2\n"},
      {"lines of spaces separate blocks",
       "R, S\n  \nR(a int)\n1\n \nS(b text)\nx\n",
       "join(R,S)\n\nR(a int)\n1\n\nS(b text)\nx\n\nresult(a int,b "
       "text)\n1,x\n"},
      {"a header-shaped line inside a block is a data line",
       "R, S\n\nR(a text)\nx\nS(b int)\n",
       "join(R,S)\n\nR(a text)\nb int\nx\n\nS)\n\nresult(a text)\n"},
      {"values in parentheses are taken from inside them",
       "R\n\nR(a int, b text)\nrow(2, y) tail\n(1,x)\n",
       "join(R)\n\nR(a int,b text)\n1,x\n2,y\n\nR(a int,b text)\n1,x\n2,y\n"},
      {"a name listed twice: blocks go to the first",
       "R, R\n\nR(a int)\n1\n\nR(a int)\n0\n",
       "join(R,R)\n\nR(a int)\n0\n1\n\nR)\n\nresult(a int)\n"},
      {"a relation without rows empties the chain from there on",
       "A, E, B\n\nA(a int)\n1\n\nE(e text)\n\nB(a int)\n1\n",
       "join(A,E,B)\n\nA(a int)\n1\n\nE(e text)\n\nB(a int)\n1\n\n"
       "result(a int,e text)\n"},
      {"a first relation without a block carries the next one's columns",
       "N, A\n\nA(a int)\n1\n",
       "join(N,A)\n\nN)\n\nA(a int)\n1\n\nresult(a int)\n"},
      {"empty values and parentheses pass through a join unchanged",
       "L, R\n\nL(k text, v text)\nx, \n\nR(k text, w text)\n(x,a(b)\n",
       "join(L,R)\n\nL(k text,v text)\nx,\n\nR(k text,w text)\nx,a(b\n\n"
       "result(k text,v text,w text)\nx,,a(b\n"},
  };
  for (const Case& c : cases) {
    std::string report;
    const auto failure = run_in_memory("in.txt", c.input, report);
    ASSERT_FALSE(failure) << c.what << ": " << failure->message << " "
                          << failure->detail;
    EXPECT_EQ(report, with_line_ends(c.report)) << c.what;
  }
}

TEST(RunInMemoryTest, FailuresNameTheLine) {
  struct Case {
    std::string input, message, detail;
  };
  const Case cases[] = {
      {"", kNoRelation, "in.txt"},
      {"\n", kNoRelation, "in.txt"},
      {"R\r\n\r\nR(a int)\r\n1,2\r\n", kBadDataLine,
       "in.txt:4 (1 ertek kell, 2 van)"},
      {"R\nR(a int)\n1\n\nR(b int)\n", kOtherColumns,
       "in.txt:5 (eddigi oszlopok: a int)"},
      {"R\nR()\n\nR(a int)\n", kOtherColumns, "in.txt:4 (eddigi oszlopok: )"},
  };
  for (const Case& c : cases) {
    std::string report;
    const auto failure = run_in_memory("in.txt", c.input, report);
    ASSERT_TRUE(failure) << c.input;
    EXPECT_EQ(failure->message, c.message) << c.input;
    EXPECT_EQ(failure->detail, c.detail) << c.input;
  }
}

TEST(MessagesTest, AccentedLettersAreSingleBytes) {
  EXPECT_EQ(std::string(kWrongArgumentCount), "Hib\xE1s param\xE9tersz\xE1m");
  EXPECT_EQ(std::string(kWrongArgumentCount).size(), 19u);
}

#ifndef _WIN32
TEST(ReadBatchTest, ValueOf4GiBIsReportedWithItsLine) {
  // A text of 4 GiB of NUL bytes and a few lines, mapped from fresh pages
  // that are only read: it needs address space, not memory. Reading it
  // takes seconds, and many more under AddressSanitizer.
  if (RELJOIN_ASAN) GTEST_SKIP() << "runs in the release build";
  const std::string head = "R\n\nR(a text)\nx\n";
  const size_t size = head.size() + (size_t{1} << 32);
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) GTEST_SKIP() << "4 GiB of address space refused";
#ifdef MADV_HUGEPAGE
  madvise(mapped, size, MADV_HUGEPAGE);  // fewer faults: the huge zero page
#endif
  std::memcpy(mapped, head.data(), head.size());
  Batch batch;
  const std::optional<Failure> failure =
      read_relations(std::string_view(static_cast<const char*>(mapped), size),
                     "in.txt", batch);
  munmap(mapped, size);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->message, kValueTooLong);
  EXPECT_EQ(failure->detail, "in.txt:5 (4 GiB vagy hosszabb)");
}
#endif

}  // namespace
}  // namespace reljoin
