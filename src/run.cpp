#include "run.h"

#include <functional>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "output_target.h"
#include "platform.h"
#include "reader.h"
#include "report.h"

namespace reljoin {

namespace {

// The pipeline from the input's bytes (text mode applied) on. The reader
// calls `release_input` once the relations hold what they need of the
// bytes. The report goes to `file`, or, without a file, into `report`.
std::optional<Failure> run_pipeline(std::string_view input,
                                    const std::string& input_name,
                                    const std::function<void()>& release_input,
                                    OutputFile* file, std::string* report,
                                    unsigned worker_count) {
  Workers workers(worker_count);
  Batch batch;
  if (auto failure =
          read_relations(input, input_name, batch, release_input, &workers)) {
    return failure;
  }
  TextOut out(file);
  write_relations(batch, out);
  const DataTable result = join_chain(std::move(batch.relations), workers);
  write_section(result, out);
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
  // A single relation is its own result: moved, not copied.
  DataTable result = std::move(relations[0]);
  for (size_t i = 1; i < relations.size(); ++i) {
    result = DataTable::join_consuming(std::move(result),
                                       std::move(relations[i]), workers);
  }
  return result;
}

std::optional<Failure> run_in_memory(const std::string& input_name,
                                     std::string bytes, std::string& report,
                                     std::optional<unsigned> workers) {
  return out_of_memory_as_failure(input_name, [&] {
    bytes.resize(text_mode_length(bytes));
    return run_pipeline(
        bytes, input_name, [&] { std::string().swap(bytes); }, nullptr, &report,
        workers.value_or(default_worker_count()));
  });
}

std::optional<Failure> run_files(const std::string& input_path,
                                 const std::string& output_path) {
  return out_of_memory_as_failure(input_path, [&]() -> std::optional<Failure> {
    InputText input;
    switch (read_input_file(input_path, input)) {
      case OpenResult::kOk:
        break;
      case OpenResult::kCannotOpen:
        return Failure{kInputNotOpened, input_path};
      case OpenResult::kReadError:
        return Failure{kInputNotRead, input_path};
    }
    // The report would replace the input.
    if (is_same_file(output_path, input)) {
      return Failure{kOutputIsInput, output_path};
    }
    OutputTarget output;
    if (!output.open(output_path)) {
      return Failure{kOutputNotOpened, output_path};
    }
    if (auto failure = run_pipeline(
            {input.bytes.data(), input.bytes.size()}, input_path,
            [&] { BigVector<char>().swap(input.bytes); }, &output.file(),
            nullptr, default_worker_count())) {
      return failure;
    }
    if (!output.commit()) return Failure{kOutputNotWritten, output_path};
    return std::nullopt;
  });
}

}  // namespace reljoin
