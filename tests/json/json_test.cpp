/*
 * Checks the json parser and its two writers against fixed tables of text and expected result.
 * Parsing must give the expected Value, with integers split into unsigned, signed or double by
 * range. Faulty text must be refused with an exact message carrying line and column. write_compact
 * keeps entries and their order as read. write_canonical sorts keys by bytes and keeps only the
 * last of duplicate keys. Several cases parse a writer's output again and compare, so both
 * directions are held to the same values.
 */
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace json {
// Failure messages show the value's text and its kind (the variant index).
void PrintTo(const Value& v, std::ostream* os) {
  *os << write_compact(v) << " (kind " << v.data.index() << ")";
}
}  // namespace json

namespace {

using json::Array;
using json::Object;
using json::Value;

// These builders fix which kind a Value holds. A bare literal could pick another constructor, and
// comparisons would then fail on kind rather than on number.
Value U(std::uint64_t n) { return Value(n); }
Value I(std::int64_t n) { return Value(n); }
Value D(double d) { return Value(d); }

struct ValidCase {
  std::string text;
  Value expected;
};

TEST(JsonParse, ReadsValidDocuments) {
  const std::vector<ValidCase> cases = {
      {"null", nullptr},
      {"true", true},
      {"false", false},
      {" \t\r\n1 \t\r\n", U(1)},
      {"\"\"", ""},
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F"},
      {"[]", Array{}},
      {"{}", Object{}},
      {"[1,[2,[]],{}]", Array{U(1), Array{U(2), Array{}}, Object{}}},
      {R"( { "b" : 1 , "a" : [ true ] } )", Object{{"b", U(1)}, {"a", Array{true}}}},
      {R"({"b":1,"a":2,"b":3})", Object{{"b", U(1)}, {"a", U(2)}, {"b", U(3)}}},
      {R"({"":null})", Object{{"", nullptr}}},
  };
  for (const auto& c : cases) {
    const auto r = json::parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

// Text with no fraction or exponent becomes an unsigned integer if it fits, or a signed one if it
// is negative and fits. "-0" is signed zero, I(0). Anything else becomes a double. One past the
// unsigned maximum, and any negative below the signed minimum, falls to double. Any fraction or
// exponent gives a double, even "1.0". Results too small round to zero, while too large is an
// error (see the fault table).
TEST(JsonParse, ClassifiesNumbers) {
  const std::vector<ValidCase> cases = {
      {"0", U(0)},
      {"-0", I(0)},
      {"7", U(7)},
      {"-7", I(-7)},
      {"18446744073709551615", U(std::numeric_limits<std::uint64_t>::max())},
      {"18446744073709551616", D(18446744073709551616.0)},
      {"-9223372036854775808", I(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775809", D(-9223372036854775809.0)},
      {"-18446744073709551615", D(-18446744073709551615.0)},
      {"123456789012345678901234567890", D(1.2345678901234568e29)},
      {"1.0", D(1.0)},
      {"-0.0", D(-0.0)},
      {"1e2", D(100.0)},
      {"1E+2", D(100.0)},
      {"2.50", D(2.5)},
      {"-1.5e-3", D(-0.0015)},
      {"0.1", D(0.1)},
      {"9007199254740993", U(9007199254740993u)},
      {"9007199254740993.0", D(9007199254740992.0)},  // correctly rounded: tie to even
      {"1e-310", D(1e-310)},                          // subnormal
      {"1.7976931348623157e308", D(1.7976931348623157e308)},
      {"1e-400", D(0.0)},
      {"0e999999999999", D(0.0)},
  };
  for (const auto& c : cases) {
    const auto r = json::parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  // Equality cannot tell -0.0 from 0.0, so the sign of the underflowed negative value is read
  // directly.
  const auto negative_underflow = json::parse("-1e-400");
  ASSERT_TRUE(negative_underflow.ok());
  EXPECT_TRUE(std::signbit(std::get<double>(negative_underflow->data)));
}

TEST(JsonParse, ReportsFaultsWithPosition) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"// note\n1", "expected value at line 1 column 1"},
      {"[1 /* note */]", "expected `,` or `]` at line 1 column 4"},
      {"'a'", "expected value at line 1 column 1"},
      {"\f1", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{a:1}", "key must be a string at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"True", "expected value at line 1 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"1x", "trailing characters at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[1.5e309]", "number out of range at line 1 column 8"},
      {"0.000001e999", "number out of range at line 1 column 12"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\uD800)", "EOF while parsing a string at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},          // overlong
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},      // surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},  // > U+10FFFF
      {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 4"},          // cut off
      {"{\"\xFF\":1}", "invalid unicode code point at line 1 column 4"},          // in a key
  };
  for (const auto& [text, error] : cases) {
    const auto r = json::parse(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
}

// 127 nested arrays parse, and the 128th '[' fails at column 128. For objects, 126 copies of the
// 5-byte {"a": plus an inner [] make 127 levels. Prefixing "[ " adds one more, so the failure
// lands on the inner '[' at column 2 + 126*5 + 1 = 633.
TEST(JsonParse, NestingLimitIs127) {
  const auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(json::parse(nested(127)).ok());
  const auto deep = json::parse(nested(128));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 128");

  std::string objects;  // 127 levels: {"a":{"a":...[]...}}
  for (int i = 0; i < 126; ++i) objects += R"({"a":)";
  objects += "[]" + std::string(126, '}');
  EXPECT_TRUE(json::parse(objects).ok());
  const auto deeper = json::parse(objects.insert(0, "[ "));
  ASSERT_FALSE(deeper.ok());
  EXPECT_EQ(deeper.error(), "recursion limit exceeded at line 1 column " +
                                std::to_string(2 + 126 * 5 + 1));

  // The limit counts open levels, not all brackets seen.
  std::string siblings = "[";
  // 300 siblings each 100 deep open 30,000 arrays in all but never more than 101 at once. Passing
  // shows the limit tracks current depth, not a running total.
  for (int i = 0; i < 300; ++i) siblings += nested(100) + ",";
  siblings += "1]";
  EXPECT_TRUE(json::parse(siblings).ok());
}

TEST(JsonWrite, EscapesStrings) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"C:\\Games\\World of Warcraft", R"("C:\\Games\\World of Warcraft")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\x0b", 3) + std::string(1, '\0'), R"("\u0001\u001f\u000b\u0000")"},
      {"/ \x7F \xC3\xA9 \xF0\x9F\x98\x80", "\"/ \x7F \xC3\xA9 \xF0\x9F\x98\x80\""},
  };
  for (const auto& [text, expected] : cases) {
    std::string out = "prefix:";
    json::write_string(out, text);
    EXPECT_EQ(out, "prefix:" + expected);
    const auto back = json::parse(expected);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, Value(text));
  }
}

