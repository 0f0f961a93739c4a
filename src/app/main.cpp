// reljoin INPUT OUTPUT: joins the relations of INPUT and writes the report
// to OUTPUT. reljoin --help, -h or --version alone prints to standard
// output instead.
#include <cstdio>

#include "fatal.h"
#include "memory_limit.h"
#include "messages.h"
#include "output_target.h"
#include "platform.h"
#include "run.h"
#include "usage.h"

int main(int argc, char** argv) {
  if (argc == 2) {
    if (auto text = reljoin::informational_text(argv[1])) {
      const bool written =
          std::fwrite(text->data(), 1, text->size(), stdout) == text->size();
      return written && std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  if (argc != 3) reljoin::error(reljoin::kWrongArgumentCount, "");
  reljoin::limit_memory();
  reljoin::ignore_write_signals();
  if (auto failure = reljoin::run_files(argv[1], argv[2])) {
    reljoin::error(failure->message, failure->detail);
  }
  reljoin::pause_console();
  return 0;
}
