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

// A hash index over the entries of a Ledger, looked up by a key's bytes
// without making a std::string of them. It points into the ledger's nodes,
// which stay where they are while entries are added or replaced; an entry
// added after the index was built is not in it.
class LedgerIndex {
 public:
  void build(const Ledger& ledger);
  const Uploaded* find(std::string_view key) const;
  // find() of each key, into `found` (resized to match): the keys are
  // hashed first and their slots and key copies fetched ahead, so that the
  // memory reads of many look-ups overlap.
  void find_all(const std::vector<std::string_view>& keys, std::vector<const Uploaded*>& found) const;

 private:
  struct Slot {
    std::size_t hash = 0;
    std::size_t offset = 0;  // the key's copy in keys_
    std::size_t length = 0;
    const Ledger::value_type* entry = nullptr;  // nullptr: free
  };
  bool holds(const Slot& slot, std::size_t hash, std::string_view key) const {
    return slot.hash == hash && slot.length == key.size() &&
           keys_.compare(slot.offset, slot.length, key) == 0;
  }
  std::vector<Slot> slots_;  // open addressing, a power of two of them
  std::string keys_;         // the keys, one after another: a look-up reads no node
};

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
  std::optional<std::string> save_error;  // the first failed save of an accepted session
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
