#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "hash.h"
#include "messages.h"
#include "platform.h"
#include "reader.h"
#include "reference.h"
#include "sanitizer.h"
#include "workers.h"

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

// A random input of a few relations in several blocks each, with short and
// long texts drawn from small sets, so that join keys and long texts repeat.
std::string random_input(std::mt19937& rng) {
  static const char* const kValues[] = {"7",
                                        "07",
                                        "-3",
                                        "0",
                                        "x",
                                        "abc",
                                        "longer than seven",
                                        "longer than seven bytes",
                                        "2147483647",
                                        "yet another long text"};
  static const char* const kColumns[] = {"a", "b", "c"};
  const size_t relations = 1 + rng() % 3;
  std::string list, blocks;
  for (size_t r = 0; r < relations; ++r) {
    const std::string name(1, static_cast<char>('P' + r));
    if (r) list += ", ";
    list += name;
    std::vector<std::string> columns;
    for (const char* column : kColumns) {
      if (rng() % 2) columns.push_back(column);
    }
    if (columns.empty()) columns.push_back(kColumns[rng() % 3]);
    std::string header = name + "(";
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i) header += ", ";
      header += columns[i];
      header += rng() % 2 ? " int" : " text";
    }
    header += ")\n";
    const size_t spread = 2 + rng() % 9;
    for (size_t block = rng() % 4; block-- > 0;) {
      blocks += "\n";
      blocks += header;
      for (size_t row = rng() % 6; row-- > 0;) {
        for (size_t i = 0; i < columns.size(); ++i) {
          if (i) blocks += ",";
          blocks += kValues[rng() % spread];
        }
        blocks += "\n";
      }
    }
  }
  list += "\n";
  return list + blocks;
}

TEST(RunInMemoryTest, ReportDoesNotDependOnHashSeed) {
  std::mt19937 rng(20261215);
  for (int trial = 0; trial < 300; ++trial) {
    const std::string input = random_input(rng);
    std::string first, second;
    set_hash_seed(1);
    const std::optional<Failure> failed_first =
        run_in_memory("in", input, first);
    set_hash_seed(0x5eed0000 + trial);
    const std::optional<Failure> failed_second =
        run_in_memory("in", input, second);
    ASSERT_EQ(failed_first.has_value(), failed_second.has_value()) << input;
    ASSERT_EQ(first, second) << input;
  }
}

// A random input for runs with several workers, and where its first fault
// stands. Relations share column names, so that they join; int values
// are written several ways (7, 07, +7, " 7"), so that rows tie; texts
// are short or long; lines end in LF or CR LF; blocks of one relation
// come in several pieces, among blocks of relations that are not listed.
struct WorkerCase {
  std::string text;
  size_t fault_line = 0;  // 0: no fault
  std::string fault_message;
};

class WorkerCaseWriter {
 public:
  WorkerCaseWriter(std::mt19937& rng, bool crlf) : rng_(rng), crlf_(crlf) {}

  void line(const std::string& text) {
    out_.text += text;
    out_.text += crlf_ && rng_() % 4 != 0 ? "\r\n" : "\n";
    ++line_;
  }
  // Notes a fault on the line just written, if it is the first one.
  void fault(const char* message) {
    if (out_.fault_line == 0) {
      out_.fault_line = line_;
      out_.fault_message = message;
    }
  }
  WorkerCase take() { return std::move(out_); }

 private:
  std::mt19937& rng_;
  bool crlf_;
  size_t line_ = 0;
  WorkerCase out_;
};

std::string random_int(std::mt19937& rng, uint32_t below) {
  const std::string number = std::to_string(rng() % below);
  switch (rng() % 6) {
    case 0:
      return "0" + number;
    case 1:
      return "+" + number;
    case 2:
      return " " + number + " ";
    default:
      return number;
  }
}

std::string random_text(std::mt19937& rng, uint32_t kinds) {
  static const char* const kTexts[] = {
      "x",   "alma",        "korte", "szilva with a long name",
      "b c", "longer text", "zz"};
  const std::string text = kTexts[rng() % 7];
  return kinds <= 7 ? text : text + std::to_string(rng() % (kinds / 7));
}

struct Schema {
  std::string name;
  std::vector<std::string> columns;  // in declared order
};

