// The input and the output file: opened, read and written in binary, and
// told apart by their identity rather than their names.
#ifndef RELJOIN_FILES_H_
#define RELJOIN_FILES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "byte_source.h"

namespace reljoin {

// An input file, read in binary from its start to its end. Text mode (a
// byte 0x1A ends the input) is the reader's (InputWindow).
class InputFile : public ByteSource {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override;

  // Opens the file at `path`. Returns false if it cannot be opened; a
  // directory counts as a file that cannot be opened.
  bool open(const std::string& path);

  bool read(char* to, size_t size, size_t& got) override;
  // A regular file's size is known, and it can be read again from where
  // reading started.
  std::optional<uint64_t> known_size() const override { return size_; }
  bool rewindable() const override { return rewindable_; }
  bool rewind() override;

  // The file's identity; on Windows its volume's serial number and its file
  // index. Both 0 for a file without one (a device such as NUL).
  uint64_t device() const { return device_; }
  uint64_t inode() const { return inode_; }

 private:
  int fd_ = -1;  // a file descriptor (on Windows, the C runtime's)
  bool rewindable_ = false;
  int64_t start_ = 0;             // where reading started
  std::optional<uint64_t> size_;  // from start_ to the end
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
};

// Whether `path` names an existing file that is the input file (the same
// file, also through a symbolic or a hard link).
bool is_same_file(const std::string& path, const InputFile& input);

// The output file, written in binary with kLineEnd as line end.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Creates or empties the file. Returns false if it cannot be opened.
  bool open(const std::string& path);
  // Takes over the file descriptor `fd` (on Windows, the C runtime's), open
  // for writing.
  void adopt(int fd);

  // Writes bytes; a failure is remembered and reported by close(). Once a
  // write has failed, nothing more is written.
  void write(std::string_view bytes);
  // Whether a write has failed.
  bool failed() const { return failed_; }

  // Closes the file. Returns false if any write or the close failed.
  bool close();

 private:
  int fd_ = -1;  // a file descriptor (on Windows, the C runtime's)
  bool failed_ = false;
};

}  // namespace reljoin

#endif  // RELJOIN_FILES_H_
