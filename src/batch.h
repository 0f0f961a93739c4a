// The batch run: the input file read into relations, the join chain, and
// the report.
#ifndef RELJOIN_BATCH_H_
#define RELJOIN_BATCH_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datatable.h"
#include "platform.h"

namespace reljoin {

// The fatal messages. The accented letters of the first are single bytes.
inline constexpr char kWrongArgumentCount[] = "Hib\xE1s param\xE9tersz\xE1m";
inline constexpr char kInputNotOpened[] = "A bemeneti fajl nem nyithato meg";
inline constexpr char kOutputNotOpened[] = "A kimeneti fajl nem nyithato meg";
inline constexpr char kInputNotRead[] = "A bemeneti fajl nem olvashato";
inline constexpr char kOutputNotWritten[] = "A kimeneti fajl nem irhato";
inline constexpr char kOutputIsInput[] = "A kimeneti fajl azonos a bemenetivel";
inline constexpr char kNoRelation[] = "Nincs relacio az elso sorban";
inline constexpr char kBadDataLine[] = "Hibas adatsor";
inline constexpr char kOtherColumns[] = "Eltero oszlopok";
inline constexpr char kOutOfMemory[] = "Nincs eleg memoria";
inline constexpr char kValueTooLong[] = "Tul hosszu ertek";

// A failure that ends the run: reported as "message detail".
struct Failure {
  std::string message;
  std::string detail;
};

// What the input file holds.
struct Batch {
  // The items of the relation list line, in order.
  std::vector<std::string> names;
  // One relation per name, in the same order.
  std::vector<DataTable> relations;
  // Relations whose latest block is read but not sorted yet.
  std::vector<bool> unsorted;
};

// Reads the relation list line and every block of `text` (text mode
// already applied) into `batch`; the relations copy what they keep. Each
// relation's latest block is left for sort_pending(), so that the caller
// may release the text first.
// `input_name` names the file in failure details, which point at the offending
// line as "input_name:LINE". A value of 4 GiB or more is such a failure.
std::optional<Failure> read_batch(std::string_view text,
                                  const std::string& input_name, Batch& batch);

// Sorts the blocks that read_batch() left unsorted; afterwards every
// relation stands as reading and sorting each block in turn leaves it.
void sort_pending(Batch& batch);

// Writes the join line, every relation's section and the result's section.
void write_report(const Batch& batch, const DataTable& result, TextOut& out);

// Writes the report of `batch`: its relations are printed first, and then
// joined with each one's rows freed as soon as the chain no longer needs
// them. The relations are used up.
void write_report_consuming(Batch& batch, TextOut& out);

// A whole run on bytes in memory, as they would be read from a file named
// `input_name`; the report goes to `report`. Used by tests and the fuzzer.
std::optional<Failure> run_in_memory(const std::string& input_name,
                                     std::string bytes, std::string& report);

// A whole run on files: everything a run does but the argument check, the
// message and the pause.
std::optional<Failure> run_files(const std::string& input_path,
                                 const std::string& output_path);

}  // namespace reljoin

#endif  // RELJOIN_BATCH_H_
