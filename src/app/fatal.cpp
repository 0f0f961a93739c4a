/*
 * Sends the failure line in one write and flushes it before the console pause, then exits.
 */
#include "fatal.h"

#include <cstdio>
#include <cstdlib>

#include "platform.h"

namespace reljoin {

void error(std::string message, std::string detail) {
  std::string line = message + " " + detail + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  pause_console();
  std::exit(1);
}

}  // namespace reljoin
