// reljoin INPUT OUTPUT: joins the relations of INPUT and writes the report
// to OUTPUT.
#include "failure.h"
#include "platform.h"
#include "run.h"
#include "text.h"

int main(int argc, char** argv) {
  if (argc != 3) reljoin::error(reljoin::kWrongArgumentCount, "");
  reljoin::limit_memory_to_physical();
  if (auto failure = reljoin::run_files(argv[1], argv[2])) {
    reljoin::error(failure->message, failure->detail);
  }
  reljoin::pause_console();
  return 0;
}
