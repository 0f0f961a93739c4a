// Runs the real reljoin on every fixture folder in e2e/ and compares the
// report, standard error and exit status byte for byte.
//
// A fixture folder holds:
//   input   the input file, copied to input.txt in a fresh directory
//   args    optional: the arguments, one per line (default: input.txt and
//           report.txt)
//   report  the expected report.txt; without it, report.txt must not exist
//   stderr  optional: the expected standard error (default: nothing)
//   stdout  optional: the expected standard output (default: nothing);
//           @VERSION@ in it stands for the project version
//   status  optional: the expected exit status (default: 0)
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "process.h"

namespace reljoin::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> fixture_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(RELJOIN_FIXTURES)) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Fixture : public ::testing::TestWithParam<std::string> {};

TEST_P(Fixture, MatchesExpectedBytes) {
  const fs::path fixture = fs::path(RELJOIN_FIXTURES) / GetParam();
  const fs::path dir = make_temp_dir();
  if (fs::exists(fixture / "input")) {
    fs::copy_file(fixture / "input", dir / "input.txt");
  }
  std::vector<std::string> args = {"input.txt", "report.txt"};
  if (fs::exists(fixture / "args")) {
    args.clear();
    std::istringstream lines(read_file(fixture / "args"));
    for (std::string arg; std::getline(lines, arg);) args.push_back(arg);
  }

  const ProcessResult run = run_process(reljoin_binary(), args, dir);

  int status = 0;
  if (fs::exists(fixture / "status")) {
    status = std::stoi(read_file(fixture / "status"));
  }
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, status);
  const std::string expected_err =
      fs::exists(fixture / "stderr") ? read_file(fixture / "stderr") : "";
  EXPECT_EQ(run.err, expected_err);
  std::string expected_out;
  if (fs::exists(fixture / "stdout")) {
    expected_out = read_file(fixture / "stdout");
    const std::string placeholder = "@VERSION@";
    for (size_t at;
         (at = expected_out.find(placeholder)) != std::string::npos;) {
      expected_out.replace(at, placeholder.size(), RELJOIN_VERSION);
    }
  }
  EXPECT_EQ(run.out, expected_out);
  if (fs::exists(fixture / "report")) {
    ASSERT_TRUE(fs::exists(dir / "report.txt"));
    EXPECT_EQ(read_file(dir / "report.txt"), read_file(fixture / "report"));
  } else {
    EXPECT_FALSE(fs::exists(dir / "report.txt"));
  }
  if (fs::exists(fixture / "input")) {
    EXPECT_EQ(read_file(dir / "input.txt"), read_file(fixture / "input"))
        << "the input file changed";
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(E2e, Fixture, ::testing::ValuesIn(fixture_names()),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace reljoin::testing
