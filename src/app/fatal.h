// The fatal exit: the one way a failure ends the process.
#ifndef RELJOIN_APP_FATAL_H_
#define RELJOIN_APP_FATAL_H_

#include <string>

namespace reljoin {

// Writes "message detail" and a line end to standard error, pauses (see
// platform.h) and ends the process with exit status 1. The space is written
// even when the detail is empty.
[[noreturn]] void error(std::string message, std::string detail);

}  // namespace reljoin

#endif  // RELJOIN_APP_FATAL_H_
