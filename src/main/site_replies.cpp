/*
 * Parses the site's replies to an upload with json::parse: read_upload_ok turns a success body
 * into an UploadOk, taking either an object or a three-element list, and refusal_detail takes a
 * refusal's "detail" text. Malformed input gives nullopt or the "upload refused" fallback, never
 * an error.
 */
#include "main/site_replies.hpp"

#include "base/result.hpp"
#include "json/json.hpp"

namespace fh {

std::optional<UploadOk> read_upload_ok(std::string_view body) {
  base::Result<json::Value> value = json::parse(body);
  if (!value) return std::nullopt;
  UploadOk ok;
  // List form: exactly [id, created, url] with those types, e.g. ["a1", true, "u"]; any other
  // length or type gives nullopt.
  if (const json::Array* list = value->as_array()) {
    if (list->size() != 3) return std::nullopt;
    const std::string* id = (*list)[0].as_string();
    const bool* created = (*list)[1].as_bool();
    const std::string* url = (*list)[2].as_string();
    if (id == nullptr || created == nullptr || url == nullptr) return std::nullopt;
    return UploadOk{*id, *created, *url};
  }
  const json::Object* object = value->as_object();
  if (object == nullptr) return std::nullopt;
  bool have_id = false;
  bool have_created = false;
  bool have_url = false;
  // Rejects a second occurrence or a non-text value, so a repeated "id" fails the whole reply.
  auto take_text = [](const json::Value& v, bool& seen, std::string& into) {
    const std::string* s = v.as_string();
    if (seen || s == nullptr) return false;
    seen = true;
    into = *s;
    return true;
  };
  for (const auto& [key, member] : *object) {
    if (key == "id") {
      if (!take_text(member, have_id, ok.id)) return std::nullopt;
    } else if (key == "url") {
      if (!take_text(member, have_url, ok.url)) return std::nullopt;
    } else if (key == "created") {
      const bool* b = member.as_bool();
      if (have_created || b == nullptr) return std::nullopt;
      have_created = true;
      ok.created = *b;
    }
  }
  // All three must appear; unknown members were skipped above.
  if (!have_id || !have_created || !have_url) return std::nullopt;
  return ok;
}

std::string refusal_detail(const std::optional<std::string>& body) {
  std::string detail = "upload refused";
  if (!body) return detail;
  base::Result<json::Value> value = json::parse(*body);
  if (!value || value->as_object() == nullptr) return detail;
  const json::Value* last = nullptr;  // a repeated key holds its last value
  for (const auto& [key, member] : *value->as_object()) {
    if (key == "detail") last = &member;
  }
  // A last "detail" that is not text keeps the default, even if an earlier one was text.
  if (last != nullptr && last->as_string() != nullptr) detail = *last->as_string();
  return detail;
}

}  // namespace fh
