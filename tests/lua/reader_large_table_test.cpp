// Large tables: the entry stack grows several times over and, as a large
// table closes, gives back the pages its moved entries leave while the
// entries of the tables around it stay on the stack. Each value must come
// out whole, also in a large table read after it on the same pages, and a
// read that fails inside a large table must drop what it built.
#include <gtest/gtest.h>

#include <string>

#include "lua/reader.hpp"

namespace lua {
namespace {

LuaValue str(std::string s) { return LuaValue{std::move(s)}; }
LuaValue num(double d) { return LuaValue{d}; }

// Entry i of a large table, as Lua text and as the value it gives: a mix of
// short and heap-sized strings, numbers, keyed entries and small tables.
void add_entry(std::size_t i, std::string& text, LuaTable& table, double& counter) {
  const std::string n = std::to_string(i);
  switch (i % 4) {
    case 0:
      text += "\"s" + n + "\",\n";
      table.push_back({num(counter++), str("s" + n)});
      break;
    case 1:
      text += "[\"key " + n + "\"] = \"a string longer than sixteen bytes " + n + "\",\n";
      table.push_back({str("key " + n), str("a string longer than sixteen bytes " + n)});
      break;
    case 2:
      text += n + ",\n";
      table.push_back({num(counter++), num(static_cast<double>(i))});
      break;
    default:
      text += "k" + n + " = {\"x\", [\"n\"] = " + n + "},\n";
      table.push_back({str("k" + n), LuaValue{LuaTable{{num(1), str("x")}, {str("n"), num(static_cast<double>(i))}}}});
      break;
  }
}

LuaValue large_table(std::size_t count, std::string& text) {
  LuaTable table;
  double counter = 1;
  text += "{\n";
  for (std::size_t i = 0; i < count; ++i) add_entry(i, text, table, counter);
  text += "}";
  return LuaValue{std::move(table)};
}

TEST(ReaderLargeTable, NestedLargeTablesComeOutWhole) {
  // Just below and at the size from which pages are given back (128 KiB of
  // 80-byte entries), and one that the stack grows five times for.
  for (const std::size_t count : {std::size_t{1637}, std::size_t{1638}, std::size_t{14000}}) {
    std::string text = "DB = {\n[\"before\"] = \"kept on the stack below the large tables\",\n first = ";
    LuaTable outer;
    outer.push_back({str("before"), str("kept on the stack below the large tables")});
    outer.push_back({str("first"), large_table(count, text)});
    text += ",\n second = ";
    outer.push_back({str("second"), large_table(count + 1, text)});
    text += ",\n \"after\"\n}\n";
    outer.push_back({num(1), str("after")});

    auto v = read_saved_variable(text, "DB");
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_TRUE(*v == LuaValue{outer}) << "count " << count;
  }
}

TEST(ReaderLargeTable, ErrorInsideLargeTable) {
  std::string text = "DB = {x = ";
  large_table(5000, text);
  const std::string unterminated = text.substr(0, text.size() - 1);  // the last "}" left out
  auto v = read_saved_variable(unterminated, "DB");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "unterminated table at byte " + std::to_string(unterminated.size()));
}

}  // namespace
}  // namespace lua
