#include "main/inbox.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "base/utf8.hpp"
#include "lua/writer.hpp"
#include "main/discovery.hpp"
#include "main/file_io.hpp"
#include "main/os_error.hpp"
#include "main/site_origin.hpp"

namespace fh {
namespace fs = std::filesystem;
namespace {

// Creates the file or cuts it to length 0, then writes all of `bytes` in
// place. Only a regular file is written: the open never waits (a FIFO
// without a reader fails at once) and anything else is refused before it
// is cut. Returns 0, or the errno of the step that failed.
int write_whole_file(const fs::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
  if (!fd.valid()) return errno;
  if (const int err = regular_file_error(fd.get())) return err;
  if (::ftruncate(fd.get(), 0) != 0) return errno;
  if (const int err = write_all(fd.get(), bytes)) return err;
  // A failed close can be the first report of a failed write.
  return fd.close();
}

}  // namespace

std::string inbox_text(const json::Value& answer) {
  std::string text = "-- Written by the Fernhollow Companion: what ";
  text += kSiteHost;
  text += " says the game should know. Read at game launch.\n";
  text += "FernhollowInbox = ";
  if (answer.as_object() != nullptr) {
    lua::write_lua_value(answer, 0, text);
  } else {
    text += "{}";
  }
  text += '\n';
  return text;
}

base::Status write_inbox(const json::Value& answer, const std::vector<fs::path>& files) {
  const std::string text = inbox_text(answer);
  for (const fs::path& file : files) {
    const std::optional<fs::path> root = game_root_of(file);
    if (!root) continue;
    const fs::path addon_folder = *root / "Interface" / "AddOns" / "Fernhollow";
    if (!is_folder(addon_folder)) continue;  // the addon is not installed there
    const fs::path inbox = addon_folder / "Inbox.lua";

    const base::Result<std::string> old = read_file_bytes(inbox);
    if (old && base::is_utf8(*old) && *old == text) continue;

    if (const int err = write_whole_file(inbox, text); err != 0) {
      return base::error(file_error_text(inbox, err));
    }
  }
  return {};
}

}  // namespace fh
