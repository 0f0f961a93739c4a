// Faults and extreme inputs on the real reljoin executable: every run ends
// with the report and exit status 0 or with one message line and exit
// status 1, and the input file keeps its bytes.
//
// The plain directory cases ("." as input or output), a small report to
// /dev/full and the output named as the input itself are end-to-end
// fixtures (tests/e2e/); here are the cases that need links, large or
// generated inputs, or a memory limit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "process.h"

namespace reljoin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A run in a fresh directory that holds `input` as input.txt.
struct RunOutcome {
  ProcessResult result;
  std::string input_after;  // input.txt after the run
  std::string report;       // report.txt after the run, if any
  bool has_report = false;
  std::vector<std::string> hidden;  // names starting with "." (temporaries)
};

RunOutcome run_reljoin(const std::string& input, std::vector<std::string> args,
                       void (*setup)(const fs::path&) = nullptr,
                       const std::string& shell_prefix = "") {
  const fs::path dir = make_temp_dir();
  write_file(dir / "input.txt", input);
  if (setup) setup(dir);
  RunOutcome run;
  run.result = run_process(reljoin_binary(), args, dir, shell_prefix);
  run.input_after = read_file(dir / "input.txt");
  run.has_report = fs::is_regular_file(dir / "report.txt");
  if (run.has_report) run.report = read_file(dir / "report.txt");
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.front() == '.') run.hidden.push_back(name);
  }
  fs::remove_all(dir);
  return run;
}

// The report section of one relation: its header line and its rows. The
// caller puts the empty line between sections.
std::string section(const std::string& header,
                    const std::vector<std::string>& rows) {
  std::string text = header + "\n";
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

// --- Inputs that must give a report. ---

struct ReportCase {
  std::string input;
  std::string report;
};

ReportCase long_line() {
  // One value of 6 MiB: more than the output buffer's chunk.
  const std::string big(6 << 20, 'x');
  const std::string r = section("R(a text,b int)", {big + ",7"});
  return {"R\n\nR(a text, b int)\n" + big + ",7\n",
          "join(R)\n\n" + r + "\n" + r};
}

ReportCase nul_bytes() {
  // NUL in the relation name, a column name and the values; sorted
  // byte-wise, so the value "\0" comes first.
  const std::string r = section("R\0S(a\0b text)"s, {"\0"s, "x\0y"s});
  return {"R\0S\n\nR\0S(a\0b text)\nx\0y\n\0\n"s,
          "join(R\0S)\n\n"s + r + "\n" + r};
}

ReportCase lone_cr() {
  // A CR directly before the LF ends the line with it; any other CR is a
  // byte of the value, also the first of "\r\r\n".
  const std::string r = section("R(a text)", {"\r", "x\ry", "z\r"});
  return {"R\n\nR(a text)\nx\ry\nz\r\r\n\r\r\n", "join(R)\n\n" + r + "\n" + r};
}

ReportCase ctrl_z_inside_line() {
  // 0x1A ends the input, in the middle of a line.
  const std::string r = section("R(a text)", {"ab", "b"});
  return {
      "R\n\nR(a text)\nb\nab\x1a"
      "cd\nef\n",
      "join(R)\n\n" + r + "\n" + r};
}

ReportCase high_bytes() {
  // Bytes from 0x80 up pass through and order after ASCII (unsigned
  // byte-wise), in names and values alike.
  const std::string r =
      section("R(a text,\xE9 int)", {"b,2", "\x80,3", "\xE1,1", "\xFF,4"});
  return {"R\n\nR(a text, \xE9 int)\n\xE1,1\nb,2\n\xFF,4\n\x80,3\n",
          "join(R)\n\n" + r + "\n" + r};
}

// The items joined by `separator`.
std::string joined(const std::vector<std::string>& items,
                   const std::string& separator) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += separator;
    text += items[i];
  }
  return text;
}

