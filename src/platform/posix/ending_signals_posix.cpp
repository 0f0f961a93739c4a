/*
 * Ties the ending signals to one file name, held in g_doomed, which the handler unlinks before the
 * process dies by the signal it caught. The name is set from ordinary code while
 * BlockEndingSignals holds the signals back, so the handler finds either the old or the new value.
 * The handler reads nothing but that pointer and makes plain system calls.
 */
#include <unistd.h>

#include "ending_signals.h"

namespace reljoin {

namespace {

// The file that the handler removes: changed only while the ending signals
// are blocked.
const char* volatile g_doomed = nullptr;

sigset_t ending_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : ending_signals()) sigaddset(&set, signal);
  return set;
}

extern "C" void remove_doomed_and_die(int signal) {
  if (const char* path = g_doomed) unlink(path);
  // Die by the same signal: its default action, delivered on unblocking.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  // The signal is still blocked while its handler runs, so this only leaves it pending; the
  // unblocking below delivers it.
  raise(signal);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  _exit(128 + signal);  // not reached
}

}  // namespace

const std::vector<int>& ending_signals() {
  static const std::vector<int> signals = [] {
    std::vector<int> list = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT,
                             SIGABRT, SIGUSR1,   SIGUSR2, SIGALRM,
                             SIGXCPU, SIGVTALRM, SIGPROF};
#ifdef SIGPOLL
    list.push_back(SIGPOLL);
#endif
#ifdef SIGPWR
    list.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
    list.push_back(SIGSTKFLT);
#endif
#ifdef SIGRTMIN
    // SIGRTMIN can be a run-time value, hence a loop instead of list entries.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
      list.push_back(signal);
    }
#endif
    return list;
  }();
  return signals;
}

void install_ending_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  const sigset_t all = ending_set();
  for (const int signal : ending_signals()) {
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action = {};
    action.sa_handler = remove_doomed_and_die;
    // With all ending signals masked, a second one cannot interrupt the removal.
    action.sa_mask = all;
    sigaction(signal, &action, nullptr);
  }
}

void set_doomed_file(const char* path) { g_doomed = path; }

BlockEndingSignals::BlockEndingSignals() {
  const sigset_t set = ending_set();
  pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

BlockEndingSignals::~BlockEndingSignals() {
  // Restores the earlier mask instead of unblocking, so nested blocks stay in force.
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace reljoin
