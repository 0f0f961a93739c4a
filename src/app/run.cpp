#include "run.h"

#include <functional>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "chain.h"
#include "output_target.h"
#include "platform.h"
#include "reader.h"
#include "report.h"
#include "text_out.h"
#include "tuning.h"

namespace reljoin {

namespace {

// The pipeline from reading the input on: `read` reads it into the batch,
// and may sort on the pipeline's workers.
// The report goes to `file`, or, without a file, into `report`.
std::optional<Failure> run_pipeline(
    const std::function<std::optional<Failure>(Batch&, Workers&)>& read,
    OutputFile* file, std::string* report, unsigned worker_count) {
  Workers workers(worker_count);
  Batch batch;
  if (auto failure = read(batch, workers)) return failure;
  TextOut out(file);
  write_relations(batch, out, &workers);
  const DataTable result = join_chain(std::move(batch.relations), workers);
  write_section(result, out, &workers);
  if (file != nullptr) {
    out.drain();
  } else {
    *report = std::string(out.text());
  }
  return std::nullopt;
}

// `run()`, with a shortage of memory as the failure of the input.
template <class Run>
std::optional<Failure> out_of_memory_as_failure(const std::string& input_name,
                                                Run run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return Failure{kOutOfMemory, input_name};
  } catch (const std::length_error&) {
    return Failure{kOutOfMemory, input_name};
  }
}

}  // namespace

DataTable join_chain(std::vector<DataTable> relations, Workers& workers) {
  return join_left_to_right(std::move(relations), workers);
}

std::optional<Failure> run_in_memory(const std::string& input_name,
                                     std::string bytes, std::string& report,
                                     std::optional<unsigned> workers,
                                     size_t least_range_bytes) {
  return out_of_memory_as_failure(input_name, [&] {
    bytes.resize(text_mode_length(bytes));
    return run_pipeline(
        [&](Batch& batch, Workers& pool) {
          return read_relations(
              bytes, input_name, batch, [&] { std::string().swap(bytes); },
              &pool, least_range_bytes);
        },
        nullptr, &report, workers.value_or(default_worker_count()));
  });
}

std::optional<Failure> run_files(const std::string& input_path,
                                 const std::string& output_path) {
  return out_of_memory_as_failure(input_path, [&]() -> std::optional<Failure> {
    InputFile input;
    if (!input.open(input_path)) return Failure{kInputNotOpened, input_path};
    // The output is looked at once the input has been read through, as
    // when the input was read whole before anything else: a fault in the
    // input is reported only if the output can be written, and a FIFO
    // output is not opened while its reader may still be writing the input.
    OutputTarget output;
    auto open_output = [&]() -> std::optional<Failure> {
      // The report would replace the input.
      if (is_same_file(output_path, input)) {
        return Failure{kOutputIsInput, output_path};
      }
      if (!output.open(output_path)) {
        return Failure{kOutputNotOpened, output_path};
      }
      return std::nullopt;
    };
    // The first write that fails ends the run: the report cannot be whole.
    try {
      if (auto failure = run_pipeline(
              [&](Batch& batch, Workers& pool) {
                return read_relations(input, tuning::kInputPiece, input_path,
                                      batch, open_output, &pool);
              },
              &output.file(), nullptr, default_worker_count())) {
        return failure;
      }
    } catch (const ReportNotWritten&) {
      return Failure{kOutputNotWritten, output_path};
    }
    if (!output.commit()) return Failure{kOutputNotWritten, output_path};
    return std::nullopt;
  });
}

}  // namespace reljoin
