#include "reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"
#include "input_reference.h"
#include "messages.h"
#include "platform.h"
#include "workers.h"

namespace reljoin {
namespace {

// A source that cannot go back: read once, as a pipe is.
class OnceSource : public ByteSource {
 public:
  OnceSource(std::string_view text, size_t piece) : text_(text, piece) {}
  bool read(char* to, size_t size, size_t& got) override {
    return text_.read(to, size, got);
  }

 private:
  TextSource text_;
};

// A text read `passes` times through, and then once more up to `good`
// bytes, where reading fails. Rewindable or not, as asked.
class FailingSource : public ByteSource {
 public:
  FailingSource(std::string_view text, size_t passes, size_t good,
                bool rewindable)
      : text_(text, 1 << 20),
        passes_(passes),
        good_(good),
        rewindable_(rewindable) {}
  bool read(char* to, size_t size, size_t& got) override {
    if (passes_ > 0) return text_.read(to, size, got);
    if (read_ == good_) return false;
    if (!text_.read(to, std::min(size, good_ - read_), got)) return false;
    read_ += got;
    return true;
  }
  bool rewindable() const override { return rewindable_; }
  bool rewind() override {
    if (passes_ > 0) --passes_;
    return text_.rewind();
  }
  // Known, as a regular file's size is: with workers, pieces are read ahead.
  std::optional<uint64_t> known_size() const override {
    return text_.known_size();
  }

