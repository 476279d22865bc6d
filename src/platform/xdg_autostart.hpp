// Start with the desktop session, the XDG way: a desktop entry in
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart) whose Exec line runs
// the program with its arguments. Enabled while that file exists and reads as
// the desktop session reads it: a desktop entry of Type=Application that is
// neither Hidden nor switched off by X-GNOME-Autostart-enabled=false.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace platform {

// The entry's path; empty when there is no absolute config folder.
std::filesystem::path autostart_entry_path();

base::Result<bool> autostart_is_enabled(const std::filesystem::path& entry);
// The same verdict on the bytes of an entry; text that does not parse as a
// desktop entry is not enabled.
bool autostart_entry_enabled(std::string_view text);
base::Status autostart_enable(const std::filesystem::path& entry, const std::filesystem::path& program,
                              const std::vector<std::string>& args);
base::Status autostart_disable(const std::filesystem::path& entry);

// The Exec value for a program and its arguments, quoted by the desktop-entry
// rules (and escaped as a desktop-entry string), so no byte of a path can add
// an argument or a field code.
std::string desktop_exec_line(const std::string& program, const std::vector<std::string>& args);

// The running program's own absolute path (/proc/self/exe).
base::Result<std::filesystem::path> own_program_path();

}  // namespace platform
