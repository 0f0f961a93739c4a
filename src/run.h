// Whole runs: on files, or on bytes in memory.
#ifndef RELJOIN_RUN_H_
#define RELJOIN_RUN_H_

#include <optional>
#include <string>

#include "failure.h"

namespace reljoin {

// A whole run on bytes in memory, as they would be read from a file named
// `input_name`; the report goes to `report`. Used by tests and the fuzzer.
std::optional<Failure> run_in_memory(const std::string& input_name,
                                     std::string bytes, std::string& report);

// A whole run on files: everything a run does but the argument check, the
// message and the pause.
std::optional<Failure> run_files(const std::string& input_path,
                                 const std::string& output_path);

}  // namespace reljoin

#endif  // RELJOIN_RUN_H_
