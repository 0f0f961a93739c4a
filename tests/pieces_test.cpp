#include "pieces.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "input_reference.h"

namespace reljoin {
namespace {

// A text that fails to be read once `good` bytes of it have been read.
class FailingSource : public ByteSource {
 public:
  FailingSource(std::string_view text, size_t good) : text_(text, 1 << 20) {
    left_ = good;
  }
  bool read(char* to, size_t size, size_t& got) override {
    if (left_ == 0) {
      failed_once_ = true;
      return false;
    }
    if (!text_.read(to, std::min(size, left_), got)) return false;
    left_ -= got;
    return true;
  }
  // Whether a read has failed; may be asked while another thread reads.
  bool failed_once() const { return failed_once_; }

 private:
  TextSource text_;
  size_t left_;
  std::atomic<bool> failed_once_ = false;
};

// Texts whose lines end in every way that text mode knows, with the bytes
// that a cut may fall between: CR LF, a CR that is a byte of the line, a
// long line, blank lines, 0x1A, and no line end at the end.
const std::vector<std::string> kTexts = {
    "",
    "\n",
    "a",
    "a\r\nbc\r\n\r\n  \r\ndef\n",
    "x\ry\r\r\nz\r",
    "one\ntwo\nthree, a longer line than the others\n\n\nlast",
    "ab\x1a"
    "cd\nef\n",
    "ab\ncd\n\x1a",
    "\x1a"
    "ab\n",
    "\r\n\r\n\r",
};

// Every line of `window`, taken one at a time.
std::vector<std::string> taken_lines(InputWindow& window) {
  std::vector<std::string> lines;
  for (std::string_view line; window.next_line(line);) lines.emplace_back(line);
  return lines;
}

TEST(InputWindowTest, CutsLinesAsTextModeWithPiecesOfEverySize) {
  for (const std::string& text : kTexts) {
    const std::vector<std::string> expected = reference::text_mode_lines(text);
    for (size_t piece = 1; piece <= text.size() + 1; ++piece) {
      for (const bool ahead : {false, true}) {
        TextSource source(text, piece);
        InputWindow window(source, piece, ahead);
        EXPECT_EQ(taken_lines(window), expected)
            << "[" << text << "] in pieces of " << piece
            << (ahead ? ", read ahead" : "");
        EXPECT_EQ(window.line_number(), expected.size());
        EXPECT_FALSE(window.failed());
      }
    }
    // A text in memory, as it stands: text mode applied by its owner.
    const std::string in_memory = text.substr(0, text.find('\x1a'));
    InputWindow window{std::string_view(in_memory)};
    EXPECT_EQ(taken_lines(window), expected) << "[" << text << "] in memory";
  }
}

// The reader takes lines both ways: many whole lines at once (lines() and
// skip()), or one by one. Here random texts are taken in random turns of
// the two, and the line numbers, the line of each byte held and the lines
// themselves must come out as the reference cuts them.
TEST(InputWindowTest, LinesTakenInBulkAndOneByOneAgree) {
  std::mt19937 rng(7);
  const std::string bytes = "ab \r\n\n";
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const size_t size = rng() % 60;
    for (size_t i = 0; i < size; ++i) text += bytes[rng() % bytes.size()];
    if (rng() % 8 == 0) {
      const size_t at = rng() % (text.size() + 1);
      text = text.substr(0, at) + '\x1a' + text.substr(at);
    }
    const std::vector<std::string> expected = reference::text_mode_lines(text);
    const size_t piece = 1 + rng() % 9;
    const bool ahead = rng() % 2 == 0;
    TextSource source(text, piece);
    InputWindow window(source, piece, ahead);
    std::vector<std::string> lines;
    for (;;) {
      if (rng() % 2 == 0) {
        std::string_view line;
        if (!window.next_line(line)) break;
        lines.emplace_back(line);
        continue;
      }
      const std::string_view held = window.lines();
      if (held.empty() && !window.read_more()) break;
      // Some of the whole lines held, cut as the reference cuts them.
      const size_t whole = reference::text_mode_lines(std::string(held)).size();
      const size_t count = whole == 0 ? 0 : rng() % (whole + 1);
      size_t bytes_taken = 0;
      for (size_t k = 0; k < count; ++k) {
        const size_t lf = held.find('\n', bytes_taken);
        bytes_taken = lf == std::string_view::npos ? held.size() : lf + 1;
      }
      // Each byte held is on the line that the LFs before it tell.
      for (size_t i = 0; i < held.size(); ++i) {
        const size_t line_number = window.line_number() + 1 +
                                   static_cast<size_t>(std::count(
                                       held.begin(), held.begin() + i, '\n'));
        ASSERT_EQ(window.line_of(held.data() + i), line_number)
            << "[" << text << "] byte " << i << " of the held lines"
            << (ahead ? ", read ahead" : "");
      }
      for (const std::string& line : reference::text_mode_lines(
               std::string(held.substr(0, bytes_taken)))) {
        lines.push_back(line);
      }
      window.skip(bytes_taken, count);
    }
    EXPECT_EQ(lines, expected) << "[" << text << "] in pieces of " << piece
                               << (ahead ? ", read ahead" : "");
    EXPECT_EQ(window.line_number(), expected.size()) << "[" << text << "]";
  }
}

TEST(InputWindowTest, ReadingThatFailsEndsTheLinesAtTheLastWholeOne) {
  const std::string text = "first\nsecond\r\nthird\n";
  for (size_t good = 0; good <= text.size(); ++good) {
    for (const bool ahead : {false, true}) {
      FailingSource source(text, good);
      InputWindow window(source, 4, ahead);
      // The lines that ended before the failure; a line cut short by it is
      // not one of them.
      std::vector<std::string> expected =
          reference::text_mode_lines(text.substr(0, good));
      if (good > 0 && text[good - 1] != '\n') expected.pop_back();
      if (good == text.size()) {
        // Everything was read; the failure comes where the end would.
        expected = reference::text_mode_lines(text);
      }
      EXPECT_EQ(taken_lines(window), expected)
          << good << " bytes read" << (ahead ? ", read ahead" : "");
      EXPECT_TRUE(window.failed()) << good << " bytes read";
      EXPECT_FALSE(window.read_more());
    }
  }
}

// A piece read ahead is read before its lines are asked for: a failure in
// it must not show before they are, nor change the lines before it.
TEST(InputWindowTest, AFailureInAPieceReadAheadCountsOnceItIsTaken) {
  const std::string text = "first\nsecond\nthird\nfourth\n";
  FailingSource source(text, 14);  // fails in the second piece of 14
  InputWindow window(source, 14, true);
  ASSERT_TRUE(window.read_more());
  EXPECT_EQ(window.lines(), "first\nsecond\n");
  // The second piece's reading has failed by now, or will.
  while (!source.failed_once()) std::this_thread::yield();
  EXPECT_FALSE(window.failed());
  EXPECT_EQ(window.lines(), "first\nsecond\n");
  EXPECT_EQ(window.line_of(window.lines().data() + 7), 2u);
  window.skip(13, 2);
  EXPECT_FALSE(window.read_more());
  EXPECT_TRUE(window.failed());
  EXPECT_EQ(window.line_number(), 2u);
}

// A text that states a size of its own, as a file states the size it had
// when it was opened.
class StatedSizeSource : public TextSource {
 public:
  StatedSizeSource(std::string_view text, size_t piece, uint64_t stated)
      : TextSource(text, piece), stated_(stated) {}
  std::optional<uint64_t> known_size() const override { return stated_; }

