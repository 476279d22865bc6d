#include "json/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "base/utf8.hpp"

namespace json {
namespace {

// 127 nested arrays or objects are read; the 128th opening bracket is refused.
constexpr int kMaxDepth = 127;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Recursive-descent reader. Its fault phrases and positions are this
// program's own contract: they reach the user in error texts, so they stay
// exactly as written here. A position names a point in the input:
// the line is 1 plus the line feeds before it, the column the number of bytes
// between the last of those line feeds and the point. `fail` reports the
// point just past the last byte read (the offending byte when it was read);
// `fail_peek` the point just past the byte looked at but not read, or the end
// of input. So the column of an offending byte is its 1-based byte column, a
// fault at the end of input points at the last byte, and a byte read after a
// line feed that ends it (a raw line feed in a string) gives column 0 of the
// next line.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  base::Result<Value> run() {
    Value v;
    if (value(v) && skip_ws() >= 0) fail_peek("trailing characters");
    if (!error_.empty()) return base::error(std::move(error_));
    return v;
  }

 private:
  bool fail_at(std::size_t point, std::string_view phrase) {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < point; ++i) {
      if (in_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    error_ = std::string(phrase) + " at line " + std::to_string(line) + " column " +
             std::to_string(point - line_start);
    return false;
  }
  bool fail(std::string_view phrase) { return fail_at(pos_, phrase); }
  bool fail_peek(std::string_view phrase) {
    return fail_at(std::min(pos_ + 1, in_.size()), phrase);
  }

  bool at_end() const { return pos_ == in_.size(); }
  char peek() const { return at_end() ? '\0' : in_[pos_]; }

  // Skips blank, tab, line feed and carriage return; returns the next byte
  // (not read) or -1 at the end of input.
  int skip_ws() {
    while (!at_end()) {
      const char c = in_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
      ++pos_;
    }
    return -1;
  }

  bool value(Value& out) {
    const int c = skip_ws();
    switch (c) {
      case -1: return fail_peek("EOF while parsing a value");
      case 'n': return literal("null", nullptr, out);
      case 't': return literal("true", true, out);
      case 'f': return literal("false", false, out);
      case '"': {
        ++pos_;
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case '[':
      case '{': {
        if (depth_ == kMaxDepth) return fail_peek("recursion limit exceeded");
        ++depth_;
        ++pos_;
        const bool ok = c == '[' ? array(out) : object(out);
        --depth_;
        return ok;
      }
      default:
        if (c == '-' || is_digit(static_cast<char>(c))) return number(out);
        return fail_peek("expected value");
    }
  }

  bool literal(std::string_view word, Value v, Value& out) {
    for (const char expected : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (in_[pos_++] != expected) return fail("expected ident");
    }
    out = std::move(v);
    return true;
  }

  bool array(Value& out) {
    Array items;
    int c = skip_ws();
    if (c == ']') {
      ++pos_;
      out = std::move(items);
      return true;
    }
    for (;;) {
      if (c < 0) return fail_peek("EOF while parsing a list");
      if (!value(items.emplace_back())) return false;
      c = skip_ws();
      if (c < 0) return fail_peek("EOF while parsing a list");
      if (c == ']') break;
      if (c != ',') return fail_peek("expected `,` or `]`");
      ++pos_;
      c = skip_ws();
      if (c == ']') return fail_peek("trailing comma");
      if (c < 0) return fail_peek("EOF while parsing a value");
    }
    ++pos_;
    out = std::move(items);
    return true;
  }

  bool object(Value& out) {
    Object members;
    int c = skip_ws();
    if (c < 0) return fail_peek("EOF while parsing an object");
    if (c == '}') {
      ++pos_;
      out = std::move(members);
      return true;
    }
    for (;;) {
      if (c != '"') return fail_peek("key must be a string");
      ++pos_;
      std::string key;
      if (!string(key)) return false;
      c = skip_ws();
      if (c < 0) return fail_peek("EOF while parsing an object");
      if (c != ':') return fail_peek("expected `:`");
      ++pos_;
      Member& m = members.emplace_back(std::move(key), nullptr);
      if (!value(m.second)) return false;
      c = skip_ws();
      if (c < 0) return fail_peek("EOF while parsing an object");
      if (c == '}') break;
      if (c != ',') return fail_peek("expected `,` or `}`");
      ++pos_;
      c = skip_ws();
      if (c == '}') return fail_peek("trailing comma");
      if (c < 0) return fail_peek("EOF while parsing a value");
    }
    ++pos_;
    out = std::move(members);
    return true;
  }

  // Called just past the opening quotation mark.
  bool string(std::string& out) {
    for (;;) {
      const std::size_t run = pos_;
      while (!at_end() && in_[pos_] != '"' && in_[pos_] != '\\' &&
             static_cast<unsigned char>(in_[pos_]) >= 0x20) {
        ++pos_;
      }
      out.append(in_.substr(run, pos_ - run));
      if (at_end()) return fail("EOF while parsing a string");
      const char c = in_[pos_++];
      if (c == '"') break;
      if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (!escape(out)) return false;
    }
    // Escapes always add whole sequences, so checking the decoded text checks
    // the raw bytes.
    if (!base::is_utf8(out)) return fail("invalid unicode code point");
    return true;
  }

  // Called just past the backslash.
  bool escape(std::string& out) {
    if (at_end()) return fail("EOF while parsing a string");
    switch (in_[pos_++]) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail("invalid escape");
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      for (const char expected : {'\\', 'u'}) {
        if (at_end()) return fail("EOF while parsing a string");
        if (in_[pos_++] != expected) return fail("unexpected end of hex escape");
      }
      std::uint32_t low = 0;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  bool hex4(std::uint32_t& out) {
    if (in_.size() - pos_ < 4) {
      pos_ = in_.size();
      return fail("EOF while parsing a string");
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(in_[pos_++]);
      if (h < 0) return fail("invalid escape");
      out = out * 16 + static_cast<std::uint32_t>(h);
    }
    return true;
  }

  void skip_digits() {
    while (is_digit(peek())) ++pos_;
  }

  bool number(Value& out) {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end()) return fail("EOF while parsing a value");
    const char first = in_[pos_++];
    if (first == '0') {
      if (is_digit(peek())) return fail_peek("invalid number");
    } else if (is_digit(first)) {
      skip_digits();
    } else {
      return fail("invalid number");
    }
    const std::size_t int_end = pos_;
    if (peek() == '.') {
      ++pos_;
      if (!is_digit(peek()))
        return fail_peek(at_end() ? "EOF while parsing a value" : "invalid number");
      skip_digits();
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (at_end()) return fail("EOF while parsing a value");
      if (!is_digit(in_[pos_++])) return fail("invalid number");
      skip_digits();
    }
    const char* begin = in_.data() + start;
    const char* end = in_.data() + pos_;

    if (int_end == pos_) {  // no fraction, no exponent: an integer when it fits
      std::uint64_t magnitude = 0;
      const auto r = std::from_chars(begin + (negative ? 1 : 0), end, magnitude);
      if (r.ec == std::errc{}) {
        constexpr auto kMinMagnitude = std::uint64_t{1} << 63;  // of INT64_MIN
        if (!negative) {
          out = magnitude;
          return true;
        }
        if (magnitude <= kMinMagnitude) {
          out = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(magnitude);
          return true;
        }
      }
    }

    double d = 0;
    const auto r = std::from_chars(begin, end, d);
    if (r.ec == std::errc::result_out_of_range) {
      if (overflows(start + (negative ? 1 : 0), int_end)) return fail("number out of range");
      d = negative ? -0.0 : 0.0;
    }
    out = d;
    return true;
  }

  // For a number that is out of the range of double: whether it is too large
  // (rather than too small). Its decimal order is far from 0 either way, so
  // counting digits is enough: integer digits, or minus the leading zeros of
  // the fraction, plus the exponent.
  bool overflows(std::size_t digits, std::size_t int_end) const {
    long long order = 0;
    if (in_[digits] != '0') {
      order = static_cast<long long>(int_end - digits);
    } else {
      std::size_t i = int_end + 1;  // just past the decimal point
      while (i < pos_ && in_[i] == '0') ++i;
      order = -static_cast<long long>(i - int_end - 1);
    }
    const std::size_t e = in_.find_first_of("eE", int_end);
    if (e != std::string_view::npos && e < pos_) {
      std::size_t i = e + 1;
      const bool minus = in_[i] == '-';
      if (in_[i] == '+' || minus) ++i;
      long long exponent = 0;
      for (; i < pos_ && exponent < 1'000'000'000; ++i) exponent = exponent * 10 + (in_[i] - '0');
      order += minus ? -exponent : exponent;
    }
    return order > 0;
  }

  std::string_view in_;
  std::size_t pos_ = 0;  // the next byte to read
  int depth_ = 0;
  std::string error_;
};

void write_integer(std::string& out, auto n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// Shortest round-trip digits, as plain decimals for 1e-5 <= |d| < 1e16 and
// zero, otherwise with an exponent (1e+16, 1.5e-7).
void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[32];
  const char* end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));  // "-1.2345e-07"
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const char* exp_text = sci.data() + e_at + 1;
  std::from_chars(exp_text + (*exp_text == '+' ? 1 : 0), end, exponent);
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
      return;
    }
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, int_len);
      out += '.';
      out.append(digits, int_len);
    }
    return;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exponent < 0 ? "e-" : "e+";
  write_integer(out, std::abs(exponent));
}

