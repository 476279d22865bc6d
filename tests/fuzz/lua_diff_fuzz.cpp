// Differential fuzzing of the SavedVariables reader: the same bytes go to
// the reader (src/lua) and to the reference reader kept in this folder (the
// plain reader as it stood before it was made fast). Both must give the same
// value, bit for bit (a number's sign and payload included), or the same
// error text, which carries the same position; a bare value read must also
// leave the reader's position at the same byte, after a value or an error.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lua/reader.hpp"
#include "lua_reference_reader.hpp"

namespace {

bool same(const lua::LuaValue& a, const lua::LuaValue& b) {
  if (a.data.index() != b.data.index()) return false;
  if (const double* x = a.as_number()) {
    return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(*b.as_number());
  }
  if (const lua::LuaTable* t = a.as_table()) {
    const lua::LuaTable& u = *b.as_table();
    if (t->size() != u.size()) return false;
    for (std::size_t i = 0; i < t->size(); ++i) {
      if (!same((*t)[i].key, u[i].key) || !same((*t)[i].value, u[i].value)) return false;
    }
    return true;
  }
  return a == b;  // nil, boolean, string
}

void require_same(const base::Result<lua::LuaValue>& fast, const base::Result<lua::LuaValue>& ref,
                  const char* what) {
  if (fast.ok() != ref.ok()) {
    std::fprintf(stderr, "%s: fast %s, reference %s\n", what, fast.ok() ? "ok" : fast.error().c_str(),
                 ref.ok() ? "ok" : ref.error().c_str());
    std::abort();
  }
  if (!fast.ok()) {
    if (fast.error() != ref.error()) {
      std::fprintf(stderr, "%s: fast error \"%s\", reference error \"%s\"\n", what, fast.error().c_str(),
                   ref.error().c_str());
      std::abort();
    }
    return;
  }
  if (!same(*fast, *ref)) {
    std::fprintf(stderr, "%s: the values differ\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The text lives in a buffer of its own size, so a read past its end is
  // caught by AddressSanitizer.
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  require_same(lua::read_saved_variable(text, "FernhollowDB"),
               lua_reference::read_saved_variable(text, "FernhollowDB"), "read_saved_variable");

  // A bare value from two starts: the first byte, and just after the first
  // "=" (where most seeds have their value).
  const std::size_t eq = text.find('=');
  const std::size_t starts[2] = {0, eq == std::string_view::npos ? 0 : eq + 1};
  for (const std::size_t start : starts) {
    lua::LuaReader fast{text, start};
    lua_reference::LuaReader ref{text, start};
    lua::skip_space(fast);
    lua_reference::skip_space(ref);
    if (fast.pos != ref.pos) std::abort();
    const auto a = lua::read_value(fast);
    const auto b = lua_reference::read_value(ref);
    require_same(a, b, "read_value");
    if (fast.pos != ref.pos) {  // after a value and after an error alike
      std::fprintf(stderr, "read_value: fast ends at %llu, reference at %llu\n",
                   static_cast<unsigned long long>(fast.pos), static_cast<unsigned long long>(ref.pos));
      std::abort();
    }
    if (fast.pos > text.size()) std::abort();
  }
  return 0;
}
