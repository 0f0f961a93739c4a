// Where a run's report goes. A report replaces a regular output file whole
// or not at all: it is written to a temporary file beside the output and
// renamed over it once it is complete.
#ifndef RELJOIN_OUTPUT_TARGET_H_
#define RELJOIN_OUTPUT_TARGET_H_

#include <string>

#include "platform.h"

namespace reljoin {

// Makes a failed write of the output an error that the run reports instead
// of a signal that ends it: a closed pipe (SIGPIPE) and a file size limit
// (SIGXFSZ) are ignored, so that the write fails.
void ignore_write_signals();

// The output of one run.
//
// A regular file, or a name that does not exist yet, is replaced: the report
// goes to a new temporary file `.NAME.reljoin-XXXXXX` in the output's
// directory, which commit() renames over the output. A symbolic link is
// followed: the file it leads to is replaced and the link stays. A replaced
// file keeps its permission bits; a new one gets those that creating it
// would give. Until commit() the output keeps its old content, also when the
// run fails or is ended by SIGINT, SIGTERM or SIGHUP: the temporary file is
// then removed (and the process dies by that signal). Nothing is synced to
// the disk: a power cut can still lose the report.
//
// What is replaced is decided by what the output is, never by its name: a
// regular file under /dev (such as /dev/shm) is replaced too. An entry of
// /proc/self/fd (/dev/stdout, /dev/fd/N, and links to them) is written
// through a copy of the descriptor it names, never opened again: a standard
// output opened for appending is appended to. Anything else (a FIFO, a
// terminal, a socket, /dev/null, a character device) is written directly.
//
// On Windows the same holds with MoveFileEx in place of rename: a file on a
// disk, or a name that does not exist yet, is replaced through the
// temporary file; devices (NUL, CON) and pipes are written directly. The
// temporary file is removed on a console control event (Ctrl-C, Ctrl-Break,
// a closed console window, logoff, shutdown), and the process then ends
// with STATUS_CONTROL_C_EXIT, as by default. A replaced file gets the
// attributes and the access rights that a new file in its directory gets, not
// its old ones.
class OutputTarget {
 public:
  OutputTarget() = default;
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;
  // Removes the temporary file unless commit() succeeded.
  ~OutputTarget();

  // Opens the output at `path` for writing. Returns false if it cannot be
  // written: an existing file that cannot be opened for writing, or a
  // temporary file that cannot be created beside it.
  bool open(const std::string& path);

  // The file to write the report to; valid after open().
  OutputFile& file() { return file_; }

  // Flushes and closes the file, and puts the report in the output's place.
  // Returns false if a write, the flush, the close or the rename failed; the
  // output then holds its old content (or, when written directly, what
  // reached it).
  bool commit();

  // The temporary file while it exists (empty otherwise).
  const std::string& temporary_path() const { return temp_; }

 private:
  void discard_temporary();
  // Puts the temporary file `from` in the place of `to`, or removes it when
  // that fails. Either way the handler has no file to remove afterwards.
  static bool move_into_place(const std::string& from, const std::string& to);
  // Removes the temporary file at `path`, which the handler then forgets.
  static void remove_temporary(const std::string& path);

  OutputFile file_;
  std::string temp_;    // the temporary file, while it exists
  std::string target_;  // the file that the temporary file replaces
};

}  // namespace reljoin

#endif  // RELJOIN_OUTPUT_TARGET_H_
