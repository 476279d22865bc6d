/*
 * Reads and writes the settings file as strict JSON, in an object form keyed by field name or an
 * array form in field order, and writes it back in one fixed layout. Saving never edits the file
 * in place: replace_file writes a temporary file beside the target, flushes it and renames it over
 * the target. Loading first removes temporary files that interrupted saves left behind, and sets
 * an unreadable or invalid file aside so the next save cannot overwrite it. Both loading and
 * saving go through settings_target, so a symbolic link at the settings path keeps pointing to the
 * file that actually holds the settings.
 */
#include "main/config.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include "base/utf8.hpp"
#include "main/file_io.hpp"
#include "main/os_error.hpp"
#include "main/site_origin.hpp"
#include "platform/known_folders.hpp"

namespace fh {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Reading

// The fields in declaration order: the order of the file's members and of
// the array form's elements.
enum class Field : std::size_t { wow_dir, api_url, uploaded, autostart_version, autostart_off };
// Each name's index equals its Field value, and find_field and read_array_form both depend on
// that, so the order must match the enum.
constexpr std::array<std::string_view, 5> kFieldNames = {
    "wow_dir", "api_url", "uploaded", "autostart_version", "autostart_off"};

// Linear search over the five names; for example "api_url" gives Field 1, api_url, and any other
// key gives nullopt.
std::optional<Field> find_field(std::string_view key) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (kFieldNames[i] == key) return static_cast<Field>(i);
  }
  return std::nullopt;
}

// For example wrong_type("api_url", "a string") gives "invalid type for `api_url`, expected a
// string".
base::Error wrong_type(std::string_view what, std::string_view expected) {
  return base::error("invalid type for `" + std::string(what) + "`, expected " +
                     std::string(expected));
}

// On a type error `out` keeps its previous value; the caller discards the whole Config anyway.
base::Status read_text(const json::Value& value, std::string_view name, std::string& out) {
  const std::string* text = value.as_string();
  if (text == nullptr) return wrong_type(name, "a string");
  out = *text;
  return {};
}

// Stores one JSON value into its field of `config`, checking its type; any error makes the caller
// reject the whole file.
base::Status read_field(Config& config, Field field, const json::Value& value) {
  switch (field) {
    case Field::wow_dir:
      // Null clears the folder, which matches write_config writing an unset wow_dir as null.
      if (value.is_null()) {
        config.wow_dir.reset();
        return {};
      }
      if (const std::string* text = value.as_string()) {
        config.wow_dir = fs::path(*text);
        return {};
      }
      return wrong_type("wow_dir", "a string or null");
    case Field::api_url:
      return read_text(value, "api_url", config.api_url);
    case Field::uploaded: {
      auto ledger = read_uploaded_ledger(value);
      if (!ledger) return base::error(ledger.error());
      config.uploaded = std::move(ledger).value();
      return {};
    }
    case Field::autostart_version:
      return read_text(value, "autostart_version", config.autostart_version);
    case Field::autostart_off:
      if (const bool* flag = value.as_bool()) {
        config.autostart_off = *flag;
        return {};
      }
      return wrong_type("autostart_off", "a boolean");
  }
  // Only reached for a Field value outside the five enumerators.
  return base::error("unknown field");
}

// Fields that are absent keep the defaults from Config's member initializers.
base::Result<Config> read_object_form(const json::Object& members) {
  Config config;
  // Indexed by Field value, so a known key repeated in the object is caught.
  std::array<bool, kFieldNames.size()> seen{};
  for (const auto& [key, value] : members) {
    const std::optional<Field> field = find_field(key);
    if (!field) continue;  // unknown keys are skipped, whatever they hold
    bool& was_seen = seen[static_cast<std::size_t>(*field)];
    // The check runs before the value is read, so a second occurrence is an error even when both
    // values are valid.
    if (was_seen) return base::error("duplicate field `" + key + "`");
    was_seen = true;
    if (auto status = read_field(config, *field, value); !status) {
      return base::error(status.error());
    }
  }
  return config;
}

