// The program file. It blocks the quit signals, then loads the companion,
// which is a library of its own for this reason: the dynamic loader takes a
// tenth of a second and more over GTK and WebKit before any of their code
// or ours runs, and a quit signal in that time would end the process on the
// spot. Blocked, it waits for the companion's handler (see
// shell/gtk/gtk.quit_signals.hpp).
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/gtk/gtk.quit_signals.hpp"

int main(int argc, char** argv) {
  shell::gtk::mask_quit_signals(SIG_BLOCK);
  // By its full path from the program file's own folder (the real one when
  // the program file is reached through a link), never by a library search;
  // an error names the file it looked for. Into the global scope, as a
  // program's own libraries are, so that GTK, GLib and WebKit are found
  // there; the library shows nothing else.
  static char library[PATH_MAX + sizeof FH_COMPANION_LIBRARY];
  const ssize_t length = readlink("/proc/self/exe", library, PATH_MAX);
  if (length <= 0 || length >= PATH_MAX) {
    std::fprintf(stderr, "error while running the companion: cannot find the program file: %s\n",
                 std::strerror(length < 0 ? errno : ENAMETOOLONG));
    return 101;
  }
  library[length] = '\0';
  std::strcpy(std::strrchr(library, '/') + 1, FH_COMPANION_LIBRARY);
  void* companion = dlopen(library, RTLD_NOW | RTLD_GLOBAL);
  auto run = companion != nullptr
                 ? reinterpret_cast<void (*)(int, char**)>(dlsym(companion, "fernhollow_companion_run"))
                 : nullptr;
  if (run == nullptr) {
    std::fprintf(stderr, "error while running the companion: %s\n", dlerror());
    return 101;
  }
  run(argc, argv);
  return 0;
}
