// The reference SavedVariables reader (see lua_reference_reader.cpp): the
// same interface as lua/reader.hpp, in its own namespace, over the same
// LuaValue type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "lua/lua_value.hpp"

namespace lua_reference {

struct LuaReader {
  std::string_view text;
  std::uint64_t pos = 0;
};

inline constexpr std::size_t max_nesting = 200;

base::Result<lua::LuaValue> read_saved_variable(std::string_view text, std::string_view name);
void skip_space(LuaReader& r);
std::string_view read_word(LuaReader& r);
base::Result<lua::LuaValue> read_value(LuaReader& r, std::size_t depth = 0);

}  // namespace lua_reference
