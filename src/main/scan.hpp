// The scan pass: reads every addon file under the game folder, sends each
// session that is not in the ledger yet to the site once, asks the site for
// the inbox when that is due, keeps the ledger and publishes a new Status.
// Passes run one at a time; the background scanner runs one at start and
// another 30 seconds after each one ends.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "main/config.hpp"
#include "main/ledger_index.hpp"
#include "main/site.hpp"
#include "main/state.hpp"
#include "main/status.hpp"
#include "shell/shell.hpp"

namespace fh {

// The pause between the end of one background pass and the start of the next.
inline constexpr std::chrono::seconds kScanInterval{30};
// A failed session is tried again once this much time has passed.
inline constexpr std::chrono::seconds kRetryWindow{1800};
// Without an accepted upload, the inbox is asked for at most this often.
inline constexpr std::chrono::seconds kInboxInterval{300};

// One pass; returns the Status it published. Never fails: every problem is
// text in the Status.
Status scan_once(const shell::AppHandle& app);

// The background scanner's thread body: a pass, then a pass kScanInterval
// after each one ends, for the life of the program.
[[noreturn]] void scan_loop(const shell::AppHandle& app);

// The body of a thread that runs one pass and ends.
void scan_in_background(const shell::AppHandle& app);

// ---- the working values and rules of one pass, shared with the guild relay
// step (relay.hpp)

struct PassValues {
  State& state;
  SiteClient* client = nullptr;  // nullptr when the pass could not build one
  std::string api_url;
  Ledger ledger;                 // this pass's uploads (see sent_index)
  std::vector<std::string> codes;  // link codes for the inbox, first-seen order
  bool any_uploaded = false;
  // The snapshot's ledger: an index of config's `uploaded` as the pass
  // found it (see scan_once). With `ledger` it makes the working ledger.
  LedgerIndex sent_index;
};

// The entry of `key` in the working ledger (the snapshot's ledger plus this
// pass's uploads), or nullptr; an entry of this pass replaces the
// snapshot's. Use this for every test whether a session was sent.
const Uploaded* find_sent(const PassValues& pass, std::string_view key);

// Whether `key` failed less than kRetryWindow ago, in whole seconds.
bool in_retry_window(State& state, const std::string& key);

// The text after the key's last ":" (the whole key when it has none).
std::string_view session_tail(std::string_view key);

// A refused (or undecodable) session: the row's note, and the key's failure
// time is now.
void record_refused(PassValues& pass, CharacterStatus& row, const std::string& key, std::string note);

// An accepted session: enters the ledger, becomes the row's last address
// and note, leaves the failed uploads, and counts as uploaded.
void record_accepted(PassValues& pass, CharacterStatus& row, const std::string& key, const UploadOk& ok,
                     std::string note);

}  // namespace fh
