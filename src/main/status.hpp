// The status record that the page shows: the game folder, the addon files
// found, one row per character, the time of the last scan, the number of
// sessions in the ledger and the last message for the user. It travels as
// compact JSON, as a command's reply and as the payload of the event
// "status" that publish_status sends after storing the record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace fh {

struct CharacterStatus {
  std::string name;
  bool linked = false;
  std::uint64_t kept = 0;
  std::uint64_t uploaded = 0;
  std::optional<std::string> last_url;
  std::optional<std::string> note;
  friend bool operator==(const CharacterStatus&, const CharacterStatus&) = default;
};

struct Status {
  std::optional<std::string> wow_dir;
  std::string api_url;
  std::vector<std::string> files;
  std::vector<CharacterStatus> characters;
  std::optional<std::string> last_scan;
  std::uint64_t uploaded_total = 0;
  std::optional<std::string> error;
  friend bool operator==(const Status&, const Status&) = default;
};

// Appends the record's compact JSON text: every member, in declaration
// order, absent values as null.
void write_status_json(const Status& status, std::string& out);

Status clone_status(const Status& status);

// Answers a page call with the record's JSON text, or rejects it with the
// error.
void reply_status(const shell::Reply& reply, const base::Result<Status>& result);

// Stores a copy as the State's current status, then emits "status" with the
// record's JSON text; hands the record back.
Status publish_status(const shell::AppHandle& app, Status status);

}  // namespace fh
