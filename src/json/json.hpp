// JSON: one value type, a strict RFC 8259 reader and the writers the
// program needs (compact in document order, compact with object members in
// byte order of their keys, and the pretty layout of the settings file is
// built on `write_string`).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace json {

struct Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;  // document order; duplicate keys kept

struct Value {
  using Data = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t,
                            double, std::string, Array, Object>;
  Data data = nullptr;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data(b) {}
  Value(std::uint64_t u) : data(u) {}
  Value(std::int64_t i) : data(i) {}
  Value(double d) : data(d) {}
  Value(std::string s) : data(std::move(s)) {}
  Value(const char* s) : data(std::string(s)) {}
  Value(Array a) : data(std::move(a)) {}
  Value(Object o) : data(std::move(o)) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
  const bool* as_bool() const { return std::get_if<bool>(&data); }
  const std::string* as_string() const { return std::get_if<std::string>(&data); }
  const Array* as_array() const { return std::get_if<Array>(&data); }
  const Object* as_object() const { return std::get_if<Object>(&data); }

  friend bool operator==(const Value&, const Value&) = default;
};

// Parses exactly one JSON value (white space around it allowed). Errors are
// "<phrase> at line L column C", e.g. "trailing characters at line 1 column 3".
base::Result<Value> parse(std::string_view utf8);

// Appends `s` as a JSON string: \" \\ \b \f \n \r \t, other controls as
// \u00xx (lower-case hex), everything else unchanged.
void write_string(std::string& out, std::string_view s);

// The members of an object as a map sees them: in ascending byte order of
// their keys, a repeated key once, with its last value.
std::vector<const Member*> members_by_key(const Object& object);

// Compact text, object members in document order.
std::string write_compact(const Value& v);

// Compact text for request bodies: object members in ascending byte order of
// their keys, a repeated key written once with its last value, and floats in
// the shortest round-trip form (2.5, 100.0, 1e+16, 1e-6).
std::string write_canonical(const Value& v);

}  // namespace json
