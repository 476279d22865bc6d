// Feeds arbitrary bytes to the readers of the site's upload replies. An
// accepted record must survive being written back in either reply form; a
// body that is no JSON gives no record and the plain refusal; a refusal's
// detail is "upload refused" or the text of the object's last "detail".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "main/site_replies.hpp"

namespace {

void check_record(const fh::UploadOk& ok) {
  json::Object object;
  object.emplace_back("url", json::Value(ok.url));
  object.emplace_back("created", json::Value(ok.created));
  object.emplace_back("id", json::Value(ok.id));
  const auto from_object = fh::read_upload_ok(json::write_compact(json::Value(std::move(object))));
  const json::Array list{json::Value(ok.id), json::Value(ok.created), json::Value(ok.url)};
  const auto from_list = fh::read_upload_ok(json::write_compact(json::Value(list)));
  if (from_object != ok || from_list != ok) std::abort();
}

void check_detail(const json::Value& value, const std::string& detail) {
  const json::Value* last = nullptr;
  if (const json::Object* object = value.as_object()) {
    for (const auto& [key, member] : *object) {
      if (key == "detail") last = &member;
    }
  }
  const std::string* text = last != nullptr ? last->as_string() : nullptr;
  if (detail != (text != nullptr ? *text : std::string("upload refused"))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const std::optional<fh::UploadOk> ok = fh::read_upload_ok(body);
  const std::string detail = fh::refusal_detail(body);
  const auto value = json::parse(body);
  if (!value) {
    if (ok || detail != "upload refused") std::abort();
    return 0;
  }
  if (ok) {
    if (value->as_array() == nullptr && value->as_object() == nullptr) std::abort();
    check_record(*ok);
  }
  check_detail(*value, detail);
  return 0;
}
