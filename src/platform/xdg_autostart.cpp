/*
 * Manages the autostart desktop entry under the user's config folder. The Exec value is built in
 * two layers: each argument is quoted by the Exec rules, then the whole line gets the string
 * escapes. The entry is read back with GLib's key-file parser, using the defaults a session
 * applies, and it is written through a temporary file that is renamed into place. Disabling
 * removes the file.
 */
#include "platform/xdg_autostart.hpp"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/known_folders.hpp"

namespace platform {
namespace {

// Gives errors the form "what: message (os error N)".
base::Error system_error(std::string_view what, int err) {
  return base::error(std::string(what) + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")");
}

// One argument as the Exec key wants it: always in double quotes, with the
// characters that are special inside quotes escaped and '%' doubled, so a
// path never turns into a field code.
std::string quote_argument(const std::string& arg) {
  // Example: the argument a"b%c becomes "a\"b%%c"; the surrounding quotes are added even when no
  // character needs an escape.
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
  // This runs on the finished line, so the backslashes that quoting added are doubled again:
  // "a\"b" is written to the file as "a\\"b".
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

// A plain argument is written bare; an empty one is not plain and becomes "", so it still counts
// as an argument.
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

bool autostart_entry_enabled(std::string_view text) {
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  // When parsing fails, `enabled` stays false and the checks below are skipped, but the key file
  // is still freed.
  bool enabled = g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, &error) != FALSE;
  if (error != nullptr) g_error_free(error);
  // A key that is missing or not a boolean keeps its default, as the
  // session managers read it: Hidden false, X-GNOME-Autostart-enabled true.
  auto flag = [file](const char* key, bool otherwise) {
    GError* wrong = nullptr;
    // GLib sets `wrong` both for a missing key and for a value that is not a boolean, so the value
    // is used only when no error was set.
    const bool value = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, key, &wrong) != FALSE;
    if (wrong == nullptr) return value;
    g_error_free(wrong);
    return otherwise;
  };
  if (enabled) {
    gchar* type = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_TYPE, nullptr);
    // Example: Type=Application with Hidden=true gives false, and a file without a Type key gives
    // false too.
    enabled = type != nullptr && std::string_view(type) == G_KEY_FILE_DESKTOP_TYPE_APPLICATION &&
              !flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) && flag("X-GNOME-Autostart-enabled", true);
    g_free(type);
  }
  g_key_file_free(file);
  return enabled;
}

base::Result<bool> autostart_is_enabled(const std::filesystem::path& entry) {
  if (entry.empty()) return base::error("no config folder for the autostart entry");
  std::error_code ec;
  // A missing file means "not enabled" rather than an error, as does a path that exists but is not
  // a regular file; other failures of the check are reported.
  if (!std::filesystem::is_regular_file(entry, ec)) {
    if (ec && ec != std::errc::no_such_file_or_directory) return system_error(entry.string(), ec.value());
    return false;
  }
  std::ifstream in(entry, std::ios::binary);
  if (!in) return system_error(entry.string(), errno);
  std::ostringstream text;
  text << in.rdbuf();
  // Only bad() counts, since reading to the end of the file sets eof and fail on its own.
  if (in.bad()) return system_error(entry.string(), errno);
  return autostart_entry_enabled(text.str());
}

base::Status autostart_enable(const std::filesystem::path& entry, const std::filesystem::path& program,
                              const std::vector<std::string>& args) {
  if (entry.empty()) return base::error("no config folder for the autostart entry");
  std::error_code ec;
  // An existing folder is no error for create_directories.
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

  // The text goes into "<entry>.tmp" first and is then renamed over the entry, so a reader sees
  // either the old file or the whole new one; on any failure the temporary file is removed.
  std::filesystem::path tmp = entry;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return system_error(tmp.string(), errno);
    out << text.str();
    out.flush();
    if (!out) {
      // errno is saved first because the remove below may change it.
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
  // Removing a file that does not exist sets no error, so disabling twice succeeds.
  std::filesystem::remove(entry, ec);
  if (ec) return system_error(entry.string(), ec.value());
  return {};
}

base::Result<std::filesystem::path> own_program_path() {
  std::error_code ec;
  // On Linux this link names the absolute path of the running executable.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return system_error("/proc/self/exe", ec.value());
  return self;
}

}  // namespace platform
