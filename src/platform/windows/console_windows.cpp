// Windows: the pause after a run, by the command processor.
#include <cstdio>
#include <cstdlib>

#include "console.h"

namespace reljoin {

void pause_console() {
  std::fflush(stdout);
  (void)std::system("PAUSE");
}

}  // namespace reljoin
