// Runs the real reljoin executable for end-to-end tests.
#ifndef RELJOIN_TESTS_PROCESS_H_
#define RELJOIN_TESTS_PROCESS_H_

#include <filesystem>
#include <string>
#include <vector>

namespace reljoin::testing {

struct ProcessResult {
  int status = -1;  // exit status, or -1 if the process did not exit
  int signal = 0;   // the signal that ended it, if any
  std::string err;  // everything written to standard error
  std::string out;  // everything written to standard output
};

// Runs `program` with `args` in directory `cwd`, standard input from
// /dev/null. `shell_prefix`, when not empty, is a shell command run before
// the program in the same shell (for example "ulimit -v 100000"), with the
// program started by exec.
ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const std::filesystem::path& cwd,
                          const std::string& shell_prefix = "");

// A process started by start_process() and not waited for yet.
struct StartedProcess {
  int pid = -1;
  std::filesystem::path capture_dir;  // holds its standard output and error
};

// Starts what run_process() runs, without waiting for it. When `stdout_fd`
// is not -1, the process writes its standard output there instead of to a
// capture file.
StartedProcess start_process(const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             const std::filesystem::path& cwd,
                             const std::string& shell_prefix = "",
                             int stdout_fd = -1);

// Waits for a started process to end.
ProcessResult wait_process(const StartedProcess& process);

// The reljoin executable under test: $RELJOIN_BIN, set by CTest.
std::filesystem::path reljoin_binary();

// A fresh, empty directory under the system temporary directory.
std::filesystem::path make_temp_dir();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace reljoin::testing

#endif  // RELJOIN_TESTS_PROCESS_H_
