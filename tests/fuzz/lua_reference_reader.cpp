// The SavedVariables reader as it stood before the fast reader replaced it
// (src/lua/reader.cpp at e66e2f3), kept unchanged as the reference of the
// differential fuzz target lua_diff_fuzz. Only the namespace differs, and the
// declarations of reader.hpp that it needs stand here. Do not speed it up:
// its worth is that it is the plain, obviously right reading of the format.
#include "lua_reference_reader.hpp"

#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/utf8.hpp"

namespace lua_reference {

using lua::LuaEntry;
using lua::LuaTable;
using lua::LuaValue;
using lua::Nil;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_word_char(char c) { return is_word_start(c) || is_digit(c); }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_number_char(char c) {
  return hex_value(c) >= 0 || c == 'x' || c == 'X' || c == 'p' || c == 'P' || c == '+' ||
         c == '-' || c == '.';
}

bool at_end(const LuaReader& r) { return r.pos >= r.text.size(); }
char peek(const LuaReader& r) { return r.text[r.pos]; }

base::Error error_at(std::string_view phrase, std::uint64_t pos) {
  std::string text(phrase);
  text += " at byte ";
  text += std::to_string(pos);
  return base::error(std::move(text));
}

base::Error pass_on(const base::Result<LuaValue>& failed) { return base::error(failed.error()); }

// ---- strings ---------------------------------------------------------------

// The bytes as UTF-8 text: each maximal invalid subpart becomes U+FFFD.
std::string to_utf8(std::string bytes) {
  return base::is_utf8(bytes) ? std::move(bytes) : base::utf8_lossy(bytes);
}

char escaped_byte(char c) {
  switch (c) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    default: return c;  // line feed, quote, backslash and every other byte
  }
}

base::Result<LuaValue> read_string(LuaReader& r) {
  const std::string_view t = r.text;
  std::string bytes;
  ++r.pos;
  for (;;) {
    const std::uint64_t start = r.pos;
    while (r.pos < t.size() && t[r.pos] != '"' && t[r.pos] != '\\') ++r.pos;
    bytes.append(t.data() + start, r.pos - start);
    if (at_end(r)) return error_at("unterminated string", r.pos);
    if (t[r.pos++] == '"') break;

    if (at_end(r)) return error_at("unterminated escape", r.pos);
    const char c = t[r.pos++];
    if (!is_digit(c)) {
      bytes += escaped_byte(c);
      continue;
    }
    // Decimal escape: up to three digits, taken modulo 256.
    unsigned code = static_cast<unsigned>(c - '0');
    for (int more = 0; more < 2 && !at_end(r) && is_digit(peek(r)); ++more) {
      code = code * 10 + static_cast<unsigned>(peek(r) - '0');
      ++r.pos;
    }
    bytes += static_cast<char>(code % 256);
  }
  return LuaValue{to_utf8(std::move(bytes))};
}

// ---- numbers ---------------------------------------------------------------

// The text after "0x": an optional sign and hex digits, within int64.
std::optional<double> parse_hex(std::string_view s) {
  std::size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) ++i;
  if (i == s.size()) return std::nullopt;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    const int d = hex_value(s[i]);
    if (d < 0) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(d);
    if (magnitude > (limit - digit) / 16) return std::nullopt;
    magnitude = magnitude * 16 + digit;
  }
  // Rounding to nearest is symmetric, so negating the converted magnitude
  // equals converting the negative integer (whose zero has no sign).
  const auto value = static_cast<double>(magnitude);
  return negative && magnitude != 0 ? -value : value;
}

std::size_t skip_digits(std::string_view s, std::size_t i) {
  while (i < s.size() && is_digit(s[i])) ++i;
  return i;
}

// Whether the whole token is a decimal literal; `*scale` is then the
// decimal exponent of its leading digit, roughly (only its sign matters).
bool is_decimal(std::string_view s, long long* scale) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  const std::size_t int_start = i;
  i = skip_digits(s, i);
  const std::size_t int_end = i;
  std::size_t frac_start = i, frac_end = i;
  if (i < s.size() && s[i] == '.') {
    frac_start = i + 1;
    frac_end = i = skip_digits(s, i + 1);
  }
  if (int_end == int_start && frac_end == frac_start) return false;
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    const std::size_t exp_start = i;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (i == exp_start) return false;
    if (negative) exponent = -exponent;
  }
  if (i != s.size()) return false;

  std::size_t lead = int_start;
  while (lead < int_end && s[lead] == '0') ++lead;
  long long position = static_cast<long long>(int_end - lead);
  if (lead == int_end) {
    std::size_t f = frac_start;
    while (f < frac_end && s[f] == '0') ++f;
    position = -static_cast<long long>(f - frac_start);
  }
  *scale = position + exponent;
  return true;
}

std::optional<double> parse_decimal(std::string_view s) {
  long long scale = 0;
  if (!is_decimal(s, &scale)) return std::nullopt;
  const bool negative = s[0] == '-';
  if (s[0] == '+') s.remove_prefix(1);  // from_chars takes no plus sign
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the float range: infinity above it, zero below it.
    value = scale > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -value : value;
  }
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

