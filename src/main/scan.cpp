#include "main/scan.hpp"

#include <algorithm>
#include <functional>
#include <filesystem>
#include <mutex>
#include <utility>

#include "lua/lua_value.hpp"
#include "lua/reader.hpp"
#include "main/discovery.hpp"
#include "main/file_io.hpp"
#include "main/inbox.hpp"
#include "main/os_error.hpp"
#include "main/path_text.hpp"
#include "main/relay.hpp"
#include "main/site_origin.hpp"
#include "main/time_text.hpp"

namespace fh {

namespace {

constexpr std::string_view kNoFolder = "Pick your World of Warcraft folder.";
constexpr std::string_view kNoFile =
    "No Fernhollow.lua yet. Install the addon and log out once - the game writes the file on logout.";

std::string not_linked_note() {
  std::string note = "not linked: type /fh link CODE in the game - each character has its own code, on ";
  note += kSiteHost;
  note += "/account";
  return note;
}

// Site and inbox troubles only fill an error that is still absent.
void fill_error(Status& status, std::string text) {
  if (!status.error) status.error = std::move(text);
}

void add_code(std::vector<std::string>& codes, const std::string& code) {
  if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
}

CharacterStatus character_row(std::string_view name, const lua::LuaValue& value, PassValues& pass) {
  CharacterStatus row;
  row.name = std::string(name);
  const lua::LuaValue* link = lua::table_get(value, "link");
  const std::string* code = link != nullptr ? link->as_string() : nullptr;
  row.linked = code != nullptr;
  if (code != nullptr) add_code(pass.codes, *code);

  const lua::LuaValue* sessions = lua::table_get(value, "sessions");
  if (sessions == nullptr) return row;
  const auto entries = lua::string_entries(*sessions);
  row.kept = entries.size();
  // The row's look-ups in the snapshot's ledger all at once (see find_all);
  // a key that is not there is looked up in the ledger when its turn comes,
  // as an earlier session of the pass may have added it.
  std::vector<std::string_view> keys;
  keys.reserve(entries.size());
  for (const auto& entry : entries) keys.push_back(entry.first);
  std::vector<const Uploaded*> known;
  pass.sent_index.find_all(keys, known);
  std::string key;  // one buffer for every session key of the row
  // The last ledger entry met since last_url was last set: its address is
  // copied once, when the row is done (no entry met in the ledger changes
  // during the pass, as none of them is sent again).
  const Uploaded* last_sent = nullptr;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [key_text, session] = entries[i];
    const Uploaded* sent = known[i] != nullptr ? known[i] : find_sent(pass, key_text);
    if (sent != nullptr) {
      ++row.uploaded;
      last_sent = sent;
      continue;
    }
    key.assign(key_text);
    if (code == nullptr) {
      row.note = not_linked_note();
      continue;
    }
    const std::string* text = session->as_string();
    if (text == nullptr || in_retry_window(pass.state, key) || pass.client == nullptr) continue;

    base::Result<UploadOk> outcome = upload_session(*pass.client, pass.api_url, *code, *text);
    if (!outcome.ok()) {
      record_refused(pass, row, key, outcome.error());
      continue;
    }
    std::string note = "sent ";
    note += session_tail(key);
    note += " (" + outcome->id + ")";
    last_sent = nullptr;  // the accepted session's address is the later one
    record_accepted(pass, row, key, *outcome, std::move(note));
  }
  if (last_sent != nullptr) row.last_url = last_sent->url;
  return row;
}

// One addon file: its characters' rows, then its relayed sessions. A file
// that cannot be read or holds no addon table replaces the pass's error.
void scan_file(const std::filesystem::path& file, PassValues& pass, Status& status) {
  base::Result<FileBytes> bytes = read_file_buffer(file);
  if (!bytes.ok()) {
    status.error = path_text(file) + ": " + bytes.error();
    return;
  }
  base::Result<lua::LuaValue> db = lua::read_saved_variable(*bytes, "FernhollowDB");
  if (!db.ok()) {
    status.error = path_text(file) + ": " + db.error();
    return;
  }
  const lua::LuaValue* chars = lua::table_get(*db, "chars");
  if (chars == nullptr) return;
  for (const auto& [name, value] : lua::string_entries(*chars)) {
    status.characters.push_back(character_row(name, *value, pass));
  }
  if (const lua::LuaValue* relay = lua::table_get(*db, "relay")) relay_step(*relay, pass, status);
}

// A ledger that the settings file lacks is saved again by every pass, and
// until that works it is the pass's error, ahead of every other: it is the
// one that loses data (the next start would send those sessions again).
void say_if_unsaved(State& state, Status& status) {
  if (std::optional<std::string> unsaved = retry_unsaved_ledger(state)) {
    status.error = "could not save the settings: " + *unsaved;
  }
}

// After a pass that sent nothing, the inbox waits kInboxInterval from the
// last request.
bool inbox_due(const PassValues& pass) {
  if (pass.any_uploaded) return true;
  const MonotonicTime now = pass.state.monotonic_now();
  auto last = pass.state.last_inbox_fetch.lock();
  return !*last || age(**last, now) >= kInboxInterval;
}

void ask_for_inbox(PassValues& pass, const std::vector<std::filesystem::path>& files, Status& status) {
  if (pass.codes.empty() || pass.client == nullptr) return;
  {
    // Stamped before the request, so a failed request counts as made.
    const MonotonicTime now = pass.state.monotonic_now();
    *pass.state.last_inbox_fetch.lock() = now;
  }
  base::Result<json::Value> answer = fetch_inbox(*pass.client, pass.api_url, pass.codes);
  if (!answer.ok()) {
    fill_error(status, answer.error());
    return;
  }
  if (base::Status written = write_inbox(*answer, files); !written.ok()) fill_error(status, written.error());
}

}  // namespace

