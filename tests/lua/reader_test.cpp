/*
 * Checks the Lua saved-variable reader. It covers finding a named assignment in a file, reading
 * tables, strings, words and numbers, and the error texts with their byte offsets. It also covers
 * the nesting limit and the table_get and string_entries look-ups. Each read is turned into one
 * string by dump, so a parameterised case pairs input text with the exact expected dump, errors
 * included. Reads go through read_saved_variable, or through skip_space followed by read_value on
 * a LuaReader whose pos the tests inspect afterwards.
 */
#include "lua/reader.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace lua {
namespace {

// A compact, unambiguous text of a read: the value as Lua-like text, or
// "error: " and the error text.
void dump(const LuaValue& v, std::string& out) {
  if (v.is_nil()) {
    out += "nil";
  } else if (const bool* b = v.as_bool()) {
    out += *b ? "true" : "false";
  } else if (const double* d = v.as_number()) {
    // to_chars without a precision writes the shortest text that reads back to the same double, so
    // 2.5 prints "2.5" and 1.0 prints "1".
    char buf[32];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, *d).ptr);
  } else if (const std::string* s = v.as_string()) {
    out += '"';
    for (const char c : *s) {
      const auto u = static_cast<unsigned char>(c);
      // Control bytes, DEL and above, the quote and the backslash become \x with two lower-case
      // hex digits. A newline therefore reads \x0a, and multibyte text shows byte by byte, so
      // expected strings are plain ASCII.
      if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
        static constexpr char hex[] = "0123456789abcdef";
        out += "\\x";
        out += hex[u >> 4];
        out += hex[u & 15];
      } else {
        out += c;
      }
    }
    out += '"';
  } else {
    // Any value that is not nil, bool, number or string is treated as a table. Entries print in
    // stored order as [key]=value, so duplicate keys and nil values stay visible.
    out += '{';
    bool first = true;
    for (const LuaEntry& e : *v.as_table()) {
      if (!first) out += ',';
      first = false;
      out += '[';
      dump(e.key, out);
      out += "]=";
      dump(e.value, out);
    }
    out += '}';
  }
}

std::string dump(const LuaValue& v) {
  std::string out;
  dump(v, out);
  return out;
}

// A failed read prints as "error: " and its message, so success and failure are compared with the
// same EXPECT_EQ.
std::string dump(const base::Result<LuaValue>& r) {
  return r ? dump(*r) : "error: " + r.error();
}

// Leading space and comments are skipped before the value is read. That is why "  -- only a
// comment" reports byte 19, the end of the text.
std::string read(std::string_view text) {
  LuaReader r{text};
  skip_space(r);
  return dump(read_value(r));
}

struct Case {
  std::string text;
  std::string expected;
};

// A failing parameter is shown by its input text only.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// ---- finding the global ----------------------------------------------------

class NeedleTest : public testing::TestWithParam<Case> {};

// Only a line that starts with the exact name followed by " = ", one space on each side, counts.
// Leading space, a byte order mark, tabs, a missing space, another case, or the name inside a
// string give the missing error. After the match, spaces, newlines and comments are skipped before
// the value, anything after the value is ignored, and the first matching line wins.
TEST_P(NeedleTest, FindsTheFirstLineThatBeginsWithTheAssignment) {
  EXPECT_EQ(dump(read_saved_variable(GetParam().text, "FernhollowDB")), GetParam().expected);
}

// The missing error quotes the name it was asked for.
const std::string missing = "error: FernhollowDB is not in this file";

