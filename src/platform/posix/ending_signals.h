// POSIX: the signals that end a process and can be caught, and the handler
// that removes a named temporary file before the process dies by one.
#ifndef RELJOIN_ENDING_SIGNALS_H_
#define RELJOIN_ENDING_SIGNALS_H_

#include <signal.h>

#include <vector>

namespace reljoin {

// Every signal whose default action ends the process and that a handler can
// catch: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2,
// SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSTKFLT and the
// real-time signals, where the system has them. Not the faults of the
// process itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS), which
// belong to debuggers and sanitizers, nor SIGPIPE and SIGXFSZ, which a run
// ignores so that its writes fail instead.
const std::vector<int>& ending_signals();

// Installs, once, the handler that removes the file set_doomed_file() names
// and then lets the signal end the process as it would have. A signal that
// is ignored (the caller started the run so) stays ignored.
void install_ending_handlers();

// The file that the handler removes (nullptr: none). Call it with the
// ending signals blocked, so that no handler sees it change.
void set_doomed_file(const char* path);

// Blocks the ending signals in the calling thread for its lifetime.
class BlockEndingSignals {
 public:
  BlockEndingSignals();
  ~BlockEndingSignals();
  BlockEndingSignals(const BlockEndingSignals&) = delete;
  BlockEndingSignals& operator=(const BlockEndingSignals&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace reljoin

#endif  // RELJOIN_ENDING_SIGNALS_H_
