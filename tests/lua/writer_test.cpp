/*
 * Tests write_lua_value, which appends a json::Value to a string as Lua source text, with tables
 * indented four spaces per depth level. The parameterized suites pair a value with the exact text
 * it must give, covering integer and float formatting, string quoting and dropped control bytes,
 * and key order and nesting in tables. Separate tests check the depth argument and that output is
 * appended. The last test checks that read_saved_variable reads the written text back as the same
 * data.
 */
#include "lua/writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "lua/reader.hpp"

namespace lua {
namespace {

// Writes into a fresh string so each case compares the whole output; depth 0 is the top level.
std::string write(const json::Value& v, std::size_t depth = 0) {
  std::string out;
  write_lua_value(v, depth, out);
  return out;
}

struct Case {
  json::Value value;
  std::string expected;
};

// Shows only the expected text, so a failing parameter is named by the output it wanted.
void PrintTo(const Case& c, std::ostream* os) { *os << c.expected; }

class WriterTest : public testing::TestWithParam<Case> {};

TEST_P(WriterTest, Writes) { EXPECT_EQ(write(GetParam().value), GetParam().expected); }

// Infinities, like NaN below, are expected to be written as 0.
constexpr double inf = std::numeric_limits<double>::infinity();

// Integers inside the int64 range keep every digit, both extremes included. Unsigned values above
// INT64_MAX are expected in the form a double prints: 2^63 gives 9223372036854776000.
INSTANTIATE_TEST_SUITE_P(
    Scalars, WriterTest,
    testing::Values(Case{nullptr, "nil"},
                    Case{true, "true"},
                    Case{false, "false"},
                    Case{std::uint64_t{0}, "0"},
                    Case{std::uint64_t{42}, "42"},
                    Case{std::int64_t{-5}, "-5"},
                    Case{std::uint64_t{9223372036854775807u}, "9223372036854775807"},
                    Case{std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
                    Case{std::uint64_t{9223372036854775808u}, "9223372036854776000"},
                    Case{std::numeric_limits<std::uint64_t>::max(), "18446744073709552000"}));

// Floats use plain positional notation with the shortest round-tripping digits and never an
// exponent. So 1e-7 gives 0.0000001, 5e-324 gives 323 zeros after the point and then 5, and 0.1 +
// 0.2 keeps all 17 digits. Integral values drop the fraction (2.0 gives 2), and negative zero
// keeps its sign.
INSTANTIATE_TEST_SUITE_P(
    Floats, WriterTest,
    testing::Values(Case{2.0, "2"},
                    Case{0.1, "0.1"},
                    Case{1.5, "1.5"},
                    Case{-2.5, "-2.5"},
                    Case{123.456, "123.456"},
                    Case{0.000123, "0.000123"},
                    Case{1e-7, "0.0000001"},
                    Case{-2.5e-3, "-0.0025"},
                    Case{1e21, "1" + std::string(21, '0')},
                    Case{1e23, "1" + std::string(23, '0')},
                    Case{1.25e17, "125" + std::string(15, '0')},
                    Case{0.1 + 0.2, "0.30000000000000004"},
                    Case{5e-324, "0." + std::string(323, '0') + "5"},
                    Case{1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
                    Case{0.0, "0"},
                    Case{-0.0, "-0"},
                    Case{inf, "0"},
                    Case{-inf, "0"},
                    Case{std::numeric_limits<double>::quiet_NaN(), "0"}));

// Quotes and backslashes get a backslash. Bytes below 0x20 (newline, carriage return, tab, 0x01,
// 0x1f) are dropped, not escaped, while 0x7f and multibyte UTF-8 pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Strings, WriterTest,
    testing::Values(Case{"", "\"\""},
                    Case{"plain text", "\"plain text\""},
                    Case{"a\nb", "\"ab\""},
                    Case{"\r\ta\x01\x1f", "\"a\""},
                    Case{"say \"hi\"", "\"say \\\"hi\\\"\""},
                    Case{"C:\\dir\\", "\"C:\\\\dir\\\\\""},
                    Case{"\x7f", "\"\x7f\""},
                    Case{"caf\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x98\x80\""}));

// A table opens with "{" and a newline, puts each element on its own line one level deeper with a
// trailing comma, and closes with "}" at the caller's depth. Arrays write nulls as nil, but
// objects skip null members, so an object of only nulls gives the same text as an empty one. Keys
// sort by their unescaped bytes: "a\nb" precedes "ab" because 0x0A is below 'b', so its value 2 is
// written first, under the key "ab".
INSTANTIATE_TEST_SUITE_P(
    Tables, WriterTest,
    testing::Values(Case{json::Array{}, "{\n}"},
                    Case{json::Object{}, "{\n}"},
                    Case{json::Object{{"gone", nullptr}}, "{\n}"},
                    Case{json::Array{nullptr}, "{\n    nil,\n}"},
                    Case{json::Array{std::uint64_t{1}, "x", json::Array{}},
                         "{\n    1,\n    \"x\",\n    {\n    },\n}"},
                    // Byte order of the keys.
                    Case{json::Object{{"a9", 1.0}, {"a", 2.0}, {"\xC3\xA9", 3.0}, {"B", 4.0},
                                      {"a10", 5.0}, {"aa", 6.0}},
                         "{\n    [\"B\"] = 4,\n    [\"a\"] = 2,\n    [\"a10\"] = 5,\n"
                         "    [\"a9\"] = 1,\n    [\"aa\"] = 6,\n    [\"\xC3\xA9\"] = 3,\n}"},
                    // An object is a map: a repeated key is written once with its last
                    // value, and not at all when that value is null.
                    Case{json::Object{{"b", 1.0}, {"a", 2.0}, {"b", 3.0}, {"a", nullptr}, {"c", nullptr},
                                      {"c", true}},
                         "{\n    [\"b\"] = 3,\n    [\"c\"] = true,\n}"},
                    // Keys that differ only by dropped characters are both written.
                    Case{json::Object{{"ab", 1.0}, {"a\nb", 2.0}},
                         "{\n    [\"ab\"] = 2,\n    [\"ab\"] = 1,\n}"},
                    Case{json::Object{{"k\"\\", true}}, "{\n    [\"k\\\"\\\\\"] = true,\n}"},
                    // The seven-line example.
                    Case{json::Object{{"b", json::Array{true, nullptr}}, {"a", 1.5}, {"c", nullptr}},
                         "{\n"
                         "    [\"a\"] = 1.5,\n"
                         "    [\"b\"] = {\n"
                         "        true,\n"
                         "        nil,\n"
                         "    },\n"
                         "}"},
                    Case{json::Object{{"o", json::Object{{"p", json::Array{json::Object{{"q", false}}}}}}},
                         "{\n"
                         "    [\"o\"] = {\n"
                         "        [\"p\"] = {\n"
                         "            {\n"
                         "                [\"q\"] = false,\n"
                         "            },\n"
                         "        },\n"
                         "    },\n"
                         "}"}));

// Depth indents the closing brace by four spaces per level and the elements one level further: at
// depth 1 the brace gets 4 spaces and -1 gets 8. A scalar takes no indentation at all.
TEST(WriterTest, IndentsByTheGivenDepth) {
  EXPECT_EQ(write(json::Array{}, 1), "{\n    }");
  EXPECT_EQ(write(json::Object{}, 2), "{\n        }");
  EXPECT_EQ(write(json::Array{std::int64_t{-1}}, 1), "{\n        -1,\n    }");
  EXPECT_EQ(write("s", 3), "\"s\"");
}

// Existing text in out is kept and the value follows it, so a caller can write the assignment
// prefix first.
TEST(WriterTest, AppendsToTheOutput) {
  std::string out = "FernhollowInbox = ";
  write_lua_value(json::Object{{"n", std::uint64_t{1}}}, 0, out);
  EXPECT_EQ(out, "FernhollowInbox = {\n    [\"n\"] = 1,\n}");
}

// What the writer writes, the reader reads back as the same data.
TEST(WriterTest, ReadsBackThroughTheReader) {
  // Mixes an escaped string, a fraction, a negative integer, a null and a false in an array, plus
  // a nested object with a non-ASCII key and a value small enough to need many fraction digits.
  const json::Value inbox = json::Object{
      {"gear", json::Array{"Helm \"of\" C:\\", 0.5, std::int64_t{-3}, nullptr, false}},
      {"rep", json::Object{{"Fernhollow", std::uint64_t{21000}}, {"\xC3\x9C" "ber", 1e-7}}}};
  std::string text = "FernhollowInbox = ";
  write_lua_value(inbox, 0, text);
  // Reads the assignment text and returns the table bound to the given name.
  const auto v = read_saved_variable(text, "FernhollowInbox");
  ASSERT_TRUE(v) << v.error();

  const LuaValue* gear = table_get(*v, "gear");
  ASSERT_NE(gear, nullptr);
  ASSERT_NE(gear->as_table(), nullptr);
  const LuaTable& g = *gear->as_table();
  ASSERT_EQ(g.size(), 5u);
  // The reader gives array positions as 1-based double keys and every number as a double, so -3
  // comes back as -3.0 and the null as Nil.
  EXPECT_EQ(g[0], (LuaEntry{{1.0}, {std::string("Helm \"of\" C:\\")}}));
  EXPECT_EQ(g[1], (LuaEntry{{2.0}, {0.5}}));
  EXPECT_EQ(g[2], (LuaEntry{{3.0}, {-3.0}}));
  EXPECT_EQ(g[3], (LuaEntry{{4.0}, {Nil{}}}));
  EXPECT_EQ(g[4], (LuaEntry{{5.0}, {false}}));

  const LuaValue* rep = table_get(*v, "rep");
  ASSERT_NE(rep, nullptr);
  EXPECT_EQ(*table_get(*rep, "Fernhollow"), LuaValue{21000.0});
  EXPECT_EQ(*table_get(*rep, "\xC3\x9C" "ber"), LuaValue{1e-7});
}

}  // namespace
}  // namespace lua