ReportCase many_relations() {
  // 3000 relations on the list line, each with one row; the chain joins
  // them all on the one shared column.
  constexpr int kCount = 3000;
  std::vector<std::string> names;
  std::string blocks, sections;
  for (int i = 0; i < kCount; ++i) {
    names.push_back(std::to_string(i));
    names.back().insert(0, 1, 'R');
    blocks += "\n";
    blocks += names.back();
    blocks += "(a int)\n1\n";
    sections += section(names.back() + "(a int)", {"1"});
    sections += "\n";
  }
  const std::string list = joined(names, ",");
  return {list + "\n" + blocks, "join(" + list + ")\n\n" + sections +
                                    section("result(a int)", {"1"})};
}

ReportCase many_columns() {
  // 5000 columns. R declares them backwards, so each value moves to its
  // column's place; the join matches on all of them.
  constexpr int kCount = 5000;
  std::vector<std::string> declared, backward_declared, values, backward_values,
      printed;
  for (int i = 0; i < kCount; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "c%04d", i);
    declared.push_back(std::string(name) + " int");
    values.push_back(std::to_string(i));
  }
  backward_declared.assign(declared.rbegin(), declared.rend());
  backward_values.assign(values.rbegin(), values.rend());
  const std::string header = joined(declared, ",");
  const std::string row = joined(values, ",");
  const std::string input = "R, S\n\nR(" + joined(backward_declared, ", ") +
                            ")\n" + joined(backward_values, ",") + "\n\nS(" +
                            joined(declared, ", ") + ")\n" + row + "\n";
  return {input, "join(R,S)\n\n" + section("R(" + header + ")", {row}) + "\n" +
                     section("S(" + header + ")", {row}) + "\n" +
                     section("result(" + header + ")", {row})};
}

ReportCase ints_beyond_32_bits() {
  // "int" values saturate to the 32-bit range for ordering:
  // 99999999999 and 2147483647 are equal as numbers (equivalent rows, which
  // the sort leaves reversed), -99999999999 orders before -5. The join
  // matches texts, so 99999999999 meets only 99999999999.
  const std::string input =
      "R, S\n\n"
      "R(a int, b text)\n99999999999,x\n2147483647,y\n-5,z\n-99999999999,w\n"
      "123456789012345678901234567890,v\n\n"
      "S(a int, c text)\n2147483647,s\n99999999999,t\n-2147483648,u\n";
  return {input,
          "join(R,S)\n\n" +
              section("R(a int,b text)", {"-99999999999,w", "-5,z",
                                          "123456789012345678901234567890,v",
                                          "2147483647,y", "99999999999,x"}) +
              "\n" +
              section("S(a int,c text)",
                      {"-2147483648,u", "99999999999,t", "2147483647,s"}) +
              "\n" +
              section("result(a int,b text,c text)",
                      {"99999999999,x,t", "2147483647,y,s"})};
}

// Cases are made when their test runs: some inputs are large.
struct NamedReportCase {
  const char* name;
  ReportCase (*make)();
};

void PrintTo(const NamedReportCase& c, std::ostream* out) { *out << c.name; }

class ReportFault : public ::testing::TestWithParam<NamedReportCase> {};

TEST_P(ReportFault, WritesExpectedReport) {
  const ReportCase c = GetParam().make();
  const RunOutcome run = run_reljoin(c.input, {"input.txt", "report.txt"});
  EXPECT_EQ(run.result.signal, 0);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  ASSERT_TRUE(run.has_report);
  EXPECT_TRUE(run.report == c.report)
      << "report of " << run.report.size() << " bytes differs from the "
      << c.report.size() << " expected";
  EXPECT_TRUE(run.input_after == c.input) << "the input file changed";
}

INSTANTIATE_TEST_SUITE_P(
    Fault, ReportFault,
    ::testing::Values(NamedReportCase{"long_line", long_line},
                      NamedReportCase{"nul_bytes", nul_bytes},
                      NamedReportCase{"lone_cr", lone_cr},
                      NamedReportCase{"ctrl_z_inside_line", ctrl_z_inside_line},
                      NamedReportCase{"high_bytes", high_bytes},
                      NamedReportCase{"many_relations", many_relations},
                      NamedReportCase{"many_columns", many_columns},
                      NamedReportCase{"ints_beyond_32_bits",
                                      ints_beyond_32_bits}),
    [](const auto& info) { return info.param.name; });

