// SIGTERM, SIGINT and SIGHUP, the signals that ask the program to quit, from
// the first moment of the process. The program file holds them blocked while
// the dynamic loader brings in GTK and WebKit, which takes a tenth of a
// second and more before any code could catch one, and their libraries start
// threads of their own in that time. `EarlyQuitSignals` then catches them
// while the start goes on, and a signal in that time ends the process at
// once (a start may wait long on a running copy or a display that does not
// answer); once the desktop runtime's event loop watches them, each is the
// program's own quit. A quit signal that the process inherited as ignored
// (nohup, a shell's background job) stays ignored for the whole run.
#pragma once

#include <pthread.h>

#include <array>
#include <csignal>
#include <memory>
#include <mutex>
#include <vector>

namespace shell::gtk {

inline constexpr std::array<int, 3> kQuitSignals = {SIGTERM, SIGINT, SIGHUP};

// Blocks (`SIG_BLOCK`) or unblocks (`SIG_UNBLOCK`) the quit signals in the
// calling thread; the threads it starts later inherit that.
inline void mask_quit_signals(int how) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kQuitSignals) sigaddset(&set, signal);
  pthread_sigmask(how, &set, nullptr);
}

// The quit signals to watch: those that are not ignored. Nothing of the
// program sets a handler for an ignored one, so the answer stays the same
// for the whole run.
std::vector<int> watched_quit_signals();

// Catches the watched quit signals through GLib's handler, which notes each
// one for every watch of it, this one's and the runtime's alike; then
// unblocks them in the calling thread, so that one held since the start
// comes now. Until `stop`, a quit signal ends the process with exit code 0
// at once, or as soon as the `hold` in force ends. The threads started
// while they were blocked keep them blocked. Make it before anything can
// start a child process: a child inherits a blocked signal.
//
// The start holds it across each of its writes of the settings alone, not
// across the reads, so that a signal never waits on a long parse.
class EarlyQuitSignals {
 public:
  EarlyQuitSignals();
  ~EarlyQuitSignals();
  EarlyQuitSignals(const EarlyQuitSignals&) = delete;
  EarlyQuitSignals& operator=(const EarlyQuitSignals&) = delete;

  // Taken as a write of the settings begins, and held until it ends: a quit
  // signal meanwhile waits for its end. When a quit signal came before,
  // the process ends here instead, and the write is never begun.
  std::unique_lock<std::mutex> hold();

  // Stops ending the process and tells whether a quit signal came. Call it
  // once the runtime watches the signals, so that none falls between the
  // two; from then on a signal is the runtime's.
  bool stop();

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace shell::gtk
