// Reads arbitrary bytes as JSON; a value that parses is written as the inbox
// file's text and read back with the SavedVariables reader. The read must
// succeed and give the value as the writer maps it:
//   - an answer that is no object is the empty table;
//   - an object's members come once per key, with the last value, and
//     members whose value is null are left out;
//   - list elements are positional entries 1, 2, ..., null elements as nil;
//   - numbers are Lua numbers: an integer is the nearest double, a float
//     itself (the JSON reader gives no infinite or NaN float);
//   - texts and keys lose their characters below U+0020.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "lua/lua_value.hpp"
#include "lua/reader.hpp"
#include "main/inbox.hpp"

namespace {

std::string without_controls(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out;
}

lua::LuaValue expected(const json::Value& v) {
  lua::LuaValue out;
  if (const bool* b = v.as_bool()) {
    out.data = *b;
  } else if (const auto* u = std::get_if<std::uint64_t>(&v.data)) {
    out.data = static_cast<double>(*u);
  } else if (const auto* i = std::get_if<std::int64_t>(&v.data)) {
    out.data = static_cast<double>(*i);
  } else if (const auto* d = std::get_if<double>(&v.data)) {
    out.data = *d;
  } else if (const std::string* s = v.as_string()) {
    out.data = without_controls(*s);
  } else if (const json::Array* a = v.as_array()) {
    lua::LuaTable table;
    double position = 1;
    for (const json::Value& element : *a) {
      table.push_back(lua::LuaEntry{lua::LuaValue{position}, expected(element)});
      position += 1;
    }
    out.data = std::move(table);
  } else if (const json::Object* o = v.as_object()) {
    lua::LuaTable table;
    for (const json::Member* m : json::members_by_key(*o)) {
      if (m->second.is_null()) continue;
      table.push_back(lua::LuaEntry{lua::LuaValue{without_controls(m->first)}, expected(m->second)});
    }
    out.data = std::move(table);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto answer = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!answer) return 0;
  const std::string text = fh::inbox_text(*answer);
  const auto read = lua::read_saved_variable(text, "FernhollowInbox");
  if (!read) std::abort();
  const lua::LuaValue want = answer->as_object() != nullptr ? expected(*answer) : lua::LuaValue{lua::LuaTable{}};
  if (!(*read == want)) std::abort();
  return 0;
}
