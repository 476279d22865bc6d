// SIGTERM, SIGINT and SIGHUP, the signals that ask the program to quit, from
// the first moment of the process. The program file holds them blocked while
// the dynamic loader brings in GTK and WebKit, which takes a tenth of a
// second and more before any code could catch one, and their libraries start
// threads of their own in that time. `EarlyQuitSignals` then catches them
// until the desktop runtime's event loop watches them and hands each to the
// quit. A signal in between waits, and is the same quit.
#pragma once

#include <pthread.h>

#include <array>
#include <csignal>
#include <memory>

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

// Catches the quit signals through GLib's handler, which notes each one for
// every watch of it, this one's and the runtime's alike; then unblocks them
// in the calling thread, so that one held since the start comes now. The
// threads started while they were blocked keep them blocked. Make it before
// anything can start a child process: a child inherits a blocked signal.
class EarlyQuitSignals {
 public:
  EarlyQuitSignals();
  ~EarlyQuitSignals();
  EarlyQuitSignals(const EarlyQuitSignals&) = delete;
  EarlyQuitSignals& operator=(const EarlyQuitSignals&) = delete;

  // Stops catching and tells whether a quit signal came. Call it once the
  // runtime watches the signals, so that none falls between the two.
  bool stop();

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace shell::gtk