INSTANTIATE_TEST_SUITE_P(
    Lines, NeedleTest,
    testing::Values(Case{"FernhollowDB = {}", "{}"},
                    Case{"FernhollowDB = 5", "5"},
                    Case{"FernhollowDB = nil\n", "nil"},
                    Case{" FernhollowDB = {}", missing},
                    Case{"\tFernhollowDB = {}", missing},
                    Case{"FernhollowDB =\n{}", missing},
                    Case{"FernhollowDB  = {}", missing},
                    Case{"FernhollowDB={}", missing},
                    Case{"fernhollowDB = {}", missing},
                    Case{"\xEF\xBB\xBF" "FernhollowDB = {}", missing},
                    Case{"x = \"FernhollowDB = 1\"", missing},
                    Case{"FernhollowDB = ", "error: unexpected character at byte 15"},
                    Case{"FernhollowDB =", missing},
                    Case{"", missing},
                    Case{"\n\nFernhollowDB = 1", "1"},
                    Case{"A = 1\nFernhollowDB = 2\nFernhollowDB = 3", "2"},
                    Case{"A = 1\r\nFernhollowDB = 2\r\n", "2"},
                    Case{"FernhollowDB = \n{1}", "{[1]=1}"},
                    Case{"FernhollowDB =  {1}", "{[1]=1}"},
                    Case{"FernhollowDB = -- saved\n{}", "{}"},
                    Case{"FernhollowDB = {} ]] not Lua at all {", "{}"},
                    Case{"FernhollowDB = {}\nOther = {", "{}"},
                    Case{"FernhollowDB = {\n\t[\"x\"] = y,\n}", "error: unexpected word y at byte 27"}));

// The name is taken from the argument, not fixed, and the missing error quotes whichever name was
// given.
TEST(NeedleTest, UsesTheGivenName) {
  EXPECT_EQ(dump(read_saved_variable("Other = 1\nMine = 2", "Mine")), "2");
  EXPECT_EQ(dump(read_saved_variable("Other = 1", "Mine")), "error: Mine is not in this file");
}

// ---- values ----------------------------------------------------------------

class ValueTest : public testing::TestWithParam<Case> {};

TEST_P(ValueTest, Reads) { EXPECT_EQ(read(GetParam().text), GetParam().expected); }

// Commas and semicolons are both optional and may repeat. Positional values are numbered 1, 2, 3
// regardless of explicit keys, so {[1] = 10, 20} holds two [1] entries. nil stays as a positional
// entry, and bare nil or true used as keys become strings. Comments between key and '=' are
// skipped, "--[[" only comments to the end of its line, and text after the closing brace is left
// unread.
INSTANTIATE_TEST_SUITE_P(
    Tables, ValueTest,
    testing::Values(Case{"{}", "{}"},
                    Case{"{,;,}", "{}"},
                    Case{"{1 2 3}", "{[1]=1,[2]=2,[3]=3}"},
                    Case{"{;1,,2;}", "{[1]=1,[2]=2}"},
                    Case{"{[1] = 10, 20}", "{[1]=10,[1]=20}"},
                    Case{"{x = 1, 2}", "{[\"x\"]=1,[1]=2}"},
                    Case{"{nil, true}", "{[1]=nil,[2]=true}"},
                    Case{"{nil, nil, 3}", "{[1]=nil,[2]=nil,[3]=3}"},
                    Case{"{nil = 1, true = false}", "{[\"nil\"]=1,[\"true\"]=false}"},
                    Case{"{x\n--c\n=\n1}", "{[\"x\"]=1}"},
                    Case{"{_a1 = 1}", "{[\"_a1\"]=1}"},
                    Case{"{[\"k\"]=1,[\"k\"]=2}", "{[\"k\"]=1,[\"k\"]=2}"},
                    Case{"{ [ true ] = { [ 2.5 ] = \"v\" } }", "{[true]={[2.5]=\"v\"}}"},
                    Case{"{[{}] = {{}}}", "{[{}]={[1]={}}}"},
                    Case{"{\"a\" \"b\"}", "{[1]=\"a\",[2]=\"b\"}"},
                    Case{"{\n\t{\n\t}, -- [1]\n\t2, -- [2]\n}", "{[1]={},[2]=2}"},
                    Case{"{ --[[ not a block\n 1 }", "{[1]=1}"},
                    Case{"{} trailing", "{}"}));

