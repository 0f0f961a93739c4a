// Whole runs, through one pipeline: read the relations, print them, join
// them left to right (the join chain), print the result. A run works on
// files or on bytes in memory; only where the bytes come from and where
// the report goes differ.
#ifndef RELJOIN_RUN_H_
#define RELJOIN_RUN_H_

#include <optional>
#include <string>
#include <vector>

#include "datatable.h"
#include "messages.h"
#include "reader.h"
#include "workers.h"

namespace reljoin {

// The join chain: the first relation joined with the second, the result
// with the third, and so on. Each relation's rows are freed as soon as the
// chain has copied its values, which lowers the memory that the chain
// needs at once. A single relation is its own result. REQUIRES: at least
// one relation. The joins may run their parts on `workers`.
DataTable join_chain(std::vector<DataTable> relations, Workers& workers);

// A whole run on bytes in memory, as they would be read from a file named
// `input_name`; the report goes to `report`. Used by tests, benchmarks and
// the fuzzer. The run uses `workers` threads, or as many as a run on files
// does (default_worker_count()) when none is given, and reads a block's
// data lines on them in ranges of at least `least_range_bytes`
// (read_relations()); the report and the failure depend on neither.
std::optional<Failure> run_in_memory(
    const std::string& input_name, std::string bytes, std::string& report,
    std::optional<unsigned> workers = std::nullopt,
    size_t least_range_bytes = kLeastRangeBytes);

// A whole run on files: everything a run does but the argument check, the
// message and the pause. The run uses default_worker_count() threads.
std::optional<Failure> run_files(const std::string& input_path,
                                 const std::string& output_path);

}  // namespace reljoin

#endif  // RELJOIN_RUN_H_
