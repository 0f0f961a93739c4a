/*
 * Runs a program in a forked child and collects what it wrote by sending its output to files in a
 * fresh temporary directory. start_process() hands back the child's pid with that directory;
 * wait_process() reaps the pid, reads the files and deletes the directory, so a started process is
 * to be waited for once. With files instead of pipes, the parent need not drain anything while the
 * child runs.
 */
#include "process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace reljoin::testing {

StartedProcess start_process(const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             const std::filesystem::path& cwd,
                             const std::string& shell_prefix, int stdout_fd) {
  const std::filesystem::path dir = make_temp_dir();
  const std::string out_path = (dir / "stdout").string();
  const std::string err_path = (dir / "stderr").string();

  std::vector<std::string> argv_text;
  if (shell_prefix.empty()) {
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
  } else {
    // sh -c 'PREFIX && exec "$0" "$@"' PROGRAM ARGS...
    argv_text = {"/bin/sh", "-c", shell_prefix + " && exec \"$0\" \"$@\"",
                 program.string()};
    // The shell takes the word after its command string as $0 and these as "$@", so an argument
    // such as `a b` stays one word and is not parsed again.
    argv_text.insert(argv_text.end(), args.begin(), args.end());
  }
  // These pointers lead into argv_text, which must stay unchanged until execv(); the null ends the
  // list.
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = stdout_fd >= 0 ? stdout_fd
                                   : open(out_path.c_str(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) {
      // _exit() skips the exit handlers and stdio buffers that the child copied from the parent.
      _exit(127);
    }
    execv(argv[0], argv.data());
    // Reached only when execv() fails, so the parent sees status 127.
    _exit(127);
  }
  return {pid, dir};
}

ProcessResult wait_process(const StartedProcess& process) {
  int wait_status = 0;
  // A signal can interrupt the wait before the child ends; then it is repeated.
  while (waitpid(process.pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  ProcessResult result;
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  // Empty when the caller gave its own stdout_fd, since no such file was made.
  result.out = read_file(process.capture_dir / "stdout");
  result.err = read_file(process.capture_dir / "stderr");
  std::filesystem::remove_all(process.capture_dir);
  return result;
}

ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const std::filesystem::path& cwd,
                          const std::string& shell_prefix) {
  return wait_process(start_process(program, args, cwd, shell_prefix));
}

std::filesystem::path reljoin_binary() {
  const char* bin = std::getenv("RELJOIN_BIN");
  if (bin == nullptr) throw std::runtime_error("RELJOIN_BIN is not set");
  // The child changes directory before execv(), so a relative path would be looked up in the wrong
  // place.
  return std::filesystem::absolute(bin);
}

std::filesystem::path make_temp_dir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "reljoin-test-XXXXXX").string();
  // mkdtemp() writes the chosen name over the X's in place.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  return pattern;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace reljoin::testing
