// The output file, written through the C library's stream.
#include "files.h"

namespace reljoin {

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool OutputFile::open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "wb");
  failed_ = false;
  return file_ != nullptr;
}

void OutputFile::open(std::FILE* file) {
  file_ = file;
  failed_ = false;
}

void OutputFile::write(std::string_view bytes) {
  if (file_ == nullptr || failed_ || bytes.empty()) return;
  // A short count marks the file as failed: later writes do nothing, and close() returns false.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    failed_ = true;
  }
}

bool OutputFile::close() {
  if (file_ == nullptr) return false;
  bool ok = !failed_;
  // No early return here: fclose must run even after a failure, or the stream would leak.
  if (std::fflush(file_) != 0) ok = false;
  if (std::ferror(file_) != 0) ok = false;
  if (std::fclose(file_) != 0) ok = false;
  // Keeps the destructor from closing the stream again.
  file_ = nullptr;
  return ok;
}

}  // namespace reljoin
