/*
 * Writes a Status as compact JSON by appending to one string, with helpers for optional texts and
 * character rows. reply_status uses the same text to answer a page call, and publish_status swaps
 * the record into the State under its lock before it emits the "status" event.
 */
#include "main/status.hpp"

#include <utility>

#include "json/json.hpp"
#include "main/state.hpp"

namespace fh {

namespace {

// An absent value becomes the bare literal null, not an empty string.
void write_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    json::write_string(out, *text);
  } else {
    out += "null";
  }
}

void write_row(const CharacterStatus& row, std::string& out) {
  out += "{\"name\":";
  json::write_string(out, row.name);
  out += ",\"linked\":";
  out += row.linked ? "true" : "false";
  out += ",\"kept\":";
  out += std::to_string(row.kept);
  out += ",\"uploaded\":";
  out += std::to_string(row.uploaded);
  out += ",\"last_url\":";
  write_optional(out, row.last_url);
  out += ",\"note\":";
  write_optional(out, row.note);
  out += '}';
}

std::string status_json(const Status& status) {
  std::string out;
  // 128 bytes is only a starting size; the string grows as the lists need it.
  out.reserve(128);
  write_status_json(status, out);
  return out;
}

}  // namespace

void write_status_json(const Status& status, std::string& out) {
  out += "{\"wow_dir\":";
  write_optional(out, status.wow_dir);
  out += ",\"api_url\":";
  json::write_string(out, status.api_url);
  out += ",\"files\":[";
  for (std::size_t i = 0; i < status.files.size(); ++i) {
    // A comma goes before every element but the first, so an empty list is written as [].
    if (i > 0) out += ',';
    json::write_string(out, status.files[i]);
  }
  out += "],\"characters\":[";
  for (std::size_t i = 0; i < status.characters.size(); ++i) {
    if (i > 0) out += ',';
    write_row(status.characters[i], out);
  }
  out += "],\"last_scan\":";
  write_optional(out, status.last_scan);
  out += ",\"uploaded_total\":";
  out += std::to_string(status.uploaded_total);
  out += ",\"error\":";
  write_optional(out, status.error);
  out += '}';
}

Status clone_status(const Status& status) { return status; }

void reply_status(const shell::Reply& reply, const base::Result<Status>& result) {
  if (result.ok()) {
    reply.resolve(status_json(result.value()));
  } else {
    reply.reject(result.error());
  }
}

Status publish_status(const shell::AppHandle& app, Status status) {
  State& state = app_state(app);
  // The copy is made before the lock is taken, so only the swap happens while it is held.
  Status copy = clone_status(status);
  {
    auto current = state.current_status.lock();
    std::swap(*current, copy);
  }  // the old record goes with `copy`, after the lock
  // The JSON is built from the parameter, which has the same contents as the stored copy, so the
  // lock is not taken again for it.
  app.emit("status", status_json(status));
  return status;
}

}  // namespace fh