// Raw and backslash-escaped newlines both stay in the string. \x is not a hex escape and gives a
// plain x, and unknown escapes keep their letter. Decimal escapes take at most three digits and
// wrap modulo 256: \300 is 300 - 256 = 44, a comma, and \256 is 0. Valid multibyte text passes
// through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Strings, ValueTest,
    testing::Values(Case{"\"\"", "\"\""},
                    Case{"\"a\nb\"", "\"a\\x0ab\""},
                    Case{"\"a\r\nb\"", "\"a\\x0d\\x0ab\""},
                    Case{"\"a\\\nb\"", "\"a\\x0ab\""},
                    Case{"\"\\\r\"", "\"\\x0d\""},
                    Case{"\"\\a\\b\\f\\n\\r\\t\\v\"", "\"\\x07\\x08\\x0c\\x0a\\x0d\\x09\\x0b\""},
                    Case{"\"\\\"\\\\\\'\"", "\"\\x22\\x5c'\""},
                    Case{"\"\\x41\"", "\"x41\""},
                    Case{"\"\\q\"", "\"q\""},
                    Case{"\"\\65\"", "\"A\""},
                    Case{"\"\\0651\"", "\"A1\""},
                    Case{"\"\\1\\12\\123\"", "\"\\x01\\x0c{\""},
                    Case{"\"\\300\"", "\",\""},
                    Case{"\"\\256\"", "\"\\x00\""},
                    Case{"\"\\0\"", "\"\\x00\""},
                    Case{"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "\"caf\\xc3\\xa9 \\xf0\\x9f\\x98\\x80\""}));

// Invalid UTF-8: one U+FFFD (ef bf bd) for each maximal invalid subpart.
INSTANTIATE_TEST_SUITE_P(
    Utf8, ValueTest,
    testing::Values(Case{"\"\\255\"", "\"\\xef\\xbf\\xbd\""},
                    Case{"\"\\999\"", "\"\\xef\\xbf\\xbd\""},
                    Case{"\"\xE2\x82\"", "\"\\xef\\xbf\\xbd\""},
                    Case{"\"\xE2\x82x\"", "\"\\xef\\xbf\\xbdx\""},
                    Case{"\"\xC0\xAF\"", "\"\\xef\\xbf\\xbd\\xef\\xbf\\xbd\""},
                    Case{"\"\xE0\x80\xAF\"", "\"\\xef\\xbf\\xbd\\xef\\xbf\\xbd\\xef\\xbf\\xbd\""},
                    Case{"\"\xED\xA0\x80\"", "\"\\xef\\xbf\\xbd\\xef\\xbf\\xbd\\xef\\xbf\\xbd\""},
                    Case{"\"\xF4\x90\x80\x80\"",
                         "\"\\xef\\xbf\\xbd\\xef\\xbf\\xbd\\xef\\xbf\\xbd\\xef\\xbf\\xbd\""},
                    Case{"\"\xF4\x8F\xBF\xBF\"", "\"\\xf4\\x8f\\xbf\\xbf\""},
                    // The Unicode Standard's example (Table 3-8).
                    Case{"\"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d\"",
                         "\"a\\xef\\xbf\\xbd\\xef\\xbf\\xbd\\xef\\xbf\\xbdb\\xef\\xbf\\xbdc"
                         "\\xef\\xbf\\xbd\\xef\\xbf\\xbdd\""}));

// Only lower-case nil, true and false are values. Any other word, inf and nan included, is an
// error naming it at the byte just after it, e.g. x_9 in "{1, {2, x_9}}" ends at byte 11.
INSTANTIATE_TEST_SUITE_P(
    Words, ValueTest,
    testing::Values(Case{"nil", "nil"},
                    Case{"true", "true"},
                    Case{"false", "false"},
                    Case{"True", "error: unexpected word True at byte 4"},
                    Case{"nil2", "error: unexpected word nil2 at byte 4"},
                    Case{"inf", "error: unexpected word inf at byte 3"},
                    Case{"nan", "error: unexpected word nan at byte 3"},
                    Case{"{foo}", "error: unexpected word foo at byte 4"},
                    Case{"{1, {2, x_9}}", "error: unexpected word x_9 at byte 11"}));