// One block of `schema`: the header, then `rows` lines, some of them in
// parentheses or spaced out. With `bad_lines`, a line now and then has one
// value too many; `other_columns` tells that the header is a fault.
void write_block(WorkerCaseWriter& out, std::mt19937& rng, const Schema& schema,
                 const std::map<std::string, bool>& is_int, size_t rows,
                 uint32_t keys, bool listed, bool bad_lines,
                 bool other_columns) {
  std::string header = schema.name + "(";
  for (size_t i = 0; i < schema.columns.size(); ++i) {
    if (i) header += ", ";
    header +=
        schema.columns[i] + (is_int.at(schema.columns[i]) ? " int" : " text");
  }
  out.line(header + ")");
  if (other_columns) out.fault(kOtherColumns);
  for (size_t r = 0; r < rows; ++r) {
    std::string values;
    const size_t count =
        schema.columns.size() + (bad_lines && rng() % 50 == 0 ? 1 : 0);
    for (size_t i = 0; i < count; ++i) {
      if (i) values += rng() % 8 == 0 ? " , " : ",";
      const std::string& column =
          schema.columns[std::min(i, schema.columns.size() - 1)];
      values +=
          is_int.at(column) ? random_int(rng, keys) : random_text(rng, keys);
    }
    out.line(rng() % 10 == 0 ? "row(" + values + ") tail" : values);
    if (listed && count != schema.columns.size()) out.fault(kBadDataLine);
  }
}

WorkerCase random_worker_case(std::mt19937& rng, bool large, bool faults) {
  WorkerCaseWriter out(rng, rng() % 2 == 0);
  std::map<std::string, bool> is_int;
  for (const char* column : {"a", "b", "c", "d"}) is_int[column] = rng() % 2;
  is_int["e"] = false;
  std::vector<Schema> schemas;
  const size_t relations = large ? 2 : 2 + rng() % 3;
  std::string list;
  for (size_t r = 0; r < relations; ++r) {
    Schema schema{std::string(1, static_cast<char>('R' + r)), {}};
    for (const char* column : {"a", "b", "c", "d"}) {
      if (rng() % 2) schema.columns.push_back(column);
    }
    if (schema.columns.empty()) schema.columns.push_back("a");
    std::shuffle(schema.columns.begin(), schema.columns.end(), rng);
    list += (r ? ", " : "") + schema.name;
    schemas.push_back(schema);
  }
  if (large) {
    // The first relation large enough that its section and the result's
    // are formatted in several pieces; the second holds about one row per
    // key of the first.
    schemas[0].columns = {"b", "a"};
    schemas[1].columns = {"a", "c"};
    is_int["a"] = true;
    is_int["b"] = false;
  }
  out.line(rng() % 2 ? "join(" + list + ")" : list);

  // Every relation's blocks, and some of a relation that is not listed, in
  // a random order.
  struct Piece {
    size_t schema;  // schemas.size(): not listed
    size_t rows;
  };
  std::vector<Piece> pieces;
  for (size_t r = 0; r < relations; ++r) {
    const size_t blocks = 1 + rng() % 3;
    for (size_t b = 0; b < blocks; ++b) {
      const size_t rows =
          large ? (r == 0 ? 40000 / blocks : 1000 / blocks) : rng() % 25;
      pieces.push_back({r, rows});
    }
  }
  for (size_t u = rng() % 3; u-- > 0;) pieces.push_back({relations, 5});
  std::shuffle(pieces.begin(), pieces.end(), rng);

  const uint32_t keys = large ? 1000 : 4 + rng() % 12;
  std::vector<bool> has_block(relations, false);
  const Schema unlisted{"X", {"a"}};
  for (const Piece& piece : pieces) {
    for (size_t blank = 1 + rng() % 2; blank-- > 0;) {
      out.line(rng() % 2 ? "" : "  ");
    }
    if (piece.schema == relations) {
      write_block(out, rng, unlisted, is_int, piece.rows, keys, false, true,
                  false);
      continue;
    }
    Schema schema = schemas[piece.schema];
    // A later block that declares other columns is a fault at its header.
    const bool other = faults && has_block[piece.schema] && rng() % 6 == 0;
    if (other) schema.columns.push_back("e");
    std::shuffle(schema.columns.begin(), schema.columns.end(), rng);
    write_block(out, rng, schema, is_int, piece.rows, keys, true, faults,
                other);
    has_block[piece.schema] = true;
  }
  return out.take();
}