// --- Runs that must fail with one message. ---

std::string small_input() {
  return "R, S\n\nR(name text, id int)\nkorte,2\nalma,1\n\nS(id int, price "
         "int)\n1,100\n2,250\n";
}

// A report of 3 MiB: writing fails before the output is closed.
std::string large_report_input() {
  return "R\n\nR(a text)\n" + std::string(3 << 20, 'x') + "\n";
}

// Relations whose sections take more than the output's 1 MiB chunk, and
// whose product (2 * 10^10 rows) cannot be held: a run that went on after
// its first failed write would fail for want of memory.
std::string large_report_then_runaway_join() {
  std::string input = "R, S\n\nR(a int)\n";
  for (int i = 0; i < 200'000; ++i) input += std::to_string(i) + "\n";
  input += "\nS(b int)\n";
  for (int i = 0; i < 100'000; ++i) input += std::to_string(i) + "\n";
  return input;
}

void make_symlink(const fs::path& target, const fs::path& link) {
  fs::create_symlink(target, link);
}

struct FailureCase {
  const char* name;
  std::string (*input)();
  std::vector<std::string> args;
  void (*setup)(const fs::path& dir);
  std::string err;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

const FailureCase kFailureCases[] = {
    {"dev_full_large_report",
     large_report_input,
     {"input.txt", "/dev/full"},
     nullptr,
     "A kimeneti fajl nem irhato /dev/full\n"},
    {"dev_full_stops_the_run",
     large_report_then_runaway_join,
     {"input.txt", "/dev/full"},
     nullptr,
     "A kimeneti fajl nem irhato /dev/full\n"},
    {"output_symlink_to_input",
     small_input,
     {"input.txt", "link.txt"},
     [](const fs::path& dir) { make_symlink("input.txt", dir / "link.txt"); },
     "A kimeneti fajl azonos a bemenetivel link.txt\n"},
    {"output_hard_link_to_input",
     small_input,
     {"input.txt", "link.txt"},
     [](const fs::path& dir) {
       fs::create_hard_link(dir / "input.txt", dir / "link.txt");
     },
     "A kimeneti fajl azonos a bemenetivel link.txt\n"},
    {"input_symlink_output_target",
     small_input,
     {"link.txt", "input.txt"},
     [](const fs::path& dir) { make_symlink("input.txt", dir / "link.txt"); },
     "A kimeneti fajl azonos a bemenetivel input.txt\n"},
    {"output_symlink_chain_to_input",
     small_input,
     {"input.txt", "sub/link2.txt"},
     [](const fs::path& dir) {
       fs::create_directory(dir / "sub");
       make_symlink("input.txt", dir / "link1.txt");
       make_symlink("../link1.txt", dir / "sub/link2.txt");
     },
     "A kimeneti fajl azonos a bemenetivel sub/link2.txt\n"},
    {"input_symlink_to_directory",
     small_input,
     {"dirlink", "report.txt"},
     [](const fs::path& dir) {
       fs::create_directory(dir / "sub");
       fs::create_directory_symlink("sub", dir / "dirlink");
     },
     "A bemeneti fajl nem nyithato meg dirlink\n"},
    {"output_symlink_to_directory",
     small_input,
     {"input.txt", "dirlink"},
     [](const fs::path& dir) {
       fs::create_directory(dir / "sub");
       fs::create_directory_symlink("sub", dir / "dirlink");
     },
     "A kimeneti fajl nem nyithato meg dirlink\n"},
};

class FailureFault : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureFault, FailsWithOneMessage) {
  const FailureCase& c = GetParam();
  const std::string input = c.input();
  const RunOutcome run = run_reljoin(input, c.args, c.setup);
  EXPECT_EQ(run.result.signal, 0);
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(run.result.err, c.err);
  EXPECT_EQ(run.result.out, "");
  EXPECT_TRUE(run.input_after == input) << "the input file changed";
}

INSTANTIATE_TEST_SUITE_P(Fault, FailureFault,
                         ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return info.param.name; });

// --- Reading the input in pieces. ---

// An input of about 36 MiB, more than one piece of reading: CR LF line
// ends, values long and short, a blank line of spaces between the blocks.
std::string input_of_many_pieces() {
  std::string input = "R, S\r\n\r\nR(name text, id int)\r\n";
  for (int i = 0; i < 2400000; ++i) {
    input += i % 3 == 0 ? "a longer name " : "n";
    input += std::to_string(i % 7919);
    input += ',';
    input += std::to_string(i % 1000);
    input += "\r\n";
  }
  input += "   \r\nS(id int, price int)\r\n";
  for (int i = 0; i < 1000; ++i) {
    input += std::to_string(i);
    input += ',';
    input += std::to_string(i * 7);
    input += "\r\n";
  }
  return input;
}

// A pipe or standard input gives the same report as the file itself: a pipe
// is read once, without the count of the blocks ahead, each piece gathered
// from what the pipe hands over at a time.
TEST(PiecesFault, PipesAndStandardInputGiveTheFilesReport) {
  const std::string input = input_of_many_pieces();
  const RunOutcome file = run_reljoin(input, {"input.txt", "report.txt"});
  ASSERT_EQ(file.result.status, 0) << file.result.err;
  ASSERT_TRUE(file.has_report);
  EXPECT_EQ(file.report.rfind("join(R,S)\n\nR(id int,name text)\n0,", 0), 0u);
  auto make_fifo = [](const fs::path& dir) {
    ASSERT_EQ(mkfifo((dir / "in.fifo").c_str(), 0600), 0);
  };
  const struct {
    const char* name;
    std::vector<std::string> args;
    void (*setup)(const fs::path&);
    const char* shell_prefix;
  } cases[] = {
      {"fifo",
       {"in.fifo", "report.txt"},
       make_fifo,
       "{ cat input.txt > in.fifo & }"},
      {"stdin from a fifo",
       {"/dev/stdin", "report.txt"},
       make_fifo,
       "{ cat input.txt > in.fifo & } && exec < in.fifo"},
      {"stdin from the file",
       {"/dev/stdin", "report.txt"},
       nullptr,
       "exec < input.txt"},
  };
  for (const auto& c : cases) {
    const RunOutcome run = run_reljoin(input, c.args, c.setup, c.shell_prefix);
    EXPECT_EQ(run.result.status, 0) << c.name << ": " << run.result.err;
    EXPECT_TRUE(run.has_report && run.report == file.report) << c.name;
  }
}

// A failure while the input is read, or a fault in it, leaves the output
// as it was and no temporary file behind. A fault in the input is reported
// only after the output was found writable, as when the input was read
// whole before the output was opened.
TEST(PiecesFault, FailuresWhileReadingLeaveTheOutputAlone) {
  const std::string bad_end =
      input_of_many_pieces() + "1,2,3\r\n";  // its line 2401006
  const std::string bad_line = "R\n\nR(a int)\n1\n2,3\n";
  const std::string old_report = "an older report\n";
  const struct {
    const char* name;
    const std::string& input;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"read error",
       bad_line,
       {"/proc/self/mem", "report.txt"},
       "A bemeneti fajl nem olvashato /proc/self/mem\n"},
      {"bad line at the end",
       bad_end,
       {"input.txt", "report.txt"},
       "Hibas adatsor input.txt:2401006 (2 ertek kell, 3 van)\n"},
      {"bad line, output a directory",
       bad_line,
       {"input.txt", "sub"},
       "A kimeneti fajl nem nyithato meg sub\n"},
      {"bad line, output the input",
       bad_line,
       {"input.txt", "./input.txt"},
       "A kimeneti fajl azonos a bemenetivel ./input.txt\n"},
  };
  for (const auto& c : cases) {
    const RunOutcome run =
        run_reljoin(c.input, c.args, [](const fs::path& dir) {
          write_file(dir / "report.txt", "an older report\n");
          fs::create_directory(dir / "sub");
        });
    EXPECT_EQ(run.result.status, 1) << c.name;
    EXPECT_EQ(run.result.err, c.err) << c.name;
    EXPECT_TRUE(run.has_report && run.report == old_report) << c.name;
    EXPECT_TRUE(run.hidden.empty()) << c.name << ": " << run.hidden.front();
    EXPECT_TRUE(run.input_after == c.input) << c.name;
  }
}

