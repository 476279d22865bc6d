// Lua value writer: the Lua source text of a JSON value (nil, a boolean, a
// number in positional notation, a string literal or a table constructor
// indented by four blanks a level). Object members are written in byte order
// of their keys, a repeated key once with its last value, and null members
// left out; array elements keep their places.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace lua {

// Appends the Lua text of `v`, nested `depth` levels deep, to `out`; no line
// break before or after it.
void write_lua_value(const json::Value& v, std::size_t depth, std::string& out);

// The double-quoted Lua literal of `text`: '"' and '\' get a backslash,
// characters below U+0020 are dropped, all else is kept as it is.
std::string lua_quote(std::string_view text);

}  // namespace lua
