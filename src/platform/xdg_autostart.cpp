#include "platform/xdg_autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/known_folders.hpp"

namespace platform {
namespace {

base::Error system_error(std::string_view what, int err) {
  return base::error(std::string(what) + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")");
}

// One argument as the Exec key wants it: always in double quotes, with the
// characters that are special inside quotes escaped and '%' doubled, so a
// path never turns into a field code.
std::string quote_argument(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    switch (c) {
      case '"': case '`': case '$': case '\\': out += '\\'; out += c; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

// The desktop-entry string escapes, applied to the whole value after quoting.
std::string escape_string_value(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

bool is_plain(const std::string& arg) {
  if (arg.empty()) return false;
  for (char c : arg) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.' || c == '/' || c == '=' || c == '+' || c == ',' || c == ':';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path autostart_entry_path() {
  std::filesystem::path base = roaming_app_data();
  if (base.empty()) return {};
  return base / "autostart" / "fernhollow-companion.desktop";
}

std::string desktop_exec_line(const std::string& program, const std::vector<std::string>& args) {
  std::string line = quote_argument(program);
  for (const std::string& arg : args) {
    line += ' ';
    line += is_plain(arg) ? arg : quote_argument(arg);
  }
  return escape_string_value(line);
}

base::Result<bool> autostart_is_enabled(const std::filesystem::path& entry) {
  if (entry.empty()) return base::error("no config folder for the autostart entry");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(entry, ec)) {
    if (ec && ec != std::errc::no_such_file_or_directory) return system_error(entry.string(), ec.value());
    return false;
  }
  std::ifstream in(entry);
  if (!in) return system_error(entry.string(), errno);
  std::string line;
  bool in_main_group = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (in_main_group && line == "Hidden=true") return false;
  }
  return true;
}

base::Status autostart_enable(const std::filesystem::path& entry, const std::filesystem::path& program,
                              const std::vector<std::string>& args) {
  if (entry.empty()) return base::error("no config folder for the autostart entry");
  std::error_code ec;
  std::filesystem::create_directories(entry.parent_path(), ec);
  if (ec) return system_error(entry.parent_path().string(), ec.value());

  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=Fernhollow Companion\n"
       << "Comment=Carries your Fernhollow sessions from World of Warcraft to the site\n"
       << "Exec=" << desktop_exec_line(program.string(), args) << "\n"
       << "Terminal=false\n"
       << "X-GNOME-Autostart-enabled=true\n";

  std::filesystem::path tmp = entry;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return system_error(tmp.string(), errno);
    out << text.str();
    out.flush();
    if (!out) {
      int err = errno;
      std::filesystem::remove(tmp, ec);
      return system_error(tmp.string(), err);
    }
  }
  std::filesystem::rename(tmp, entry, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return system_error(entry.string(), ec.value());
  }
  return {};
}

base::Status autostart_disable(const std::filesystem::path& entry) {
  if (entry.empty()) return base::error("no config folder for the autostart entry");
  std::error_code ec;
  std::filesystem::remove(entry, ec);
  if (ec) return system_error(entry.string(), ec.value());
  return {};
}

base::Result<std::filesystem::path> own_program_path() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return system_error("/proc/self/exe", ec.value());
  return self;
}

}  // namespace platform
