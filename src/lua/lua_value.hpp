// LuaValue: the data of a Lua table literal as plain values (nil, boolean,
// number, string, table), and the two look-ups the scan pass walks a tree
// with. A table keeps its entries in text order; duplicate keys stay separate.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lua {

struct Nil {
  friend bool operator==(Nil, Nil) = default;
};

struct LuaEntry;

// A table's entries, a vector that destroys them from the last to the
// first: the reverse of the order they were read in, so that the allocator
// can give their memory back in one piece instead of merging each block
// with the free ones around it.
class LuaTable : public std::vector<LuaEntry> {
 public:
  using std::vector<LuaEntry>::vector;
  LuaTable() = default;
  LuaTable(const LuaTable&) = default;
  LuaTable(LuaTable&&) noexcept = default;
  LuaTable& operator=(const LuaTable&) = default;
  LuaTable& operator=(LuaTable&&) noexcept = default;
  ~LuaTable();
};

struct LuaValue {
  std::variant<Nil, bool, double, std::string, LuaTable> data;

  bool is_nil() const { return std::holds_alternative<Nil>(data); }
  const bool* as_bool() const { return std::get_if<bool>(&data); }
  const double* as_number() const { return std::get_if<double>(&data); }
  const std::string* as_string() const { return std::get_if<std::string>(&data); }
  const LuaTable* as_table() const { return std::get_if<LuaTable>(&data); }

  friend bool operator==(const LuaValue&, const LuaValue&) = default;
};

struct LuaEntry {
  LuaValue key;
  LuaValue value;

  friend bool operator==(const LuaEntry&, const LuaEntry&) = default;
};

// The value of the first entry whose key is the string `name`; nullptr when
// `v` is no table or has no such entry. Keys of other kinds never match.
const LuaValue* table_get(const LuaValue& v, std::string_view name);

// One (key, value) pair per string-keyed entry, in table order; empty when
// `v` is no table. The pairs point into `v`, which must outlive them.
std::vector<std::pair<std::string_view, const LuaValue*>> string_entries(const LuaValue& v);

}  // namespace lua
