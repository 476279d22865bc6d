// The settings file "companion.json": the program's settings and the ledger
// of sessions that the site has accepted.
//
// load_config() reads it (any problem gives the default Config, silently),
// sets an unusable file aside as "companion.json.invalid[-N]" and removes
// the temporary files of interrupted saves; save_config() writes it whole,
// through a temporary file and a rename. A companion.json that is a symbolic
// link stays one: both work on the file it leads to. parse_config() and
// write_config() are the pure reader and writer.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/json.hpp"

namespace fh {

// One ledger entry: when the upload was accepted (local time text) and the
// site's address of the stored session.
struct Uploaded {
  std::string at;
  std::string url;
  friend bool operator==(const Uploaded&, const Uploaded&) = default;
};

// Session key to entry, in ascending byte order of the keys.
using Ledger = std::map<std::string, Uploaded>;

// The site's origin followed by "/api".
std::string default_api_url();

struct Config {
  std::optional<std::filesystem::path> wow_dir;
  std::string api_url = default_api_url();
  Ledger uploaded;
  std::string autostart_version;
  bool autostart_off = false;
  friend bool operator==(const Config&, const Config&) = default;
};

// <roaming app data>/Fernhollow/companion.json, with "." as the base when
// there is no such known folder. Worked out anew on every call.
std::filesystem::path config_path();

// What the start holds across each of its writes of the settings file: it
// is called as a write begins, and the lock it gives is held until the write
// ends. `no_hold` holds nothing.
using WriteHold = std::function<std::unique_lock<std::mutex>()>;
inline std::unique_lock<std::mutex> no_hold() { return {}; }

// The settings from config_path(); the default Config when the file is
// missing, unreadable or invalid in any part. Setting an unusable file aside
// is done under `hold`.
Config load_config(const WriteHold& hold = no_hold);

// Writes `config` to config_path(). On failure the old file stays as it
// was; the error names the file and the system's reason.
base::Status save_config_checked(const Config& config);

// save_config_checked for the callers that go on whatever the outcome.
void save_config(const Config& config);

// Whether the settings file can hold `path` as the game folder (its text is
// valid UTF-8).
bool storable_path(const std::filesystem::path& path);

// Reads a settings file's bytes: strict JSON, an object (known keys once
// each, other keys skipped) or an array of one to five values in field
// order. The error text is for diagnostics only.
base::Result<Config> parse_config(std::string_view bytes);

// Reads the value of "uploaded": an object whose members are entries, each
// an object with "at" and "url" or an array of exactly those two strings.
// A repeated session key keeps the later entry.
base::Result<Ledger> read_uploaded_ledger(const json::Value& value);

// The file's text in its fixed pretty layout (two-blank indent, no final
// line feed); nullopt when wow_dir is not valid UTF-8.
std::optional<std::string> write_config(const Config& config);

}  // namespace fh
