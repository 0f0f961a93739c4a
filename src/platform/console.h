// The console window's pause after a run.
#ifndef RELJOIN_CONSOLE_H_
#define RELJOIN_CONSOLE_H_

namespace reljoin {

// The console pause after a run and after a fatal message. On Windows,
// the format's home platform, "PAUSE" is handed to the command processor,
// which keeps a console window open until a key is pressed. Elsewhere
// nothing: a POSIX terminal stays open after a program ends, and the run
// ends without waiting.
void pause_console();

}  // namespace reljoin

#endif  // RELJOIN_CONSOLE_H_