// Every error text, with the position it names.
INSTANTIATE_TEST_SUITE_P(
    Errors, ValueTest,
    testing::Values(Case{"", "error: unexpected character at byte 0"},
                    Case{"  -- only a comment", "error: unexpected character at byte 19"},
                    Case{"+5", "error: unexpected character at byte 0"},
                    Case{"'a'", "error: unexpected character at byte 0"},
                    Case{"[[a]]", "error: unexpected character at byte 0"},
                    Case{"}", "error: unexpected character at byte 0"},
                    Case{"\v1", "error: unexpected character at byte 0"},
                    Case{"\xC3\xA9", "error: unexpected character at byte 0"},
                    Case{"{1 = 2}", "error: unexpected character at byte 3"},
                    Case{"{\"a\" = 1}", "error: unexpected character at byte 5"},
                    Case{"{[1] =", "error: unexpected character at byte 6"},
                    Case{"{--[[\n5 ]]}", "error: unexpected character at byte 8"},
                    Case{"\"abc", "error: unterminated string at byte 4"},
                    Case{"{\"a\\\"}", "error: unterminated string at byte 6"},
                    Case{"\"abc\\", "error: unterminated escape at byte 5"},
                    Case{"{", "error: unterminated table at byte 1"},
                    Case{"{1, {2,", "error: unterminated table at byte 7"},
                    Case{"{1 -- c", "error: unterminated table at byte 7"},
                    Case{"{x -- c", "error: unexpected word x at byte 2"},
                    Case{"{[1 = 2}", "error: expected ] at byte 4"},
                    Case{"{[1", "error: expected ] at byte 3"},
                    Case{"{[1]}", "error: expected = at byte 4"},
                    Case{"{[1]  2}", "error: expected = at byte 6"},
                    Case{"{[1]", "error: expected = at byte 4"},
                    Case{"{[}] = 1}", "error: unexpected character at byte 2"},
                    Case{"-inf", "error: bad number -"},
                    Case{"5--comment", "error: bad number 5--c"},
                    Case{"{x = 1.2.3}", "error: bad number 1.2.3"}));

// ---- numbers ---------------------------------------------------------------

struct NumberCase {
  std::string text;
  double expected;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class NumberTest : public testing::TestWithParam<NumberCase> {};

// Besides the bitwise match, pos must reach the end of the text, so every literal has to be
// consumed whole.
TEST_P(NumberTest, ReadsTheNearestDouble) {
  LuaReader r{GetParam().text};
  const auto v = read_value(r);
  ASSERT_TRUE(v) << v.error();
  ASSERT_NE(v->as_number(), nullptr);
  // Bitwise, so that -0 and 0 differ.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*v->as_number()),
            std::bit_cast<std::uint64_t>(GetParam().expected))
      << *v->as_number();
  EXPECT_EQ(r.pos, GetParam().text.size());
}

constexpr double inf = std::numeric_limits<double>::infinity();

