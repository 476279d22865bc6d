// Reads arbitrary bytes as JSON. Whatever is accepted must come back equal
// from the compact text, and the canonical text must be stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.hpp"

namespace {

// Equal, except that "-0" reads as a signed 0 and comes back as an unsigned 0.
bool same(const json::Value& a, const json::Value& b) {
  if (const auto* i = std::get_if<std::int64_t>(&a.data); i && *i == 0) {
    return b == json::Value(std::uint64_t{0});
  }
  if (const auto* x = a.as_array()) {
    const auto* y = b.as_array();
    if (!y || x->size() != y->size()) return false;
    for (std::size_t k = 0; k < x->size(); ++k) {
      if (!same((*x)[k], (*y)[k])) return false;
    }
    return true;
  }
  if (const auto* x = a.as_object()) {
    const auto* y = b.as_object();
    if (!y || x->size() != y->size()) return false;
    for (std::size_t k = 0; k < x->size(); ++k) {
      if ((*x)[k].first != (*y)[k].first || !same((*x)[k].second, (*y)[k].second)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = json::parse(text);
  if (!value.ok()) {
    if (value.error().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  const std::string compact = json::write_compact(*value);
  const auto back = json::parse(compact);
  if (!back.ok() || !same(*value, *back)) std::abort();
  if (json::write_compact(*back) != compact) std::abort();

  const std::string canonical = json::write_canonical(*value);
  const auto sorted = json::parse(canonical);
  if (!sorted.ok() || json::write_canonical(*sorted) != canonical) std::abort();
  return 0;
}
