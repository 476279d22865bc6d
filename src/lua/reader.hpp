// SavedVariables reader: finds the line that assigns a global ("Name = ") and
// reads the Lua value after it into a LuaValue tree. It reads nil, booleans,
// numbers, double-quoted strings and table constructors, evaluates nothing,
// and never copies the text. Errors are "<phrase> at byte N" (N a 0-based
// offset into the whole text), "bad number <token>" or
// "<name> is not in this file".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "lua/lua_value.hpp"

namespace lua {

// The state of one read: the borrowed text and a byte offset into it.
struct LuaReader {
  std::string_view text;
  std::uint64_t pos = 0;
};

// Tables nest at most this deep; the "{" of one level more ends the read
// with "nesting too deep at byte N".
inline constexpr std::size_t max_nesting = 200;

// The value assigned to `name` by the first line that begins with
// "<name> = "; what follows that value is not looked at.
base::Result<LuaValue> read_saved_variable(std::string_view text, std::string_view name);

// Moves past blanks (space, tab, line feed, carriage return) and "--" line
// comments.
void skip_space(LuaReader& r);

// The run of ASCII letters, digits and "_" at the position (possibly empty),
// borrowed from the text; the position moves past it.
std::string_view read_word(LuaReader& r);

// One value at the position (no blanks skipped first); the position then
// stands just after it. `depth` is the number of tables around it.
base::Result<LuaValue> read_value(LuaReader& r, std::size_t depth = 0);

}  // namespace lua