// The whole run gives the same report, or the same failure, whatever the
// number of workers: whatever runs at once, or in pieces, must not show in
// the result. The first fault in the input is the one reported. The large
// inputs make relations, joins and sections of tens of thousands of rows.
TEST(RunInMemoryTest, WorkersDoNotChangeTheRun) {
  std::mt19937 rng(4711);
  for (int trial = 0; trial < 160; ++trial) {
    // Every 30th input is large, and every other large one has no fault.
    const bool large = trial % 30 == 0;
    const bool faults = large ? trial % 60 != 0 : rng() % 2 == 0;
    const WorkerCase input = random_worker_case(rng, large, faults);
    std::string reports[3];
    std::optional<Failure> failures[3];
    const unsigned counts[3] = {1, 2, 8};
    // Ranges of a few lines, so that small blocks are read at once too.
    const size_t range = 1 + rng() % 200;
    for (int k = 0; k < 3; ++k) {
      failures[k] =
          run_in_memory("in", input.text, reports[k], counts[k], range);
    }
    const std::string where = "trial " + std::to_string(trial);
    if (input.fault_line == 0) {
      ASSERT_FALSE(failures[0]) << where << ": " << failures[0]->detail;
    } else {
      ASSERT_TRUE(failures[0]) << where;
      EXPECT_EQ(failures[0]->message, input.fault_message) << where;
      EXPECT_EQ(failures[0]->detail.substr(0, failures[0]->detail.find(' ')),
                "in:" + std::to_string(input.fault_line))
          << where;
    }
    for (int k = 1; k < 3; ++k) {
      ASSERT_EQ(failures[k].has_value(), failures[0].has_value())
          << where << ", " << counts[k] << " workers";
      if (failures[0]) {
        EXPECT_EQ(failures[k]->message, failures[0]->message) << where;
        EXPECT_EQ(failures[k]->detail, failures[0]->detail)
            << where << ", " << counts[k] << " workers";
      } else if (reports[k] != reports[0]) {
        // Where they part, rather than a diff of a megabyte.
        const size_t at = static_cast<size_t>(
            std::mismatch(reports[k].begin(), reports[k].end(),
                          reports[0].begin(), reports[0].end())
                .first -
            reports[k].begin());
        FAIL() << where << ", " << counts[k] << " workers: the report "
               << "differs from byte " << at << " on: \""
               << reports[k].substr(at, 40) << "\" instead of \""
               << reports[0].substr(at, 40) << "\"";
      }
    }
  }
}

TEST(MessagesTest, AccentedLettersAreSingleBytes) {
  EXPECT_EQ(std::string(kWrongArgumentCount), "Hib\xE1s param\xE9tersz\xE1m");
  EXPECT_EQ(std::string(kWrongArgumentCount).size(), 19u);
}

// An input of `before`, a value of 4 GiB and `after`, made as it is read
// instead of held. The value is 'x' but for its last 512 MiB, which are NUL
// bytes: the plain-line reader passes over 'x' eight bytes at a time and
// looks at each NUL byte on its own, but NUL bytes cost no memory, since
// read() writes only the pages that do not hold zeros already, and the
// window's fresh buffer does. So the value takes 3.5 GiB and a few seconds.
class FourGiBValueSource : public ByteSource {
 public:
  static constexpr uint64_t kZeroBytes = uint64_t{512} << 20;

  // A value of `value_bytes` bytes, the last kZeroBytes of them zeros.
  FourGiBValueSource(std::string before, std::string after,
                     uint64_t value_bytes = uint64_t{1} << 32)
      : kValueBytes(value_bytes),
        before_(std::move(before)),
        after_(std::move(after)) {}

  // The bytes handed out so far.
  uint64_t pulled() const { return pos_; }

  bool read(char* to, size_t size, size_t& got) override {
    got = 0;
    while (got < size) {
      uint64_t at = pos_;
      const uint64_t letters = kValueBytes - kZeroBytes;
      size_t n;
      if (at < before_.size()) {
        n = std::min<uint64_t>(size - got, before_.size() - at);
        std::memcpy(to + got, before_.data() + at, n);
      } else if ((at -= before_.size()) < letters) {
        n = std::min<uint64_t>(size - got, letters - at);
        std::memset(to + got, 'x', n);
      } else if ((at -= letters) < kZeroBytes) {
        n = std::min<uint64_t>(size - got, kZeroBytes - at);
        put_zeros(to + got, n);
      } else if ((at -= kZeroBytes) < after_.size()) {
        n = std::min<uint64_t>(size - got, after_.size() - at);
        std::memcpy(to + got, after_.data() + at, n);
      } else {
        break;
      }
      got += n;
      pos_ += n;
    }
    return true;
  }

  std::optional<uint64_t> known_size() const override {
    return before_.size() + kValueBytes + after_.size();
  }

 private:
  // Zeros to `to`, writing only the pages that hold something else.
  static void put_zeros(char* to, size_t n) {
    static const char kZeroPage[4096] = {};
    for (size_t i = 0; i < n; i += sizeof kZeroPage) {
      const size_t m = std::min(sizeof kZeroPage, n - i);
      if (std::memcmp(to + i, kZeroPage, m) != 0) std::memset(to + i, 0, m);
    }
  }

  const uint64_t kValueBytes;
  std::string before_, after_;
  uint64_t pos_ = 0;
};

