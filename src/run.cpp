#include "run.h"

#include <new>
#include <stdexcept>
#include <string_view>

#include "platform.h"
#include "reader.h"
#include "report.h"

namespace reljoin {

std::optional<Failure> run_in_memory(const std::string& input_name,
                                     std::string bytes, std::string& report) {
  try {
    bytes.resize(text_mode_length(bytes));
    Batch batch;
    if (auto failure = read_batch(bytes, input_name, batch)) return failure;
    // The relations hold copies of their values.
    std::string().swap(bytes);
    sort_pending(batch);
    TextOut out;
    write_report_consuming(batch, out);
    report = std::string(out.text());
  } catch (const std::bad_alloc&) {
    return Failure{kOutOfMemory, input_name};
  } catch (const std::length_error&) {
    return Failure{kOutOfMemory, input_name};
  }
  return std::nullopt;
}

std::optional<Failure> run_files(const std::string& input_path,
                                 const std::string& output_path) {
  try {
    InputText input;
    switch (read_input_file(input_path, input)) {
      case OpenResult::kOk:
        break;
      case OpenResult::kCannotOpen:
        return Failure{kInputNotOpened, input_path};
      case OpenResult::kReadError:
        return Failure{kInputNotRead, input_path};
    }
    // Opening the output empties it: never when it is the input.
    if (is_same_file(output_path, input)) {
      return Failure{kOutputIsInput, output_path};
    }
    OutputFile output;
    if (!output.open(output_path)) {
      return Failure{kOutputNotOpened, output_path};
    }
    Batch batch;
    if (auto failure = read_batch({input.bytes.data(), input.bytes.size()},
                                  input_path, batch)) {
      return failure;
    }
    // The relations hold copies of their values.
    BigVector<char>().swap(input.bytes);
    sort_pending(batch);
    {
      TextOut out(&output);
      write_report_consuming(batch, out);
      out.drain();
    }
    if (!output.close()) return Failure{kOutputNotWritten, output_path};
  } catch (const std::bad_alloc&) {
    return Failure{kOutOfMemory, input_path};
  } catch (const std::length_error&) {
    return Failure{kOutOfMemory, input_path};
  }
  return std::nullopt;
}

}  // namespace reljoin