// --- Running out of memory. ---

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Relations R(a int) and S(b int) with `rows` rows each: their product has
// rows * rows rows.
std::string product_input(int rows) {
  std::string input = "R, S\n\nR(a int)\n";
  for (int i = 0; i < rows; ++i) input += std::to_string(i) + "\n";
  input += "\nS(b int)\n";
  for (int i = 0; i < rows; ++i) input += std::to_string(i) + "\n";
  return input;
}

// 40 relations of two rows and no shared column: 2^40 rows. R0 holds 7
// written two ways, which has the chain join it step by step.
std::string chain_of_products() {
  std::string input = "R0";
  for (int i = 1; i < 40; ++i) input += ", R" + std::to_string(i);
  input += "\n\nR0(c0 int)\n7\n07\n";
  for (int i = 1; i < 40; ++i) {
    input +=
        "\nR" + std::to_string(i) + "(c" + std::to_string(i) + " int)\n1\n2\n";
  }
  return input;
}

// R(k int, a int) and S(k int, b int), 10^5 rows each, all with the key 1:
// 10^10 rows.
std::string same_key_join() {
  std::string input = "R, S\n\nR(k int, a int)\n";
  for (int i = 0; i < 100'000; ++i) input += "1," + std::to_string(i) + "\n";
  input += "\nS(k int, b int)\n";
  for (int i = 0; i < 100'000; ++i) input += "1," + std::to_string(i) + "\n";
  return input;
}

struct MemoryCase {
  const char* name;
  std::string (*input)();
  const char* input_arg;
  const char* err;
};

void PrintTo(const MemoryCase& c, std::ostream* out) { *out << c.name; }

class MemoryFault : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryFault, EndsWithMessage) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the "
                    "limit allows; this runs in the release build";
  }
  const MemoryCase& c = GetParam();
  const std::string input = c.input();
  // 400 MB of address space.
  const RunOutcome run =
      run_reljoin(input, {c.input_arg, "report.txt"}, {}, "ulimit -v 400000");
  EXPECT_EQ(run.result.signal, 0);
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(run.result.err, c.err);
  EXPECT_TRUE(run.input_after == input) << "the input file changed";
}