base::Result<Config> read_array_form(const json::Array& items) {
  // wow_dir, the first element, is required; the others have defaults.
  if (items.empty()) return base::error("invalid length 0, expected 1 to 5 elements");
  // For example a six-element array gives "invalid length 6, expected 1 to 5 elements".
  if (items.size() > kFieldNames.size()) {
    return base::error("invalid length " + std::to_string(items.size()) +
                       ", expected 1 to 5 elements");
  }
  Config config;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The cast is in range because i is below kFieldNames.size(); for example a two-element array
    // sets wow_dir and api_url and leaves the other three fields at their defaults.
    if (auto status = read_field(config, static_cast<Field>(i), items[i]); !status) {
      return base::error(status.error());
    }
  }
  return config;
}

// Members may come in any order and unknown keys are skipped, but "at" and "url" must each appear
// exactly once and both hold strings.
base::Result<Uploaded> read_uploaded_object(const json::Object& members) {
  std::optional<std::string> at;
  std::optional<std::string> url;
  for (const auto& [key, value] : members) {
    // Points at the optional that this key fills; a null pointer means the key is not one of the
    // two.
    std::optional<std::string>* slot = key == "at" ? &at : key == "url" ? &url : nullptr;
    if (slot == nullptr) continue;
    if (slot->has_value()) return base::error("duplicate field `" + key + "`");
    const std::string* text = value.as_string();
    if (text == nullptr) return wrong_type(key, "a string");
    *slot = *text;
  }
  if (!at) return base::error("missing field `at`");
  if (!url) return base::error("missing field `url`");
  return Uploaded{std::move(*at), std::move(*url)};
}

base::Result<Uploaded> read_uploaded(const json::Value& value) {
  if (const json::Object* members = value.as_object()) return read_uploaded_object(*members);
  if (const json::Array* items = value.as_array()) {
    // In the array form the order is fixed: the first element is `at` and the second is `url`.
    if (items->size() != 2) {
      return base::error("invalid length " + std::to_string(items->size()) +
                         ", expected 2 elements");
    }
    const std::string* at = (*items)[0].as_string();
    const std::string* url = (*items)[1].as_string();
    if (at == nullptr) return wrong_type("at", "a string");
    if (url == nullptr) return wrong_type("url", "a string");
    return Uploaded{*at, *url};
  }
  return wrong_type("uploaded entry", "an object or an array");
}

// ---------------------------------------------------------------------------
// Writing


void write_member_key(std::string& out, std::string_view indent, std::string_view key) {
  // For example indent "  " and key "api_url" append `  "api_url": `, with the key escaped by
  // json::write_string.
  out += indent;
  json::write_string(out, key);
  out += ": ";
}

// ---------------------------------------------------------------------------
// Files



std::uint64_t random_tag() {
  std::uint64_t tag = 0;
  // Only a full eight-byte read counts; a short read or a failure falls back to the clock.
  if (::getrandom(&tag, sizeof tag, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof tag)) {
    return tag;
  }
  // No entropy yet: the clock is enough, O_EXCL catches any collision.
  return static_cast<std::uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
}

constexpr std::string_view kTempInfix = ".tmp-";

