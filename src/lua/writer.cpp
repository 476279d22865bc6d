/*
 * Turns a JSON value tree into Lua source text. write_lua_value picks the form by the value's kind
 * and recurses through write_array and write_object, passing a depth that sets the four-blank
 * indent of each nested line. Numbers go through write_integer or write_float, and strings and
 * object keys go through lua_quote. Each table entry ends with ",\n", and the closing brace sits
 * at the enclosing level's indent.
 */
#include "lua/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace lua {
namespace {

// Four blanks per level, so depth 2 gives eight blanks.
void indent(std::size_t depth, std::string& out) { out.append(depth * 4, ' '); }

template <class Int>
void write_integer(Int i, std::string& out) {
  // 24 bytes hold any 64-bit integer in decimal: up to 20 digits plus a sign.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, res.ptr);
}

// The shortest round-trip digits of `d`, laid out without an exponent.
void write_float(double d, std::string& out) {
  // NaN and the infinities are written as 0.
  if (!std::isfinite(d)) {
    out += '0';
    return;
  }
  char buf[32];  // "-d.dddddddddddddddde-308"
  // Shortest round-trip digits in scientific form, e.g. 1234.5 gives "1.2345e+03".
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = sci.find('e');

  std::string digits;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  for (; i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  int exponent = 0;
  const char* exp_begin = sci.data() + e + 1;
  if (*exp_begin == '+') ++exp_begin;
  // The '+' is skipped before parsing because from_chars accepts a leading '-' but not a '+'.
  std::from_chars(exp_begin, sci.data() + sci.size(), exponent);

  // The value is 0.<digits> times 10 to the power `point`.
  const long point = exponent + 1;
  const auto count = static_cast<long>(digits.size());
  // Traces: 5e-03 gives point -2 and "0.005"; 1.2e+05 gives digits "12", point 6 and "120000";
  // 1.2345e+03 gives point 4 of 5 digits and "1234.5".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
}

// Elements carry no keys, so Lua numbers them from 1 in their order.
void write_array(const json::Array& array, std::size_t depth, std::string& out) {
  out += "{\n";
  for (const json::Value& element : array) {
    indent(depth + 1, out);
    write_lua_value(element, depth + 1, out);
    out += ",\n";
  }
  indent(depth, out);
  out += '}';
}

// An object is a map: a key given more than once holds the value of its last
// occurrence, and is left out when that value is null.
void write_object(const json::Object& object, std::size_t depth, std::string& out) {
  out += "{\n";
  for (const json::Member* m : json::members_by_key(object)) {
    if (m->second.is_null()) continue;
    indent(depth + 1, out);
    // The bracketed form lets any key string, even one that is not a Lua name, be written.
    out += '[';
    out += lua_quote(m->first);
    out += "] = ";
    write_lua_value(m->second, depth + 1, out);
    out += ",\n";
  }
  indent(depth, out);
  out += '}';
}

}  // namespace

void write_lua_value(const json::Value& v, std::size_t depth, std::string& out) {
  constexpr auto int64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (v.is_null()) {
    out += "nil";
  } else if (const bool* b = v.as_bool()) {
    out += *b ? "true" : "false";
  } else if (const auto* u = std::get_if<std::uint64_t>(&v.data)) {
    // Values above the int64 range are written in float form, rounded to the nearest double.
    if (*u <= int64_max) {
      write_integer(*u, out);
    } else {
      write_float(static_cast<double>(*u), out);
    }
  } else if (const auto* i = std::get_if<std::int64_t>(&v.data)) {
    write_integer(*i, out);
  } else if (const auto* d = std::get_if<double>(&v.data)) {
    write_float(*d, out);
  } else if (const std::string* s = v.as_string()) {
    out += lua_quote(*s);
  } else if (const json::Array* a = v.as_array()) {
    write_array(*a, depth, out);
  } else if (const json::Object* o = v.as_object()) {
    write_object(*o, depth, out);
  }
}

std::string lua_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace lua
