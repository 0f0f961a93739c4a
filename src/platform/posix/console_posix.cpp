// POSIX: the pause after a run, on a terminal.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "console.h"

namespace reljoin {

namespace {

// Reads one key press whole. A key may send several bytes (an arrow key
// sends ESC [ A): they arrive together, or over a slow line within a
// tenth of a second of one another, and all of them are read, so that none
// is left over for the shell. `raw` is the terminal's mode for the reading.
void read_key_press(termios raw) {
  char bytes[64];
  ssize_t got;
  while ((got = read(STDIN_FILENO, bytes, sizeof bytes)) < 0 &&
         errno == EINTR) {
  }
  if (got <= 0) return;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  // Bounded, so that a key held down does not keep the pause going.
  for (int reads = 0; reads < 16; ++reads) {
    got = read(STDIN_FILENO, bytes, sizeof bytes);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
}

}  // namespace

void pause_console() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return;
  // A job in the background leaves the terminal alone: writing to it or
  // changing its mode would stop the job ("Stopped (tty output)").
  const pid_t group = getpgrp();
  if (tcgetpgrp(STDIN_FILENO) != group || tcgetpgrp(STDOUT_FILENO) != group) {
    return;
  }
  static const char kPrompt[] = "Press any key to continue . . .";
  std::fwrite(kPrompt, 1, sizeof kPrompt - 1, stdout);
  std::fflush(stdout);
  termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
      read_key_press(raw);
      // Whatever else came in during the pause is dropped too.
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    }
  }
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

}  // namespace reljoin