// Whether `name` is "<target name>.tmp-<pid>-<16 hex digits>", the name
// create_temp_beside gives.
bool is_own_temp_name(std::string_view name, std::string_view target_name) {
  // For example, with target "companion.json", the name "companion.json.tmp-4321-00000000000000ff"
  // matches, but a tag of 15 digits or one with uppercase hex digits does not.
  if (!name.starts_with(target_name)) return false;
  name.remove_prefix(target_name.size());
  if (!name.starts_with(kTempInfix)) return false;
  name.remove_prefix(kTempInfix.size());
  const std::size_t dash = name.find('-');
  // dash == 0 rejects an empty pid, and npos rejects a name with no tag part.
  if (dash == 0 || dash == std::string_view::npos) return false;
  const std::string_view pid = name.substr(0, dash);
  const std::string_view tag = name.substr(dash + 1);
  return pid.find_first_not_of("0123456789") == std::string_view::npos && tag.size() == 16 &&
         tag.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The path is kept so replace_file can rename or unlink the file; the descriptor is open for
// writing and owned by fd.
struct TempFile {
  fs::path path;
  Fd fd;
};

// A new, empty file "<target>.tmp-<pid>-<random>" in the target's folder,
// readable by its owner only.
std::optional<TempFile> create_temp_beside(const fs::path& target) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    // For example pid 4321 with tag 0xff gives ".tmp-4321-00000000000000ff", which is appended to
    // the target's full path.
    std::array<char, 48> tag;
    std::snprintf(tag.data(), tag.size(), "%s%ld-%016llx", kTempInfix.data(), static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(random_tag()));
    fs::path path = target;
    path += tag.data();
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.valid()) return TempFile{std::move(path), std::move(fd)};
    // Only a name collision is retried with a fresh tag; any other open error gives up at once and
    // leaves errno for the caller.
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Removes what interrupted saves left beside `target`: files of our own
// temporary name, and nothing else.
void remove_leftover_temps(const fs::path& target) {
  // Any listing error ends the loop silently; lstat with S_ISREG leaves links and folders alone
  // even when their names match.
  const std::string target_name = target.filename().native();
  std::error_code ec;
  fs::directory_iterator it(target.parent_path(), ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    struct stat st {};
    if (is_own_temp_name(entry.filename().native(), target_name) && ::lstat(entry.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
      ::unlink(entry.c_str());
    }
  }
}

// Renames `target` to the first free name of "<target>.invalid",
// "<target>.invalid-2", "<target>.invalid-3", ...; an existing file of such
// a name is never replaced.
bool set_aside(const fs::path& target) {
  // Names up to ".invalid-1000" are tried; after that the file stays where it is and false is
  // returned.
  for (int n = 1; n <= 1000; ++n) {
    fs::path aside = target;
    aside += n == 1 ? std::string(".invalid") : ".invalid-" + std::to_string(n);
    if (::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno == EEXIST) continue;
    // EINVAL or ENOSYS mean RENAME_NOREPLACE is unsupported, so the hard-link fallback is tried;
    // any other error gives up.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // The file system cannot rename without replacing; a hard link refuses
    // an existing name just the same.
    if (::link(target.c_str(), aside.c_str()) == 0) {
      ::unlink(target.c_str());
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Flushes the folder entry so that a completed rename also survives a crash; failures are ignored.
void sync_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

// Replaces `target` whole with `text`: the text goes to a temporary file
// that is flushed to disk and then renamed over the target, so the target
// holds either the old or the new text, never a cut-off one. A new file is
// its owner's alone; a file that stands there keeps its mode. On failure no
// temporary file is left, and the error names the target.
base::Status replace_file(const fs::path& target, std::string_view text) {
  // If no temporary file can be created, errno from the failed open is reported against the
  // target's name.
  std::optional<TempFile> temp = create_temp_beside(target);
  if (!temp) return base::error(file_error_text(target, errno));
  struct stat old {};
  int err = 0;
  // When no regular file exists at the target, the temporary file keeps mode 0600; the mask copies
  // only the permission bits.
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
      ::fchmod(temp->fd.get(), old.st_mode & 07777) != 0) {
    err = errno;
  }
  if (err == 0) err = write_all(temp->fd.get(), text);
  if (err == 0 && ::fsync(temp->fd.get()) != 0) err = errno;
  // The descriptor is always closed, but its error counts only when every earlier step succeeded.
  if (const int closed = temp->fd.close(); err == 0) err = closed;
  if (err == 0 && ::rename(temp->path.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp->path.c_str());
    return base::error(file_error_text(target, err));
  }
  // Runs only after a successful rename, so the new folder entry is flushed.
  sync_folder(target.parent_path());
  return {};
}

// The file that loads read and saves replace: `path` itself, or where the
// symbolic link there leads (links followed; the last target need not
// exist), so that a link stays a link.
fs::path settings_target(fs::path path) {
  // The hop limit means a loop of links ends with whatever path was reached.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const fs::path next = fs::read_symlink(path, ec);
    if (ec) return path;
    // A relative link is resolved from the link's own folder; for example "/a/b/companion.json"
    // linking to "../c.json" becomes "/a/b/../c.json".
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

}  // namespace

std::string default_api_url() { return std::string(kSiteOrigin) + "/api"; }

fs::path config_path() {
  fs::path base = platform::roaming_app_data();
  // With no known folder the path is relative, "./Fernhollow/companion.json", and depends on the
  // working directory.
  if (base.empty()) base = ".";
  return base / "Fernhollow" / "companion.json";
}

base::Result<Ledger> read_uploaded_ledger(const json::Value& value) {
  const json::Object* members = value.as_object();
  if (members == nullptr) return wrong_type("uploaded", "an object");
  Ledger ledger;
  for (const auto& [key, entry] : *members) {
    auto uploaded = read_uploaded(entry);
    if (!uploaded) return base::error(uploaded.error());
    ledger.insert_or_assign(key, std::move(uploaded).value());  // the later entry wins
  }
  return ledger;
}

// The top-level JSON type chooses the form; a document that does not parse, or any other top-level
// type, is an error.
base::Result<Config> parse_config(std::string_view bytes) {
  auto document = json::parse(bytes);
  if (!document) return base::error(document.error());
  if (const json::Object* members = document->as_object()) return read_object_form(*members);
  if (const json::Array* items = document->as_array()) return read_array_form(*items);
  return base::error("invalid type, expected an object or an array");
}

// Fields are written in declaration order, the same as kFieldNames, so the output reads back
// through the object form; ledger entries follow the map's key order.
std::optional<std::string> write_config(const Config& config) {
  std::string out = "{\n";
  write_member_key(out, "  ", "wow_dir");
  if (config.wow_dir) {
    const std::string& raw = config.wow_dir->native();
    // The check comes before any output is used, so a non-UTF-8 folder produces no text at all.
    if (!storable_path(*config.wow_dir)) return std::nullopt;
    json::write_string(out, raw);
  } else {
    out += "null";
  }
  out += ",\n";
  write_member_key(out, "  ", "api_url");
  json::write_string(out, config.api_url);
  out += ",\n";
  write_member_key(out, "  ", "uploaded");
  // An empty ledger is written inline as "{}"; a non-empty one puts each entry on its own lines,
  // indented four spaces.
  if (config.uploaded.empty()) {
    out += "{}";
  } else {
    out += '{';
    bool first = true;
    for (const auto& [key, entry] : config.uploaded) {
      // A comma is placed before every entry but the first, so no trailing comma is written.
      out += first ? "\n" : ",\n";
      first = false;
      write_member_key(out, "    ", key);
      out += "{\n";
      write_member_key(out, "      ", "at");
      json::write_string(out, entry.at);
      out += ",\n";
      write_member_key(out, "      ", "url");
      json::write_string(out, entry.url);
      out += "\n    }";
    }
    out += "\n  }";
  }
  out += ",\n";
  write_member_key(out, "  ", "autostart_version");
  json::write_string(out, config.autostart_version);
  out += ",\n";
  write_member_key(out, "  ", "autostart_off");
  out += config.autostart_off ? "true" : "false";
  out += "\n}";
  return out;
}

Config load_config(const WriteHold& hold) {
  // Leftover temporary files are removed before the read, so they are cleaned up even when the
  // settings file is missing.
  const fs::path target = settings_target(config_path());
  remove_leftover_temps(target);
  struct stat st {};
  // A missing file or one that is not a regular file gives the defaults and is not set aside.
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Config{};
  const base::Result<std::string> bytes = read_file_bytes(target);
  base::Result<Config> config = bytes ? parse_config(*bytes) : base::Result<Config>(base::error(bytes.error()));
  if (!config) {
    // The first save would replace it: keep it under another name.
    const auto held = hold();
    (void)set_aside(target);
    // The defaults are returned whether or not the file could be set aside.
    return Config{};
  }
  return std::move(config).value();
}

bool storable_path(const fs::path& path) { return base::is_utf8(path.native()); }

// The folder is created first so that a first save has somewhere to put its temporary file.
base::Status save_config_checked(const Config& config) {
  const fs::path target = settings_target(config_path());
  std::error_code ignored;
  fs::create_directories(target.parent_path(), ignored);  // a failure shows below
  const std::optional<std::string> text = write_config(config);
  // Nothing is written in this case, so the old file stays unchanged.
  if (!text) return base::error("the game folder's path is not valid UTF-8");
  return replace_file(target, *text);
}

void save_config(const Config& config) { (void)save_config_checked(config); }

}  // namespace fh
