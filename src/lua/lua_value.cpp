/*
 * Both look-ups walk a table's entries once, in text order, and match on string keys alone, so a
 * number key 1 never matches the name "1". A value that is not a table gives nothing rather than
 * an error.
 */
#include "lua/lua_value.hpp"

namespace lua {

LuaTable::~LuaTable() {
  while (!empty()) pop_back();
}

const LuaValue* table_get(const LuaValue& v, std::string_view name) {
  const LuaTable* table = v.as_table();
  if (table == nullptr) return nullptr;
  for (const LuaEntry& entry : *table) {
    const std::string* key = entry.key.as_string();
    if (key != nullptr && *key == name) return &entry.value;
  }
  return nullptr;
}

std::vector<std::pair<std::string_view, const LuaValue*>> string_entries(const LuaValue& v) {
  std::vector<std::pair<std::string_view, const LuaValue*>> out;
  const LuaTable* table = v.as_table();
  if (table == nullptr) return out;
  for (const LuaEntry& entry : *table) {
    // A key repeated in the text gives one pair per entry, so callers see every repeat and must
    // choose among them themselves.
    if (const std::string* key = entry.key.as_string()) out.emplace_back(*key, &entry.value);
  }
  return out;
}

}  // namespace lua
