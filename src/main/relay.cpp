/*
 * Turns one file's relay table into a single "Guild relay" status row. Every string-keyed entry
 * counts as kept. Entries already in the working ledger count as uploaded; the others are
 * base64-decoded and sent with their own link code. The scan pass's shared helpers keep the
 * ledger, the failure times and the row's note.
 */
#include "main/relay.hpp"

#include <string>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "main/base64.hpp"

namespace fh {

namespace {

// Gives nullptr when the member is absent; otherwise it passes on what as_string gives.
const std::string* string_member(const lua::LuaValue& entry, std::string_view name) {
  const lua::LuaValue* v = lua::table_get(entry, name);
  return v != nullptr ? v->as_string() : nullptr;
}

}  // namespace

void relay_step(const lua::LuaValue& relay, PassValues& pass, Status& status) {
  CharacterStatus row;
  row.name = "Guild relay";
  // Each relayed entry carries its own code, so the row counts as linked.
  row.linked = true;

  const auto entries = lua::string_entries(relay);
  // The look-ups in the snapshot's ledger all at once (LedgerIndex::find_all).
  std::vector<std::string_view> keys;
  keys.reserve(entries.size());
  for (const auto& entry : entries) keys.push_back(entry.first);
  std::vector<const Uploaded*> known;
  pass.sent_index.find_all(keys, known);
  // The last ledger entry met since last_url was last set: its address is
  // copied once, when the row is done.
  const Uploaded* last_sent = nullptr;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [key_text, entry] = entries[i];
    ++row.kept;
    // A snapshot miss falls back to find_sent, which also sees sessions this pass has already
    // uploaded, for example by a character row.
    if (const Uploaded* sent = known[i] != nullptr ? known[i] : find_sent(pass, key_text)) {
      ++row.uploaded;
      last_sent = sent;
      continue;
    }
    const std::string key(key_text);
    const std::string* code = string_member(*entry, "code");
    const std::string* b64 = string_member(*entry, "b64");
    // Entries without code or b64 stay counted as kept but get no note.
    if (code == nullptr || b64 == nullptr) continue;
    const std::string* from = string_member(*entry, "from");
    const std::string sender = from != nullptr ? *from : "?";
    // A damaged entry is recorded as refused, so this check skips it until kRetryWindow has
    // passed.
    if (in_retry_window(pass.state, key)) continue;

    base::Result<std::string> decoded = decode_base64(*b64);
    if (!decoded.ok()) {
      record_refused(pass, row, key, sender + ": the relayed session is damaged (" + decoded.error() + ")");
      continue;
    }
    if (pass.client == nullptr) continue;

    base::Result<UploadOk> outcome =
        upload_session(*pass.client, pass.api_url, *code, base::utf8_lossy(*decoded));
    if (!outcome.ok()) {
      record_refused(pass, row, key, sender + ": " + outcome.error());
      continue;
    }
    std::string note = "sent " + sender + "'s ";
    note += session_tail(key);
    last_sent = nullptr;  // the accepted session's address is the later one
    record_accepted(pass, row, key, *outcome, std::move(note));
  }
  if (last_sent != nullptr) row.last_url = last_sent->url;

  // A relay table with no string-keyed entries adds no row.
  if (row.kept > 0) status.characters.push_back(std::move(row));
}

}  // namespace fh
