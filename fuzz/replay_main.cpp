// Replays inputs through the fuzz target without libFuzzer, so that the
// corpus runs as an ordinary test with any compiler.
//
//   fuzz_replay DIR...
//
// Each regular file directly in a DIR is one input, and so is the file
// "input" of each of its subdirectories (the end-to-end fixture layout).
// A failed check aborts; otherwise prints the number of inputs run and
// exits 0, or exits 1 when no input was found.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_of(const fs::path& dir) {
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      inputs.push_back(entry.path());
    } else if (entry.is_directory() &&
               fs::is_regular_file(entry.path() / "input")) {
      inputs.push_back(entry.path() / "input");
    }
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    if (!fs::is_directory(argv[i], error)) {
      std::fprintf(stderr, "fuzz_replay: not a directory: %s\n", argv[i]);
      return 1;
    }
    for (const fs::path& path : inputs_of(argv[i])) {
      std::ifstream in(path, std::ios::binary);
      const std::string bytes(std::istreambuf_iterator<char>(in), {});
      if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "fuzz_replay: cannot read %s\n", path.c_str());
        return 1;
      }
      // Named first, so that a failed check shows which input it was.
      std::fprintf(stderr, "%s\n", path.c_str());
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()),
                             bytes.size());
      ++count;
    }
  }
  std::printf("fuzz_replay: %zu inputs run\n", count);
  return count > 0 ? 0 : 1;
}
