// Fuzzes the SavedVariables reader: the global search and a bare value read
// over the same bytes. The reader must never crash, and a read must leave its
// position within the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lua/reader.hpp"

namespace {

// Walks the tree the way the scan pass does.
void walk(const lua::LuaValue& v) {
  for (const auto& [key, value] : lua::string_entries(v)) {
    if (lua::table_get(v, key) == nullptr) std::abort();
    walk(*value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto saved = lua::read_saved_variable(text, "FernhollowDB");
  if (saved) walk(*saved);

  lua::LuaReader r{text};
  const auto value = lua::read_value(r);
  if (r.pos > text.size()) std::abort();
  if (value) walk(*value);
  return 0;
}
