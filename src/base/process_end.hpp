// Ending the process at once, for the ends that may come while threads of
// the program still run: a scan pass, a transfer to the site, the start's
// watch of the quit signals.
#pragma once

#include <unistd.h>

#include <cstdio>

namespace base {

// Flushes the standard streams and ends the process with `code`, without
// running exit handlers or static destructors: those tear down library state
// (the TLS library's, for one) and our own statics under the threads that
// still use them.
[[noreturn]] inline void end_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace base