const Uploaded* find_sent(const PassValues& pass, std::string_view key) {
  if (!pass.ledger.empty()) {
    const auto it = pass.ledger.find(std::string(key));
    if (it != pass.ledger.end()) return &it->second;
  }
  return pass.sent_index.find(key);
}

bool in_retry_window(State& state, const std::string& key) {
  const MonotonicTime now = state.monotonic_now();
  auto failed = state.failed_uploads.lock();
  auto it = failed->find(key);
  return it != failed->end() && age(it->second, now) < kRetryWindow;
}

std::string_view session_tail(std::string_view key) {
  const std::size_t colon = key.rfind(':');
  return colon == std::string_view::npos ? key : key.substr(colon + 1);
}

void record_refused(PassValues& pass, CharacterStatus& row, const std::string& key, std::string note) {
  row.note = std::move(note);
  const MonotonicTime now = pass.state.monotonic_now();
  (*pass.state.failed_uploads.lock())[key] = now;
}

void record_accepted(PassValues& pass, CharacterStatus& row, const std::string& key, const UploadOk& ok,
                     std::string note) {
  Uploaded entry{now_text(), ok.url};
  pass.ledger[key] = entry;
  {
    // Into the settings file at once: a pass cut short (the program
    // stopped, the inbox request still running) must not forget a session
    // that the site has accepted, or the next run would send it again.
    auto config = pass.state.config.lock();
    config->uploaded[key] = std::move(entry);
    (void)save_settings(*config, /*ledger_grew=*/true);
  }
  row.last_url = ok.url;
  row.note = std::move(note);
  pass.state.failed_uploads.lock()->erase(key);
  ++row.uploaded;
  pass.any_uploaded = true;
}

Status scan_once(const shell::AppHandle& app) {
  State& state = app_state(app);
  // One pass at a time: each pass starts from the ledger the last one wrote
  // back, so no session is sent twice and no entry is lost.
  std::lock_guard serial(state.pass_lock);

  // The snapshot: the settings the pass uses, and the index of the ledger
  // as it stands. The ledger itself is not copied: only passes write
  // config's `uploaded`, one at a time, and record_accepted puts each entry
  // of this pass there as it adds it to pass.ledger, so while this pass runs
  // config's `uploaded` is the snapshot's ledger plus this pass's entries,
  // the working ledger (entries are added or replaced, never
  // removed, so the index's pointers into it stay good).
  Config snapshot;
  std::size_t snapshot_size = 0;
  LedgerIndex sent_index;
  {
    auto config = state.config.lock();
    snapshot.wow_dir = config->wow_dir;
    snapshot.api_url = config->api_url;
    snapshot_size = config->uploaded.size();
    if (snapshot.wow_dir) sent_index.build(config->uploaded);
  }

  Status status;
  status.api_url = snapshot.api_url;
  if (snapshot.wow_dir) status.wow_dir = path_text(*snapshot.wow_dir);
  status.uploaded_total = snapshot_size;
  if (!snapshot.wow_dir) {
    status.error = std::string(kNoFolder);
    say_if_unsaved(state, status);
    return publish_status(app, std::move(status));
  }

  const std::vector<std::filesystem::path> files = find_saved_variables(*snapshot.wow_dir);
  for (const auto& file : files) status.files.push_back(path_text(file));
  if (files.empty()) status.error = std::string(kNoFile);

  // Without a client nothing can be sent this pass; the files are still read
  // and shown, and the next pass tries again.
  base::Result<SiteClient> client = build_site_client();
  if (!client.ok()) fill_error(status, "could not reach the site: " + client.error());

  PassValues pass{state, client.ok() ? &client.value() : nullptr, std::move(snapshot.api_url),
                  {}, {}, false, std::move(sent_index)};

  for (const auto& file : files) scan_file(file, pass, status);
  say_if_unsaved(state, status);

  if (inbox_due(pass)) ask_for_inbox(pass, files, status);

  // Every accepted session is in the settings already (record_accepted);
  // passes run one at a time, so they hold exactly this pass's ledger.
  if (pass.any_uploaded) {
    std::size_t total = snapshot_size;
    for (const auto& entry : pass.ledger) total += pass.sent_index.find(entry.first) == nullptr ? 1 : 0;
    status.uploaded_total = total;
  }

  status.last_scan = now_text();
  return publish_status(app, std::move(status));
}

void scan_loop(const shell::AppHandle& app) {
  State& state = app_state(app);
  for (;;) {
    (void)scan_once(app);
    state.sleep_for(kScanInterval);
  }
}

void scan_in_background(const shell::AppHandle& app) { (void)scan_once(app); }

}  // namespace fh