 private:
  uint64_t stated_;
};

// A file cut short while it is read ends before the size it stated: that
// is a failure, not the end of the input. A byte 0x1A before that end ends
// the input as always, and a file that grew is read to its end.
TEST(InputWindowTest, AnEndBeforeTheStatedSizeIsAFailure) {
  struct Case {
    std::string text;
    uint64_t stated;
    bool failed;
  };
  const Case cases[] = {
      {"a\nbc\n", 5, false}, {"a\nbc\n", 6, true}, {"a\nbc\n", 1000, true},
      {"a\nbc\n", 2, false}, {"", 1, true},        {"a\x1a\nbc\n", 1000, false},
      {"a\nbc", 6, true},
  };
  for (const Case& c : cases) {
    for (size_t piece = 1; piece <= c.text.size() + 1; ++piece) {
      for (const bool ahead : {false, true}) {
        const std::string where = "[" + c.text + "] stating " +
                                  std::to_string(c.stated) + ", pieces of " +
                                  std::to_string(piece) +
                                  (ahead ? ", read ahead" : "");
        StatedSizeSource source(c.text, piece, c.stated);
        InputWindow window(source, piece, ahead);
        std::vector<std::string> expected = reference::text_mode_lines(c.text);
        // A last line without a line end is cut short by the failure.
        if (c.failed && !c.text.empty() && c.text.back() != '\n') {
          expected.pop_back();
        }
        EXPECT_EQ(taken_lines(window), expected) << where;
        EXPECT_EQ(window.failed(), c.failed) << where;
      }
    }
  }
}

// Read ahead, the line overflows the room in front of the piece, and the
// window reads on in place.
TEST(InputWindowTest, HoldsALineLongerThanThePiece) {
  const std::string long_line(100000, 'v');
  const std::string text = "a\n" + long_line + "\r\nb";
  for (const bool ahead : {false, true}) {
    TextSource source(text, 7);
    InputWindow window(source, 16, ahead);
    EXPECT_EQ(taken_lines(window),
              (std::vector<std::string>{"a", long_line, "b"}))
        << (ahead ? "read ahead" : "");
  }
}

std::vector<std::string> lines_of(std::string_view text) {
  InputWindow reader(text);
  std::vector<std::string> lines;
  for (std::string_view line; reader.next_line(line);) lines.emplace_back(line);
  return lines;
}

TEST(TextLinesTest, ReadsLinesAsTextMode) {
  using Lines = std::vector<std::string>;
  const std::pair<std::string, Lines> cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"\n\n", {"", ""}},
      {"a\rb\n", {"a\rb"}},  // a lone CR is kept
      {"a\r", {"a\r"}},      // so is a CR without LF at the end
      {"a\r\r\n", {"a\r"}},  // only the CR directly before LF goes
      {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
  };
  for (const auto& [text, lines] : cases) {
    EXPECT_EQ(lines_of(text), lines);
  }
}

TEST(TextLinesTest, CountsLines) {
  InputWindow reader("x\ny\n");
  std::string_view line;
  EXPECT_EQ(reader.line_number(), 0u);
  ASSERT_TRUE(reader.next_line(line));
  ASSERT_TRUE(reader.next_line(line));
  EXPECT_EQ(reader.line_number(), 2u);
  EXPECT_FALSE(reader.next_line(line));
}

}  // namespace
}  // namespace reljoin