TEST(ReadBatchTest, ValueOf4GiBIsReportedWithItsLine) {
  if (RELJOIN_ASAN) GTEST_SKIP() << "runs in the release build";
  constexpr uint64_t k4GiB = uint64_t{1} << 32;
  const struct {
    std::string before;
    std::string after;
    uint64_t value_bytes;
    unsigned workers;
    std::string message;
    std::string detail;
  } cases[] = {
      // The last line.
      {"R\n\nR(a text)\nx\n", "", k4GiB, 1, kValueTooLong,
       "in.txt:5 (4 GiB vagy hosszabb)"},
      // A value of 5 GiB in the second of two columns, read no further than
      // 4 GiB of it.
      {"R\n\nR(a text, b text)\nx,y\n  a,", "\n", k4GiB + (1 << 30), 2,
       kValueTooLong, "in.txt:5 (4 GiB vagy hosszabb)"},
      // Read in ranges on two threads, after a fault that comes first.
      {"R\n\nR(a text)\nxyz\ny,z\n", "\nz\n", k4GiB, 2, kBadDataLine,
       "in.txt:5 (1 ertek kell, 2 van)"},
  };
  for (const auto& c : cases) {
    FourGiBValueSource source(c.before, c.after, c.value_bytes);
    Workers workers(c.workers);
    Batch batch;
    // A piece longer than the input: the window reads it in one, into a
    // buffer of its size, and never copies the value to grow.
    const std::optional<Failure> failure = read_relations(
        source, *source.known_size() + 1, "in.txt", batch, {}, &workers, 2);
    ASSERT_TRUE(failure.has_value()) << c.detail;
    EXPECT_EQ(failure->message, c.message);
    EXPECT_EQ(failure->detail, c.detail);
    // The reading stops once the line holds a value too long, before the
    // rest of it is read and the value stored.
    EXPECT_LE(source.pulled(), c.before.size() + k4GiB) << c.detail;
  }
}

// Chains of random relations against the nested-loop join applied step by
// step. Column names sort between, before and after those of the steps
// before (c10 before c2, a prefix first), some are shared with any earlier
// relation and typed differently there, and values of eight bytes and more
// live in the relations' arenas, which the result must keep alive when the
// chain frees its inputs.
TEST(JoinChainTest, MatchesNestedLoopJoinsStepByStep) {
  const std::vector<std::string> kNames = {"a",   "a0", "b",  "c1",
                                           "c10", "c2", "id", "z"};
  const std::vector<std::string> kTypes = {"int", "text"};
  const std::vector<std::string> kValues = {
      "7", "07", "x", "long value one", "long value", ""};
  std::mt19937 rng(12);
  for (int round = 0; round < 300; ++round) {
    const size_t count = 2 + rng() % 5;
    std::vector<DataTable> relations;
    std::vector<reference::Relation> expected_inputs;
    std::string described;
    for (size_t i = 0; i < count; ++i) {
      std::vector<std::string> names;
      for (const std::string& name : kNames) {
        if (rng() % 4 == 0) names.push_back(name);
      }
      if (names.empty()) names.push_back(kNames[rng() % kNames.size()]);
      std::shuffle(names.begin(), names.end(), rng);
      std::string relation_name = "R";
      relation_name += std::to_string(i);
      std::string header = relation_name;
      header += '(';
      reference::Relation relation;
      for (size_t k = 0; k < names.size(); ++k) {
        const std::string& type = kTypes[rng() % kTypes.size()];
        header += (k ? ", " : "") + names[k] + " " + type;
        relation.sema[names[k]] = type;
      }
      header += ")";
      DataTable table(relation_name);
      table.sema_feltoltes(header);
      described += header;
      // Few rows and few values: products stay small, keys match often.
      const size_t rows = rng() % 4;
      for (size_t r = 0; r < rows; ++r) {
        std::map<std::string, std::string> values;
        std::string line;
        for (size_t k = 0; k < names.size(); ++k) {
          const std::string& value = kValues[rng() % kValues.size()];
          values[names[k]] = value;
          line += (k ? "," : "") + (value.empty() ? std::string(" ") : value);
        }
        ASSERT_TRUE(table.insert(line)) << header << " " << line;
        reference::Row row;
        for (const auto& column : relation.sema) {
          row.push_back(values[column.first]);
        }
        relation.rows.push_back(row);
        described += " " + line;
      }
      described += "; ";
      table.rendezes();
      relation.rows = reference::rendezes(relation.sema, relation.rows);
      relations.push_back(std::move(table));
      expected_inputs.push_back(std::move(relation));
    }
    reference::Relation expected = expected_inputs[0];
    for (size_t i = 1; i < count; ++i) {
      expected = reference::join(expected, expected_inputs[i]);
    }
    Workers workers(1 + round % 2);
    const DataTable result = join_chain(std::move(relations), workers);
    ASSERT_EQ(result.get_nev(), "result") << described;
    ASSERT_EQ(result.get_sema(), expected.sema) << described;
    ASSERT_EQ(result.get_table(), expected.rows) << described;
  }
}

}  // namespace
}  // namespace reljoin