 private:
  TextSource text_;
  size_t passes_;
  size_t good_;
  size_t read_ = 0;
  bool rewindable_;
};

// What a reading gave, in the reference's terms.
reference::Input outcome(const std::optional<Failure>& failure,
                         const Batch& batch) {
  reference::Input input;
  if (failure) {
    input.failed = true;
    input.message = failure->message;
    input.detail = failure->detail;
    return input;
  }
  input.names = batch.names;
  for (const DataTable& relation : batch.relations) {
    input.relations.push_back({relation.get_sema(), relation.get_table()});
  }
  return input;
}

// Fails with a readable account of where `got` and `expected` part.
void expect_same(const reference::Input& got, const reference::Input& expected,
                 const std::string& where) {
  ASSERT_EQ(got.failed, expected.failed)
      << where << ": " << got.message << " " << got.detail << " / "
      << expected.message << " " << expected.detail;
  if (expected.failed) {
    EXPECT_EQ(got.message, expected.message) << where;
    EXPECT_EQ(got.detail, expected.detail) << where;
    return;
  }
  ASSERT_EQ(got.names, expected.names) << where;
  ASSERT_EQ(got.relations.size(), expected.relations.size()) << where;
  for (size_t i = 0; i < expected.relations.size(); ++i) {
    EXPECT_EQ(got.relations[i].sema, expected.relations[i].sema)
        << where << ", relation " << i;
    EXPECT_EQ(got.relations[i].rows, expected.relations[i].rows)
        << where << ", relation " << i;
  }
}

// Reads as a run does, with the data lines of a block read in ranges of
// at least `least_range_bytes` on `workers`, if given.
reference::Input read_in_pieces(ByteSource& source, size_t piece,
                                Workers* workers = nullptr,
                                size_t least_range_bytes = kLeastRangeBytes) {
  Batch batch;
  const auto failure = read_relations(source, piece, "in", batch, {}, workers,
                                      least_range_bytes);
  return outcome(failure, batch);
}

reference::Input read_in_memory(const std::string& bytes,
                                Workers* workers = nullptr,
                                size_t least_range_bytes = kLeastRangeBytes) {
  Batch batch;
  const std::string text = bytes.substr(0, text_mode_length(bytes));
  const auto failure =
      read_relations(text, "in", batch, {}, workers, least_range_bytes);
  return outcome(failure, batch);
}

// `input` read in pieces of `piece` bytes, from a source that can be read
// twice and from one that cannot, reads as `expected`.
void expect_pieces_read_as(const std::string& input, size_t piece,
                           const reference::Input& expected) {
  const std::string where =
      "[" + input + "] in pieces of " + std::to_string(piece);
  TextSource twice(input, piece);
  expect_same(read_in_pieces(twice, piece), expected, where);
  OnceSource once(input, piece);
  expect_same(read_in_pieces(once, piece), expected, where + ", once");
}

// Inputs where the cut between two pieces can fall at each byte: inside a
// CR LF, inside a long value, right after a header, at 0x1A, at a blank line
// of spaces, in a line that is not plain and at a fault.
const std::vector<std::string> kInputs = {
    "R, S\r\n\r\nR(name text, id int)\r\nkorte,2\r\nalma,1\r\nszilva,10\r\n"
    "\r\nT(x int)\r\n5\r\n  \r\nS(id int, price int)\r\n1,100\r\n2,250",
    "join(P)\n\nP(v text, k int)\na rather long value,7\nb,07\n"
    "c (in parentheses),10\n   \nP(k int, v text)\n07,an even longer value\n",
    "R\nR(a text)\nx\ry\nz\r\r\n\r\r\n\x1a"
    "ignored\n\nR(b int)\n",
    "R\n\nR(a int, b text)\n1,one\n2,two,three\n3,three\n",
    "R\n\nR(a int)\n1\n\nR(b int)\n2\n",
    "R\n\nR(a int, a text)\n1,2\n",
    "  \nR(a int)\n1\n",
    // A byte-order mark before the first line, and the same bytes as a
    // value, a header's name and a part mark later on.
    "\xEF\xBB\xBFR, \xEF\xBB\xBFS\n\nR(a text)\n\xEF\xBB\xBFx\n\n"
    "\xEF\xBB\xBFS(b text)\n\xEF\xBB\n",
    "\xEF\xBB\xBF\n\nR(a text)\n",
    "\xEF\xBBR\n\nR(a text)\nx\n",
    "\xEF\xBB\xBF",
};

TEST(ReadRelationsTest, PiecesOfEverySizeReadAsTheRulesSay) {
  for (const std::string& input : kInputs) {
    const reference::Input expected = reference::read_input(input, "in");
    expect_same(read_in_memory(input), expected, "[" + input + "] in memory");
    for (size_t piece = 1; piece <= input.size() + 1; ++piece) {
      expect_pieces_read_as(input, piece, expected);
    }
  }
}

// Random inputs of several relations and blocks: listed and unlisted
// names, headers that declare the columns in other orders or with other
// types, values of eight bytes and more, numbers written two ways, lines
// with parentheses or empty items, CR LF, blank lines of spaces, 0x1A, a
// wrong number of values now and then. Each block has fewer than
// `most_rows` data lines.
std::string random_input(std::mt19937& rng, size_t most_rows = 12) {
  auto pick = [&](const std::vector<std::string>& from) {
    return from[rng() % from.size()];
  };
  const std::vector<std::string> kNames = {"R", "S", "T", "R "};
  const std::vector<std::string> kColumns = {"a", "b", "c"};
  const std::vector<std::string> kTypes = {"int", "text"};
  const std::vector<std::string> kValues = {
      "7", "07", "x", " y ", "a value of some length", "-3", "12345678"};
  const std::vector<std::string> kBlank = {"", "  ", "\r"};
  const std::string eol = rng() % 3 == 0 ? "\r\n" : "\n";
  std::string text = rng() % 2 ? "R, S" : "join(S, R)";
  text += eol;
  const size_t blocks = rng() % 5;
  for (size_t b = 0; b < blocks; ++b) {
    text += pick(kBlank) + eol;
    std::vector<std::string> columns = kColumns;
    std::shuffle(columns.begin(), columns.end(), rng);
    columns.resize(1 + rng() % 3);
    text += pick(kNames) + "(";
    for (size_t k = 0; k < columns.size(); ++k) {
      if (k > 0) text += ", ";
      text += columns[k] + " " + pick(kTypes);
    }
    text += ")" + eol;
    const size_t rows = rng() % most_rows;
    for (size_t r = 0; r < rows; ++r) {
      size_t values = columns.size();
      if (rng() % 40 == 0) values = values + 1;
      std::string line;
      for (size_t k = 0; k < values; ++k) {
        if (k > 0) line += ',';
        line += pick(kValues);
      }
      if (rng() % 15 == 0) line = "(" + line + ")";
      text += line + eol;
    }
  }
  if (rng() % 10 == 0) {
    const size_t at = rng() % text.size();
    text = text.substr(0, at) + '\x1a' + text.substr(at);
  }
  if (rng() % 4 == 0) text.resize(text.size() - eol.size());
  return text;
}

TEST(ReadRelationsTest, RandomInputsInRandomPiecesReadAsTheRulesSay) {
  std::mt19937 rng(14);
  for (int round = 0; round < 1500; ++round) {
    const std::string input = random_input(rng);
    const reference::Input expected = reference::read_input(input, "in");
    expect_same(read_in_memory(input), expected, "[" + input + "] in memory");
    expect_pieces_read_as(input, 1 + rng() % 40, expected);
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

// Data lines whose values mix the bytes just below and above ',' with
// bytes from 0x80 on, controls and spaces, in values of every length up to
// 19: each byte stands at every place of the eight that a line is looked
// at together, and the last line ends at every distance from the end.
TEST(ReadRelationsTest, BytesAroundTheCommaAtEveryPlaceReadAsTheRulesSay) {
  const std::vector<char> bytes = {'x',    '7',    '+',    '-',    '.',
                                   '/',    '\t',   '\x7f', '\x80', '\xc3',
                                   '\xa9', '\xff', ' ',    '('};
  std::mt19937 rng(20261217);
  Workers two(2);
  for (int round = 0; round < 600; ++round) {
    std::string input = "R\n\nR(a text, b text)\n";
    const size_t rows = 1 + rng() % 6;
    for (size_t r = 0; r < rows; ++r) {
      for (int k = 0; k < 2; ++k) {
        if (k > 0) input += ',';
        // Mostly plain: a parenthesis makes the line one that is not.
        const size_t length = rng() % 20;
        for (size_t i = 0; i < length; ++i) {
          input +=
              bytes[rng() % (rng() % 8 == 0 ? bytes.size() : bytes.size() - 1)];
        }
      }
      input += '\n';
    }
    if (rng() % 2 == 0) input.pop_back();
    const reference::Input expected = reference::read_input(input, "in");
    expect_same(read_in_memory(input), expected, "[" + input + "]");
    expect_same(read_in_memory(input, &two, 1), expected,
                "[" + input + "] on two threads");
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

// Large blocks whose data lines are read in ranges at once, with ranges of
// a line or a few: a long value in each range, a line that is not plain in
// a range in the middle and plain lines after it, a fault in a later range
// than a line that is not plain, a block that ends inside a range, blank
// lines of spaces, CR LF and 0x1A. The relations, and the first fault, are
// those that the rules give, for every number of threads.
TEST(ReadRelationsTest, RangesReadAtOnceReadAsTheRulesSay) {
  auto block = [](const std::string& header, size_t rows, size_t odd_at,
                  const std::string& odd, const std::string& eol) {
    std::string text = header + eol;
    for (size_t r = 0; r < rows; ++r) {
      text += r == odd_at ? odd
                          : std::to_string(r % 7) + ",value number " +
                                std::to_string(r) + (r % 3 ? ",x" : ",y");
      text += eol;
    }
    return text;
  };
  std::vector<std::string> inputs = kInputs;
  for (const std::string eol : {"\n", "\r\n"}) {
    const std::string list = "R, S" + eol + eol;
    const std::string header = "R(a int, b text, c text)";
    // Not plain in the middle, plain after it; a second block follows.
    inputs.push_back(list + block(header, 300, 150, "1,(b),c", eol) + "  " +
                     eol + block("S(d int)", 40, 99, "", eol));
    // A fault after a line that is not plain, both far from the start.
    inputs.push_back(list + block(header, 300, 120, "1,(b),c", eol) +
                     block(header, 200, 170, "1,2", eol));
    // A fault alone, and the input cut short by 0x1A inside a block.
    inputs.push_back(list + block(header, 400, 333, "1,2,3,4", eol));
    inputs.push_back(list + block(header, 400, 999, "", eol) + "\x1a" +
                     block(header, 10, 999, "", eol));
    // The last line without a line end, and a block ending in a range.
    std::string cut = list + block(header, 250, 999, "", eol) + eol +
                      block(header, 250, 999, "", eol);
    cut.resize(cut.size() - eol.size());
    inputs.push_back(cut);
  }
  std::mt19937 rng(18);
  for (int i = 0; i < 200; ++i) inputs.push_back(random_input(rng, 120));
  Workers one(1);
  Workers two(2);
  Workers eight(8);
  for (const std::string& input : inputs) {
    const reference::Input expected = reference::read_input(input, "in");
    for (Workers* workers : {&one, &two, &eight}) {
      for (const size_t range : {size_t{1}, size_t{9}, size_t{100}}) {
        const std::string where =
            "[" + input + "] on " + std::to_string(workers->count()) +
            " threads in ranges of " + std::to_string(range);
        expect_same(read_in_memory(input, workers, range), expected,
                    where + ", in memory");
        const size_t piece = 1 + rng() % 2000;
        TextSource source(input, piece);
        expect_same(read_in_pieces(source, piece, workers, range), expected,
                    where + ", in pieces of " + std::to_string(piece));
        if (HasFatalFailure() || HasNonfatalFailure()) return;
      }
    }
  }
}

TEST(ReadRelationsTest, CountsTheBlocksAsTheRulesSay) {
  std::mt19937 rng(3);
  std::vector<std::string> inputs = kInputs;
  for (int i = 0; i < 300; ++i) inputs.push_back(random_input(rng));
  Workers two(2);
  Workers eight(8);
  struct Counting {
    Workers* workers;
    size_t least_range_bytes;
  };
  // Alone, and in ranges of every size on two and on eight threads: a
  // blank line may fall at a range's start, inside it, or at its end.
  const Counting countings[] = {
      {nullptr, 0}, {&two, 1}, {&two, 7}, {&eight, 1}, {&eight, 5}};
  for (const std::string& input : inputs) {
    const std::vector<reference::LineRun> expected =
        reference::line_runs(input);
    for (const size_t piece :
         {size_t{1}, size_t{3}, size_t{16}, size_t{4096}}) {
      for (const Counting& counting : countings) {
        TextSource source(input, piece);
        std::vector<BlockRun> runs;
        ASSERT_TRUE(count_block_runs(source, piece, 1, runs, false,
                                     counting.workers,
                                     counting.least_range_bytes));
        std::vector<reference::LineRun> got;
        for (const BlockRun& run : runs)
          got.push_back({run.first_line, run.lines});
        EXPECT_EQ(got, expected)
            << "[" << input << "] in pieces of " << piece << ", ranges of "
            << counting.least_range_bytes;
      }
    }
    // Only the runs of three lines or more, when asked for those.
    TextSource source(input, 5);
    std::vector<BlockRun> long_runs;
    ASSERT_TRUE(count_block_runs(source, 5, 3, long_runs));
    size_t listed = 0;
    for (const reference::LineRun& run : expected) listed += run.lines >= 3;
    EXPECT_EQ(long_runs.size(), listed) << "[" << input << "]";
  }
}

// A failure to read is reported as such, wherever it falls: in the pass
// that counts the blocks, in the pass that reads them, or in a source read
// once. The caller hears of the input read through only when it was.
TEST(ReadRelationsTest, AReadErrorIsTheFailure) {
  const std::string input =
      "R\n\nR(a int)\n" + std::string(3000, '1') + "\n2\n";
  struct Case {
    size_t passes;
    bool rewindable;
  };
  Workers two(2);
  for (const Case c : {Case{0, true}, Case{1, true}, Case{0, false}}) {
    for (const size_t good :
         {size_t{0}, size_t{5}, size_t{100}, input.size()}) {
      for (Workers* workers : {static_cast<Workers*>(nullptr), &two}) {
        FailingSource source(input, c.passes, good, c.rewindable);
        Batch batch;
        bool told = false;
        const auto failure = read_relations(
            source, 64, "in", batch,
            [&] {
              told = true;
              return std::optional<Failure>();
            },
            workers);
        const std::string where = std::to_string(c.passes) + " passes, " +
                                  std::to_string(good) + " bytes" +
                                  (workers ? ", 2 workers" : "");
        ASSERT_TRUE(failure.has_value()) << where;
        EXPECT_EQ(failure->message, kInputNotRead) << where;
        EXPECT_EQ(failure->detail, "in") << where;
        EXPECT_FALSE(told) << where;
      }
    }
  }
}

// A file cut short after it was opened, as when another program empties or
// rewrites it during the run: its prefix is not the input.
TEST(ReadRelationsTest, AFileCutShortWhileReadIsNotRead) {
  const std::string input =
      "R\n\nR(a int)\n" + std::string(3000, '1') + "\n2\n3\n4\n";
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("reljoin-cut-" + std::to_string(::getpid()) + ".txt");
  Workers two(2);
  for (const size_t kept : {size_t{0}, size_t{3010}, input.size() - 2}) {
    for (const size_t piece : {size_t{64}, size_t{1 << 20}}) {
      for (Workers* workers : {static_cast<Workers*>(nullptr), &two}) {
        const std::string where = "cut to " + std::to_string(kept) +
                                  ", pieces of " + std::to_string(piece) +
                                  (workers ? ", 2 workers" : "");
        {
          std::ofstream out(path, std::ios::binary | std::ios::trunc);
          out << input;
        }
        InputFile file;
        ASSERT_TRUE(file.open(path.string()));
        std::filesystem::resize_file(path, kept);
        Batch batch;
        const auto failure =
            read_relations(file, piece, "in", batch, {}, workers);
        ASSERT_TRUE(failure.has_value()) << where;
        EXPECT_EQ(failure->message, kInputNotRead) << where;
        EXPECT_EQ(failure->detail, "in") << where;
      }
    }
  }
  std::filesystem::remove(path);
}

// With two workers a file is read in half pieces, the next one read while
// the one before is taken. A fault is the failure even when the reading of
// the half piece after it fails, however soon that reading fails: the
// reader never asks for that piece.
TEST(ReadRelationsTest, AFaultComesBeforeAReadFailureInThePieceReadAhead) {
  Workers two(2);
  const std::string row = "5,a longer value than a cell holds\n";
  std::string input = "R\n\nR(a int, b text)\n";
  while (input.size() < 1200) input += row;
  input += "2,3,4\n";
  const size_t fault_end = input.size();
  while (input.size() < 5000) input += row;
  const reference::Input fault = reference::read_input(input, "in");
  ASSERT_TRUE(fault.failed);
  for (const size_t piece : {size_t{1000}, size_t{2000}, size_t{3000}}) {
    // Reading fails right after the half piece that ends the faulty line.
    const size_t half = piece / 2;
    const size_t good = (fault_end + half - 1) / half * half;
    FailingSource source(input, 1, good, true);
    expect_same(read_in_pieces(source, piece, &two), fault,
                "reading fails at " + std::to_string(good) + ", pieces of " +
                    std::to_string(piece));
  }
}

// What the caller reports once the input is read through comes before a
// fault of the input, as a check of the output before reading would.
TEST(ReadRelationsTest, TheCallersFailureComesBeforeAFaultOfTheInput) {
  const Failure output_failure{kOutputNotOpened, "out"};
  const struct {
    std::string input;
    bool with_output_failure;
    std::string message;
  } cases[] = {
      {"R\n\nR(a int)\n1\n", false, ""},
      {"R\n\nR(a int)\n1\n", true, kOutputNotOpened},
      {"R\n\nR(a int)\n1,2\n", false, kBadDataLine},
      {"R\n\nR(a int)\n1,2\n", true, kOutputNotOpened},
      {"\n", true, kOutputNotOpened},
  };
  for (const auto& c : cases) {
    TextSource source(c.input, 4);
    Batch batch;
    int told = 0;
    const auto failure = read_relations(source, 4, "in", batch, [&] {
      ++told;
      return c.with_output_failure ? std::optional<Failure>(output_failure)
                                   : std::nullopt;
    });
    EXPECT_EQ(told, 1) << c.input;
    EXPECT_EQ(failure ? failure->message : "", c.message) << c.input;
  }
}

// Every line of up to six bytes over the bytes that matter to the fast
// path of plain data lines: the byte just above ',' ('-'), one below it that
// means nothing ('+'), a byte from 0x80 on, ',', a space, both
// parentheses and CR. Each stands as the last line without a line end,
// before another line, and between two lines with CR LF after it, so that
// its bytes are looked at both eight at a time and one by one; the header
// declares as many columns as the line has pieces between commas, or one
// more. The fast path must take a line exactly when the rule makes it
// plain (not blank, no parenthesis, no empty piece, one value per column),
// and then give the row that the splitter gives.
TEST(PlainLinesTest, EveryShortLineIsReadAsTheSplitterSays) {
  const std::string alphabet = "-+\xe9, ()\r";
  std::vector<std::string> lines = {""};
  for (size_t begin = 0, length = 0; length < 6; ++length) {
    const size_t end = lines.size();
    for (size_t i = begin; i < end; ++i) {
      for (const char c : alphabet) lines.push_back(lines[i] + c);
    }
    begin = end;
  }
  // A plain line of `width` values, long enough to be looked at eight
  // bytes at a time.
  auto filler = [](size_t width) {
    std::string text = "filler 0";
    for (size_t k = 1; k < width; ++k) text += ",filler " + std::to_string(k);
    return text;
  };
  // The rule, from the line as text mode reads it.
  auto plain = [](const std::string& line, size_t width) {
    if (reference::trim(line).empty()) return false;
    if (line.find_first_of("()") != std::string::npos) return false;
    size_t pieces = 1;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] != ',') continue;
      if (i == 0 || line[i - 1] == ',') return false;  // an empty piece
      ++pieces;
    }
    return line.back() != ',' && pieces == width;
  };
  std::vector<DataTable> tables;
  for (size_t width = 1; width <= 9; ++width) {
    std::string header = "R(";
    for (size_t k = 0; k < width; ++k) {
      header += (k > 0 ? ",c" : "c") + std::to_string(k) + " text";
    }
    tables.emplace_back("R");
    tables.back().sema_feltoltes(header + ")");
  }
  size_t failures = 0;
  for (const std::string& line : lines) {
    const size_t pieces = 1 + std::count(line.begin(), line.end(), ',');
    for (const size_t width : {pieces, pieces + 1}) {
      const std::string fill = filler(width);
      const std::string texts[] = {line, line + "\n" + fill,
                                   fill + "\n" + line + "\r\n" + fill};
      for (const std::string& text : texts) {
        std::vector<std::vector<std::string>> expected_rows;
        size_t expected_bytes = 0;
        const std::vector<std::string> text_lines =
            reference::text_mode_lines(text);
        size_t at = 0;  // where the next line starts in `text`
        for (const std::string& text_line : text_lines) {
          if (!plain(text_line, width)) break;
          expected_rows.push_back(
              reference::paramlistfelbontas(text_line, ','));
          at = text.find('\n', at);
          at = at == std::string::npos ? text.size() : at + 1;
          expected_bytes = at;
        }
        DataTable& table = tables[width - 1];
        table.truncate_rows(0);
        size_t read_lines = 0;
        const size_t bytes = read_plain_lines(table, text, read_lines);
        const bool same = bytes == expected_bytes &&
                          read_lines == expected_rows.size() &&
                          table.get_table() == expected_rows;
        EXPECT_TRUE(same) << "[" << text << "] with " << width
                          << " columns: " << read_lines << " lines, " << bytes
                          << " bytes read; expected " << expected_rows.size()
                          << " lines, " << expected_bytes << " bytes";
        failures += !same;
        if (failures > 20) return;
      }
    }
  }
}

// The line ends of sixteen bytes at once, in both forms, against the bytes
// one by one: an LF, and after it a byte that may start a blank line (a
// space, CR or LF).
TEST(ByteScanTest, SixteenBytesAtOnceAgreeWithTheBytes) {
  const std::string alphabet = "\n\r x\xa0\x0d\x8a";
  std::mt19937 rng(16);
  for (int round = 0; round < 100000; ++round) {
    char window[17];
    for (char& c : window) c = alphabet[rng() % alphabet.size()];
    unsigned lfs = 0;
    unsigned starts = 0;
    for (unsigned i = 0; i < 16; ++i) {
      if (window[i] == '\n') lfs |= 1u << i;
      const char after = window[i + 1];
      if (after == ' ' || after == '\r' || after == '\n') starts |= 1u << i;
    }
    const std::string where = "[" + std::string(window, 17) + "]";
    const LineEnds16 fast = line_ends_16(window);
    EXPECT_EQ(fast.lfs, lfs) << where;
    EXPECT_EQ(fast.starts, starts) << where;
    const LineEnds16 portable = line_ends_16_portable(window);
    EXPECT_EQ(portable.lfs, lfs) << where;
    EXPECT_EQ(portable.starts, starts) << where;
    EXPECT_EQ(bits_of_16(lfs), static_cast<unsigned>(std::popcount(lfs)));
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace reljoin