// Decimal literals round correctly: 9007199254740993 ties to even 9007199254740992, and the long
// exact expansion of 0.1 gives 0.1. Overflow gives a signed infinity rather than an error, and
// underflow gives a signed zero. Leading zeros, ".5" and "5." are accepted. Hex literals allow a
// sign after 0x, either letter case and leading zeros, and reach exactly from 0x-8000000000000000
// to 0x7FFFFFFFFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Literals, NumberTest,
    testing::Values(NumberCase{"0", 0.0},
                    NumberCase{"-0", -0.0},
                    NumberCase{"42", 42.0},
                    NumberCase{"1e5", 100000.0},
                    NumberCase{"1E+2", 100.0},
                    NumberCase{"25e-1", 2.5},
                    NumberCase{".5", 0.5},
                    NumberCase{"5.", 5.0},
                    NumberCase{"-.5", -0.5},
                    NumberCase{"007", 7.0},
                    NumberCase{"0.1", 0.1},
                    NumberCase{"9007199254740993", 9007199254740992.0},
                    NumberCase{"0.1000000000000000055511151231257827021181583404541015625", 0.1},
                    NumberCase{"4.9e-324", 4.9e-324},
                    NumberCase{"1e400", inf},
                    NumberCase{"-1e400", -inf},
                    NumberCase{"0.00001e400", inf},
                    NumberCase{"1e-400", 0.0},
                    NumberCase{"-1e-400", -0.0},
                    NumberCase{"100000e-400", 0.0},
                    NumberCase{"0x1F", 31.0},
                    NumberCase{"0X1f", 31.0},
                    NumberCase{"0x+1F", 31.0},
                    NumberCase{"0x-1F", -31.0},
                    NumberCase{"0xabcdef", 11259375.0},
                    NumberCase{"0x0000000000000000000001", 1.0},
                    NumberCase{"0x7FFFFFFFFFFFFFFF", 9223372036854775807.0},
                    NumberCase{"0x-8000000000000000", -9223372036854775808.0}));

class BadNumberTest : public testing::TestWithParam<std::string> {};

// The whole token is taken before it is checked, so the message names all of "1e5e5" rather than
// stopping at the first bad byte. The Errors table shows the same for "5--comment", named up to
// "5--c".
TEST_P(BadNumberTest, NamesTheWholeToken) {
  EXPECT_EQ(read(GetParam()), "error: bad number " + GetParam());
}

// The hex cases cover a missing digit, a sign before 0x, a binary exponent or fraction, and values
// one past either end of the signed 64-bit range. The decimal cases cover an empty exponent, a
// second exponent or point, and a bare sign or point.
INSTANTIATE_TEST_SUITE_P(Tokens, BadNumberTest,
                         testing::Values("0x", "0x-", "-0x10", "0x1p4", "0x1.8", "0x8000000000000000",
                                         "0x-8000000000000001", "0x10000000000000000", "1f", "1.2.3",
                                         "1e", "1e+", "1e5e5", "1-2", "1+", ".", "-", "-.", "..5",
                                         "0b101", "1p4", "1.5E-0x"));

// The number stops before 'g' with pos at 2, and read_word then takes the rest, leaving pos at 3.
TEST(NumberTest, TokenEndsAtTheFirstByteOutsideIt) {
  LuaReader r{"12g"};
  const auto v = read_value(r);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(*v->as_number(), 12.0);
  EXPECT_EQ(r.pos, 2u);
  EXPECT_EQ(read_word(r), "g");
  EXPECT_EQ(r.pos, 3u);
}

// ---- reader pieces -----------------------------------------------------------

TEST(ReaderTest, SkipSpaceStopsAtTheFirstOtherByte) {
  // Space, tab, CR, LF and "--" comments up to the end of their line are skipped. "--[[" is also
  // only a line comment, so the scan stops at byte 7 on the 'b'. "-5" is not a comment, and \v and
  // \f are not space.
  const struct {
    std::string_view text;
    std::uint64_t stop;
  } cases[] = {{" \t\r\n x", 5},   {"-- c\n  x", 7}, {"-- c", 4},  {"--[[ a\nb ]]", 7},
               {"-5", 0},          {"\v", 0},        {"\f", 0},    {"", 0},
               {"--\n--\n", 6}};
  for (const auto& c : cases) {
    LuaReader r{c.text};
    skip_space(r);
    EXPECT_EQ(r.pos, c.stop) << c.text;
  }
}

// read_value leaves pos just after the value without skipping trailing space: 3 after "{1}" and 7
// after the string. At the end of the text read_word returns an empty word and pos stays at 12.
TEST(ReaderTest, ValueEndsJustAfterItself) {
  LuaReader r{"{1} \"s\" rest"};
  ASSERT_TRUE(read_value(r));
  EXPECT_EQ(r.pos, 3u);
  skip_space(r);
  ASSERT_TRUE(read_value(r));
  EXPECT_EQ(r.pos, 7u);
  skip_space(r);
  EXPECT_EQ(read_word(r), "rest");
  EXPECT_EQ(read_word(r), "");
  EXPECT_EQ(r.pos, 12u);
}

