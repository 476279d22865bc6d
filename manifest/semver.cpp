/*
 * Parses "major.minor.patch[-pre][+build]" by consuming a string_view from the front. Each take_
 * helper either removes what it matched and returns true, or leaves the text and returns false,
 * and the first false ends the parse with one error quoting the whole input. The optional parts
 * must come in that order, and anything left over fails.
 */
#include "manifest/semver.hpp"

#include <cstdint>
#include <string>

namespace fh {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A number of the core part: digits, no leading zero, fits in 64 bits.
bool take_number(std::string_view& text, std::uint64_t& out) {
  std::size_t n = 0;
  while (n < text.size() && is_digit(text[n])) ++n;
  // "0" passes; "01" and an empty number fail.
  if (n == 0 || (n > 1 && text[0] == '0')) return false;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
    // Checked before multiplying: 18446744073709551615 still fits, one more fails instead of
    // wrapping.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  text.remove_prefix(n);
  return true;
}

bool take_char(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// Dot-separated non-empty identifiers up to the end or to `stop`.
bool take_identifiers(std::string_view& text, char stop, std::string& out) {
  std::size_t n = 0;
  while (n < text.size() && text[n] != stop) ++n;
  const std::string_view part = text.substr(0, n);
  // Rejects empty parts and empty identifiers: "rc..1", ".rc" and "rc." all fail.
  if (part.empty() || part.front() == '.' || part.back() == '.' || part.find("..") != std::string_view::npos) {
    return false;
  }
  for (char c : part) {
    if (c != '.' && !is_identifier_char(c)) return false;
  }
  out.assign(part);
  text.remove_prefix(n);
  return true;
}

}  // namespace

base::Result<shell::SemVer> parse_semver(std::string_view text) {
  const std::string original(text);
  const auto invalid = [&] { return base::error("invalid semantic version: \"" + original + "\""); };
  shell::SemVer v;
  if (!take_number(text, v.major) || !take_char(text, '.') || !take_number(text, v.minor) ||
      !take_char(text, '.') || !take_number(text, v.patch)) {
    return invalid();
  }
  // The pre-release ends at the first '+', so "1.0.0-rc.1+b.5" leaves "+b.5" for the build part; a
  // '-' inside it counts as an identifier character.
  if (take_char(text, '-') && !take_identifiers(text, '+', v.pre)) return invalid();
  if (take_char(text, '+') && !take_identifiers(text, '\0', v.build)) return invalid();
  if (!text.empty()) return invalid();
  return v;
}

}  // namespace fh