// Both writers must agree on scalars. Integers print plainly. Doubles use as many digits as
// reading back needs (1.0/3 gives sixteen threes) and get ".0" when they would look integral.
// Plain decimal is used from 1e-5 up to below 1e16, and exponent form otherwise, e.g. 1e16 gives
// "1e+16" and 0.000001 gives "1e-6". Infinity and NaN become null.
TEST(JsonWrite, NumberForms) {
  const std::vector<std::pair<Value, std::string>> cases = {
      {U(0), "0"},
      {U(18446744073709551615u), "18446744073709551615"},
      {I(-1), "-1"},
      {I(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {D(2.5), "2.5"},
      {D(-2.5), "-2.5"},
      {D(100.0), "100.0"},
      {D(0.0), "0.0"},
      {D(-0.0), "-0.0"},
      {D(0.1), "0.1"},
      {D(1.0 / 3), "0.3333333333333333"},
      {D(123.456), "123.456"},
      {D(0.00001), "0.00001"},
      {D(0.000015), "0.000015"},
      {D(0.0000099), "9.9e-6"},
      {D(1e15), "1000000000000000.0"},
      {D(9999999999999998.0), "9999999999999998.0"},
      {D(1e16), "1e+16"},
      {D(0.000001), "1e-6"},
      {D(1.5e300), "1.5e+300"},
      {D(1.2345e-7), "1.2345e-7"},
      {D(18446744073709551616.0), "1.8446744073709552e+19"},
      {D(1.7976931348623157e308), "1.7976931348623157e+308"},
      {D(5e-324), "5e-324"},
      {D(std::numeric_limits<double>::infinity()), "null"},
      {D(std::numeric_limits<double>::quiet_NaN()), "null"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(json::write_compact(value), expected);
    EXPECT_EQ(json::write_canonical(value), expected);
  }
}

// Edge values are written and reparsed: the smallest subnormal, the smallest normal, the largest
// finite, and values with many significant digits. Each must come back bit-equal, so the writer
// drops no digit the parser needs.
TEST(JsonWrite, FloatsReadBackExactly) {
  for (const double d : {0.1, 1.0 / 3, 2.0 / 3 * 1e-5, 5e-324, 2.2250738585072014e-308,
                         1.7976931348623157e308, 123456789.123456789, 1e22, 4.35e-6}) {
    const auto back = json::parse(json::write_compact(D(d)));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, D(d));
  }
}

struct WriteCase {
  std::string text;
  std::string compact;
  std::string canonical;
};

TEST(JsonWrite, CompactKeepsDocumentOrderCanonicalSortsKeys) {
  const std::vector<WriteCase> cases = {
      {" [ 1 , { \"a\" : true } , null ] ", R"([1,{"a":true},null])", R"([1,{"a":true},null])"},
      {"[]", "[]", "[]"},
      {"{}", "{}", "{}"},
      {R"({"b":1,"a":2})", R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"a":1,"a":2})", R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"k":1,"j":0,"k":{"z":1,"y":2},"k":[3]})", R"({"k":1,"j":0,"k":{"z":1,"y":2},"k":[3]})",
       R"({"j":0,"k":[3]})"},
      {R"({"k":[1],"k":{"z":1,"y":2}})", R"({"k":[1],"k":{"z":1,"y":2}})",
       R"({"k":{"y":2,"z":1}})"},
      // Byte order: upper case before lower case, a prefix first, non-ASCII last.
      {"{\"aa\":1,\"\xC3\xA9\":2,\"a9\":3,\"a10\":4,\"B\":5,\"a\":6,\"\":7}",
       "{\"aa\":1,\"\xC3\xA9\":2,\"a9\":3,\"a10\":4,\"B\":5,\"a\":6,\"\":7}",
       "{\"\":7,\"B\":5,\"a\":6,\"a10\":4,\"a9\":3,\"aa\":1,\"\xC3\xA9\":2}"},
      {R"({"o":{"b":[3,{"d":1,"c":2}],"a":null}})", R"({"o":{"b":[3,{"d":1,"c":2}],"a":null}})",
       R"({"o":{"a":null,"b":[3,{"c":2,"d":1}]}})"},
      {R"({"n":[2.50,1e2,7,-3,0.0,1E16,0.000001]})", R"({"n":[2.5,100.0,7,-3,0.0,1e+16,1e-6]})",
       R"({"n":[2.5,100.0,7,-3,0.0,1e+16,1e-6]})"},
      {R"(["\u002F\u00e9\u0007"])", "[\"/\xC3\xA9\\u0007\"]", "[\"/\xC3\xA9\\u0007\"]"},
  };
  for (const auto& c : cases) {
    const auto r = json::parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(json::write_compact(*r), c.compact) << c.text;
    EXPECT_EQ(json::write_canonical(*r), c.canonical) << c.text;
  }
}

}  // namespace