// ---- nesting ---------------------------------------------------------------

TEST(NestingTest, AllowsTwoHundredLevels) {
  // Exactly max_nesting open tables still parse, and the read consumes the whole text.
  const std::string text = std::string(max_nesting, '{') + std::string(max_nesting, '}');
  LuaReader r{text};
  const auto v = read_value(r);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(r.pos, text.size());
}

// Both the 201-deep text and 100000 unclosed braces fail at byte 200, so the read stops at the
// brace over the limit rather than scanning on. Through read_saved_variable the offset counts from
// the file start, 15 bytes of "name = " later, giving 215.
TEST(NestingTest, EndsTheReadAtTheBraceOneLevelTooDeep) {
  EXPECT_EQ(read(std::string(max_nesting + 1, '{') + std::string(max_nesting + 1, '}')),
            "error: nesting too deep at byte 200");
  EXPECT_EQ(read(std::string(100000, '{')), "error: nesting too deep at byte 200");
  EXPECT_EQ(dump(read_saved_variable("FernhollowDB = " + std::string(100000, '{'), "FernhollowDB")),
            "error: nesting too deep at byte 215");
}

// Tables opened inside a bracketed key or as a keyed value count as levels like positional ones.
// The failing brace is again the one at index 200 in a plain run, which sits at byte 200*2 = 400
// among "{[" repeats and 200*3 = 600 among "{x=" repeats.
TEST(NestingTest, KeysAndValuesCount) {
  std::string keys;
  for (int i = 0; i < 100000; ++i) keys += "{[";
  EXPECT_EQ(read(keys), "error: nesting too deep at byte 400");
  std::string values;
  for (int i = 0; i < 100000; ++i) values += "{x=";
  EXPECT_EQ(read(values), "error: nesting too deep at byte 600");
}

// ---- look-ups --------------------------------------------------------------

TEST(LookupTest, TableGetFindsTheFirstStringKey) {
  // table_get matches string keys only, exactly and case-sensitively, and returns the first match.
  // "1" finds the string key and not [1], x gives 1 and not 2, and the empty name finds [""]. A
  // string or nil value has no entries, so it gives nullptr.
  const auto tree = read_saved_variable(
      "FernhollowDB = {[1] = \"number\", [\"1\"] = \"string\", x = 1, x = 2, [\"\"] = 3}",
      "FernhollowDB");
  ASSERT_TRUE(tree) << tree.error();
  const struct {
    std::string_view name;
    std::string expected;  // "absent" for nullptr
  } cases[] = {{"1", "\"string\""}, {"x", "1"}, {"", "3"}, {"X", "absent"}, {"x ", "absent"}};
  for (const auto& c : cases) {
    const LuaValue* v = table_get(*tree, c.name);
    std::string got = "absent";
    if (v != nullptr) got = dump(*v);
    EXPECT_EQ(got, c.expected) << c.name;
  }
  EXPECT_EQ(table_get(LuaValue{std::string("x")}, "x"), nullptr);
  EXPECT_EQ(table_get(LuaValue{}, "x"), nullptr);
}

// Only string-keyed entries are listed, in stored order and with duplicates kept, so b appears
// twice. The positional 10 and the [true] key are skipped, and a number gives an empty list.
TEST(LookupTest, StringEntriesListsEveryStringKeyInOrder) {
  const auto tree = read_saved_variable("FernhollowDB = {10, b = 1, [true] = 2, a = 3, b = 4}",
                                        "FernhollowDB");
  ASSERT_TRUE(tree) << tree.error();
  std::string got;
  for (const auto& [key, value] : string_entries(*tree)) got += std::string(key) + "=" + dump(*value) + " ";
  EXPECT_EQ(got, "b=1 a=3 b=4 ");
  EXPECT_TRUE(string_entries(LuaValue{1.0}).empty());
}

}  // namespace
}  // namespace lua