void write_value(std::string& out, const Value& v, bool canonical);

void write_member(std::string& out, const Member& m, bool& first, bool canonical) {
  if (!first) out += ',';
  first = false;
  write_string(out, m.first);
  out += ':';
  write_value(out, m.second, canonical);
}

void write_object(std::string& out, const Object& obj, bool canonical) {
  out += '{';
  bool first = true;
  if (!canonical) {
    for (const Member& m : obj) write_member(out, m, first, canonical);
  } else {
    for (const Member* m : members_by_key(obj)) write_member(out, *m, first, canonical);
  }
  out += '}';
}

void write_value(std::string& out, const Value& v, bool canonical) {
  switch (v.data.index()) {
    case 0: out += "null"; break;
    case 1: out += std::get<bool>(v.data) ? "true" : "false"; break;
    case 2: write_integer(out, std::get<std::uint64_t>(v.data)); break;
    case 3: write_integer(out, std::get<std::int64_t>(v.data)); break;
    case 4: write_double(out, std::get<double>(v.data)); break;
    case 5: write_string(out, std::get<std::string>(v.data)); break;
    case 6: {
      out += '[';
      bool first = true;
      for (const Value& item : std::get<Array>(v.data)) {
        if (!first) out += ',';
        first = false;
        write_value(out, item, canonical);
      }
      out += ']';
      break;
    }
    case 7: write_object(out, std::get<Object>(v.data), canonical); break;
  }
}

}  // namespace

base::Result<Value> parse(std::string_view utf8) { return Reader(utf8).run(); }

void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : s) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
      }
    }
  }
  out += '"';
}

std::string write_compact(const Value& v) {
  std::string out;
  write_value(out, v, false);
  return out;
}

std::vector<const Member*> members_by_key(const Object& object) {
  std::vector<const Member*> sorted;
  sorted.reserve(object.size());
  for (const Member& m : object) sorted.push_back(&m);
  // Stable, so equal keys stay in document order and the last one wins.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Member* a, const Member* b) { return a->first < b->first; });
  std::vector<const Member*> out;
  out.reserve(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i + 1 < sorted.size() && sorted[i + 1]->first == sorted[i]->first) continue;
    out.push_back(sorted[i]);
  }
  return out;
}

std::string write_canonical(const Value& v) {
  std::string out;
  write_value(out, v, true);
  return out;
}

}  // namespace json
