/*
 * Handles the page's commands. dispatch_command matches the name; folder and API address changes
 * are written under the config lock and saved, and then a scan runs. scan_then_reply is the shared
 * path: it runs scan_once on a thread from `start`, republishes the status with an error text when
 * one was given, and replies. If no thread can be made, it replies with the current status
 * instead. The trim helpers work on UTF-8 code points.
 */
#include "main/commands.hpp"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "main/config.hpp"
#include "main/path_text.hpp"
#include "main/scan.hpp"
#include "main/site_pages.hpp"
#include "main/state.hpp"
#include "main/status.hpp"

namespace fh {
namespace {

constexpr std::string_view kPathNotUtf8 = "This folder's path is not valid UTF-8; rename it or pick another.";

// The last published status with the current settings' folder and address.
Status current_status(const shell::AppHandle& app) {
  State& state = app_state(app);
  // The status lock and the config lock are taken one after the other, never together.
  Status status = clone_status(*state.current_status.lock());
  {
    auto config = state.config.lock();
    status.wow_dir = config->wow_dir ? std::optional<std::string>(path_text(*config->wow_dir)) : std::nullopt;
    status.api_url = config->api_url;
  }
  return status;
}

void pick_folder(const shell::AppHandle& app, const shell::Reply& reply) {
  std::optional<std::filesystem::path> chosen = app.services().pick_folder("Your World of Warcraft folder");
  std::optional<std::string> refused;
  // A cancelled pick leaves the settings as they were and still scans; a refused path also sets
  // the reply's error.
  if (chosen && !storable_path(*chosen)) {
    // The settings file could not hold it: the pick counts as not made.
    refused = std::string(kPathNotUtf8);
  } else if (chosen) {
    auto config = app_state(app).config.lock();
    config->wow_dir = std::move(*chosen);
    (void)save_settings(*config);
  }
  scan_then_reply(app, reply, std::move(refused));
}

void set_api(const shell::AppHandle& app, std::string_view url, const shell::Reply& reply) {
  {
    auto config = app_state(app).config.lock();
    std::string trimmed = trim_white_space(url);
    // An address that is empty after trimming resets to the default.
    config->api_url = trimmed.empty() ? default_api_url() : std::move(trimmed);
    (void)save_settings(*config);
  }
  scan_then_reply(app, reply);
}

// Decodes the code point of the UTF-8 sequence at `i` (the text is valid
// UTF-8: it came out of the JSON reader), giving its length too.
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t& length) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char lead = byte(0);
  // The lead byte gives the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three, else
  // four. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  if (lead < 0x80) { length = 1; return lead; }
  if (lead < 0xE0) { length = 2; return ((lead & 0x1F) << 6) | (byte(1) & 0x3F); }
  if (lead < 0xF0) { length = 3; return ((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F); }
  length = 4;
  return ((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
}

bool is_white_space(char32_t c) {
  // Matches no-break and line or paragraph separators, but not U+200B.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Start of the UTF-8 sequence that ends just before `end`.
std::size_t sequence_start_before(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

// The thread is not joined, so the job may still run after this returns; std::thread throws
// std::system_error when it cannot start one.
void start_detached_thread(std::function<void()> job) { std::thread(std::move(job)).detach(); }

void scan_then_reply(const shell::AppHandle& app, const shell::Reply& reply, std::optional<std::string> error,
                     const ThreadStarter& start) {
  try {
    // app, reply and error are copied into the job, which outlives this call.
    start([app, reply, error] {
      Status status = scan_once(app);
      if (error) {
        status.error = *error;
        // Only a status carrying an error is republished, so later get_status calls see that error
        // too.
        status = publish_status(app, std::move(status));
      }
      reply_status(reply, status);
    });
  } catch (const std::system_error&) {
    // No thread for the pass: the page gets what it would get from
    // get_status, and the program goes on.
    Status status = current_status(app);
    if (error) status.error = *error;
    reply_status(reply, status);
  }
}

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0, end = text.size(), length = 0;
  while (begin < end && is_white_space(code_point_at(text, begin, length))) begin += length;
  while (end > begin) {
    std::size_t start = sequence_start_before(text, end);
    if (!is_white_space(code_point_at(text, start, length))) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

// Returns false only for an unknown name; a rejected argument still counts as handled.
bool dispatch_command(const shell::Call& call, const shell::AppHandle& app, shell::Reply reply) {
  const std::string& name = call.command;
  if (name == "get_status") {
    reply_status(reply, current_status(app));
  } else if (name == "scan_now") {
    scan_then_reply(app, reply);
  } else if (name == "pick_folder") {
    pick_folder(app, reply);
  } else if (name == "open_site") {
    auto path = shell::optional_string_arg(call, "path");
    if (!path) {
      reply.reject(path.error());
    } else {
      // An absent path opens the site's default page.
      open_site_page(app, *path ? std::optional<std::string_view>(**path) : std::nullopt);
      reply.resolve("null");
    }
  } else if (name == "set_api") {
    auto url = shell::required_string_arg(call, "url");
    if (!url) {
      reply.reject(url.error());
    } else {
      set_api(app, *url, reply);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace fh
