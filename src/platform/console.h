// The console window's pause after a run.
#ifndef RELJOIN_CONSOLE_H_
#define RELJOIN_CONSOLE_H_

namespace reljoin {

// The console pause after a run. On Windows the command processor's
// "PAUSE". Elsewhere, only when standard input and standard output are both
// terminals and the process is in their foreground: writes "Press any key
// to continue . . ." and waits for one key press in raw mode, reading every
// byte the key sends; otherwise returns at once.
void pause_console();

}  // namespace reljoin

#endif  // RELJOIN_CONSOLE_H_
