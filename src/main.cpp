// reljoin INPUT OUTPUT: joins the relations of INPUT and writes the report
// to OUTPUT.
#include "batch.h"
#include "memory_limit.h"
#include "output_target.h"
#include "platform.h"
#include "text.h"

int main(int argc, char** argv) {
  if (argc != 3) reljoin::error(reljoin::kWrongArgumentCount, "");
  reljoin::limit_memory();
  reljoin::ignore_write_signals();
  if (auto failure = reljoin::run_files(argv[1], argv[2])) {
    reljoin::error(failure->message, failure->detail);
  }
  reljoin::pause_console();
  return 0;
}
