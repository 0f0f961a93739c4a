// POSIX: no pause. A terminal stays open after a program ends, and a POSIX
// shell has no "PAUSE" command to hand over.
#include "console.h"

namespace reljoin {

void pause_console() {}

}  // namespace reljoin