base::Result<LuaValue> read_number(LuaReader& r) {
  const std::uint64_t start = r.pos;
  while (!at_end(r) && is_number_char(peek(r))) ++r.pos;
  const std::string_view token = r.text.substr(start, r.pos - start);
  const bool hex = token.size() >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
  const std::optional<double> value = hex ? parse_hex(token.substr(2)) : parse_decimal(token);
  if (!value) return base::error("bad number " + std::string(token));
  LuaValue number;  // assigned, not braced: see read_table
  number.data = *value;
  return number;
}

// ---- words and tables ------------------------------------------------------

base::Result<LuaValue> read_word_value(LuaReader& r) {
  const std::string_view word = read_word(r);
  if (word == "nil") return LuaValue{Nil{}};
  if (word == "true") return LuaValue{true};
  if (word == "false") return LuaValue{false};
  return error_at("unexpected word " + std::string(word), r.pos);
}

base::Result<LuaValue> read_table(LuaReader& r, std::size_t depth) {
  if (depth >= max_nesting) return error_at("nesting too deep", r.pos);
  ++r.pos;
  // Entries are built in place in the table. Moving freshly made values into
  // it instead trips GCC 12's -Wmaybe-uninitialized on std::variant at -O3.
  LuaTable table;
  double counter = 1;
  for (;;) {
    skip_space(r);
    if (at_end(r)) return error_at("unterminated table", r.pos);
    const char c = peek(r);
    if (c == ',' || c == ';') {
      ++r.pos;
      continue;
    }
    if (c == '}') {
      ++r.pos;
      return LuaValue{std::move(table)};
    }
    if (c == '[') {
      ++r.pos;
      skip_space(r);
      auto key = read_value(r, depth + 1);
      if (!key) return pass_on(key);
      skip_space(r);
      if (at_end(r) || peek(r) != ']') return error_at("expected ]", r.pos);
      ++r.pos;
      skip_space(r);
      if (at_end(r) || peek(r) != '=') return error_at("expected =", r.pos);
      ++r.pos;
      skip_space(r);
      auto value = read_value(r, depth + 1);
      if (!value) return pass_on(value);
      LuaEntry& entry = table.emplace_back();
      entry.key = std::move(*key);
      entry.value = std::move(*value);
      continue;
    }
    if (is_word_start(c)) {
      const std::uint64_t mark = r.pos;
      const std::string_view word = read_word(r);
      skip_space(r);
      if (!at_end(r) && peek(r) == '=') {
        ++r.pos;
        skip_space(r);
        auto value = read_value(r, depth + 1);
        if (!value) return pass_on(value);
        LuaEntry& entry = table.emplace_back();
        entry.key.data.emplace<std::string>(word);
        entry.value = std::move(*value);
        continue;
      }
      r.pos = mark;  // not "name = value": the word is a positional value
    }
    auto value = read_value(r, depth + 1);
    if (!value) return pass_on(value);
    LuaEntry& entry = table.emplace_back();
    entry.key.data.emplace<double>(counter);
    entry.value = std::move(*value);
    counter += 1;
  }
}

}  // namespace

void skip_space(LuaReader& r) {
  const std::string_view t = r.text;
  while (r.pos < t.size()) {
    const char c = t[r.pos];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++r.pos;
    } else if (c == '-' && r.pos + 1 < t.size() && t[r.pos + 1] == '-') {
      const std::size_t eol = t.find('\n', r.pos + 2);
      r.pos = eol == std::string_view::npos ? t.size() : eol + 1;
    } else {
      return;
    }
  }
}

std::string_view read_word(LuaReader& r) {
  const std::uint64_t start = r.pos;
  while (!at_end(r) && is_word_char(peek(r))) ++r.pos;
  return r.text.substr(start, r.pos - start);
}

base::Result<LuaValue> read_value(LuaReader& r, std::size_t depth) {
  if (at_end(r)) return error_at("unexpected character", r.pos);
  const char c = peek(r);
  if (c == '"') return read_string(r);
  if (c == '{') return read_table(r, depth);
  if (c == '-' || c == '.' || is_digit(c)) return read_number(r);
  if (is_word_start(c)) return read_word_value(r);
  return error_at("unexpected character", r.pos);
}

base::Result<LuaValue> read_saved_variable(std::string_view text, std::string_view name) {
  std::string needle(name);
  needle += " = ";
  std::size_t line = 0;
  for (;;) {
    if (line < text.size() && text[line] != '\n' && text.substr(line).starts_with(needle)) {
      LuaReader r{text, line + needle.size()};
      skip_space(r);
      return read_value(r);
    }
    const std::size_t eol = text.find('\n', line);
    if (eol == std::string_view::npos) break;
    line = eol + 1;
  }
  return base::error(std::string(name) + " is not in this file");
}

}  // namespace lua_reference
