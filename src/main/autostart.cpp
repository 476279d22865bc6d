/*
 * Adapts the shell's autostart interface to the XDG autostart helpers. Each call resolves the
 * entry file's path (the given one, else the default) and hands it on; enable also needs the
 * program path, taken from the running process when none was given.
 */
#include "main/autostart.hpp"

#include "platform/xdg_autostart.hpp"

namespace fh {

XdgAutostart::XdgAutostart(std::vector<std::string> args, std::filesystem::path entry,
                           std::filesystem::path program)
    : args_(std::move(args)), entry_(std::move(entry)), program_(std::move(program)) {}

std::filesystem::path XdgAutostart::entry() const {
  // The default is looked up again at every call.
  return entry_.empty() ? platform::autostart_entry_path() : entry_;
}

base::Result<bool> XdgAutostart::is_enabled() { return platform::autostart_is_enabled(entry()); }

base::Status XdgAutostart::enable() {
  std::filesystem::path program = program_;
  if (program.empty()) {
    auto own = platform::own_program_path();
    // If the own path cannot be found, nothing is written and that error is returned.
    if (!own) return base::error(own.error());
    program = std::move(*own);
  }
  return platform::autostart_enable(entry(), program, args_);
}

base::Status XdgAutostart::disable() { return platform::autostart_disable(entry()); }

}  // namespace fh
