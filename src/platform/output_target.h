// Where a run's report goes. A report replaces a regular output file whole
// or not at all: it is written to a temporary file beside the output and
// put in its place once it is complete.
#ifndef RELJOIN_OUTPUT_TARGET_H_
#define RELJOIN_OUTPUT_TARGET_H_

#include <string>

#include "platform.h"

namespace reljoin {

// Makes a failed write of the output an error that the run reports instead
// of a signal that ends it: a closed pipe (SIGPIPE) and a file size limit
// (SIGXFSZ) are ignored, so that the write fails.
void ignore_write_signals();

// How the report's temporary file is made. kNamed is what a file system
// without unnamed files gets; tests ask for it to try that way on any.
enum class TemporaryKind {
  kUnnamedWherePossible,  // unnamed on Linux where the file system has them
  kNamed,
};

// The output of one run.
//
// A regular file, or a name that does not exist yet, is replaced: the report
// goes to a new temporary file in the output's directory, which commit()
// puts in the output's place. A symbolic link is followed: the file it leads
// to is replaced and the link stays. A replaced file keeps its permission
// bits; a new one gets those that creating it would give. Until commit() the
// output keeps its old content, also when the run fails or is ended by a
// signal. Nothing is synced to the disk: a power cut can still lose the
// report.
//
// On Linux the temporary file has no name (O_TMPFILE): whatever ends the
// run, SIGKILL included, it goes with the process. commit() links it in as
// the output where no output exists, or else under a temporary name
// `.NAME.reljoin-XXXXXX` that it renames over the output at once, with the
// catchable signals held off in between. Where the file system has no
// unnamed files, the temporary file is that named one from the start, and
// every signal that ends a process by default and can be caught (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
// SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, the real-time signals) removes it;
// the process then dies by that signal. A signal the run was started with
// ignored stays ignored. SIGKILL then leaves it, as does a crash.
//
// What is replaced is decided by what the output is, never by its name: a
// regular file under /dev (such as /dev/shm) is replaced too. An entry of
// /proc/self/fd (/dev/stdout, /dev/fd/N, and links to them) is written
// through a copy of the descriptor it names, never opened again: a standard
// output opened for appending is appended to. Anything else (a FIFO, a
// terminal, a socket, /dev/null, a character device) is written directly.
//
// On Windows the same holds with a named temporary file and MoveFileEx in
// place of rename: a file on a disk, or a name that does not exist yet, is
// replaced through it; devices (NUL, CON) and pipes are written directly.
// The temporary file is removed on a console control event (Ctrl-C,
// Ctrl-Break, a closed console window, logoff, shutdown), and the process
// then ends with STATUS_CONTROL_C_EXIT, as by default. A replaced file gets
// the attributes and the access rights that a new file in its directory
// gets, not its old ones.
class OutputTarget {
 public:
  OutputTarget() = default;
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;
  // Removes the temporary file unless commit() succeeded.
  ~OutputTarget();

  // Opens the output at `path` for writing. Returns false if it cannot be
  // written: an existing file that cannot be opened for writing, one that
  // the report could not be renamed over (POSIX: another's file in a sticky
  // directory that is not the user's, a mount point), or a temporary file
  // that cannot be created beside it.
  bool open(const std::string& path,
            TemporaryKind kind = TemporaryKind::kUnnamedWherePossible);

  // The file to write the report to; valid after open().
  OutputFile& file() { return file_; }

  // Flushes and closes the file, and puts the report in the output's place.
  // Returns false if a write, the flush, the close or the renaming failed;
  // the output then holds its old content (or, when written directly, what
  // reached it).
  bool commit();

  // Whether a temporary file waits to take the output's place.
  bool replacing() const { return !temp_.empty() || unnamed_ >= 0; }
  // The named temporary file while it exists (empty otherwise).
  const std::string& temporary_path() const { return temp_; }

 private:
  void discard_temporary();
  // Puts the temporary file in the place of target_, or removes it when
  // that fails. Either way no temporary file is left.
  bool move_into_place();
  // Removes the temporary file.
  void remove_temporary();
  // POSIX: the temporary file without a name, or with one. Return false
  // when it cannot be made.
  bool open_unnamed(const std::string& directory, unsigned mode);
  bool open_named(const std::string& directory, unsigned mode);

  OutputFile file_;
  std::string temp_;    // the named temporary file, while it exists
  int unnamed_ = -1;    // another descriptor of the unnamed temporary file
  std::string target_;  // the file that the temporary file replaces
};

}  // namespace reljoin

#endif  // RELJOIN_OUTPUT_TARGET_H_