INSTANTIATE_TEST_SUITE_P(
    Fault, MemoryFault,
    ::testing::Values(
        // 400 million rows: far beyond the limit at once.
        MemoryCase{"product_of_two_large_relations",
                   [] { return product_input(20000); }, "input.txt",
                   "Nincs eleg memoria input.txt\n"},
        // 25 million rows: 400 MB of cells, past the address space left.
        MemoryCase{"sort_of_a_large_product",
                   [] { return product_input(5000); }, "input.txt",
                   "Nincs eleg memoria input.txt\n"},
        // 2^40 rows from an input of 1 KB.
        MemoryCase{"chain_of_products", chain_of_products, "input.txt",
                   "Nincs eleg memoria input.txt\n"},
        // 10^10 rows: past the row limit.
        MemoryCase{"same_key_join", same_key_join, "input.txt",
                   "Nincs eleg memoria input.txt\n"},
        // An input that never ends.
        MemoryCase{"endless_input", small_input, "/dev/zero",
                   "Nincs eleg memoria /dev/zero\n"}),
    [](const auto& info) { return info.param.name; });

// --- The informational options on a full standard output. ---

// --help, -h and --version end with status 1, not 0, when their text cannot
// be written.
TEST(InformationalOptionFault, FailsWhenStandardOutputIsFull) {
  for (const char* option : {"--help", "-h", "--version"}) {
    const RunOutcome run =
        run_reljoin(small_input(), {option}, nullptr, "exec >/dev/full");
    EXPECT_EQ(run.result.signal, 0) << option;
    EXPECT_EQ(run.result.status, 1) << option;
    EXPECT_EQ(run.result.out, "") << option;
    EXPECT_FALSE(run.has_report) << option;
  }
}

}  // namespace
}  // namespace reljoin::testing
