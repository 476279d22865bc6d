/*
 * Tests path_text, which renders path bytes as UTF-8 and replaces invalid bytes. os_error_text
 * formats an error number as the message followed by "(os error N)", and file_error_text puts
 * path_text and a colon in front of that. read_file_bytes returns a file's bytes unchanged, or
 * only the error text without the path.
 */
#include "main/file_io.hpp"
#include "main/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "main/path_text.hpp"
#include "support/temp_folder.hpp"

namespace {

using fh::test::TempFolder;
namespace fs = std::filesystem;

TEST(PathText, KeepsValidNamesAndReplacesInvalidBytes) {
  EXPECT_EQ(fh::path_text("/games/Caf\xC3\xA9/WTF"), "/games/Caf\xC3\xA9/WTF");
  // Each invalid part becomes one replacement: \xFF gives one, and the encoded surrogate
  // \xED\xA0\x80 gives three.
  EXPECT_EQ(fh::path_text("/games/x\xFFy/\xED\xA0\x80"),
            "/games/x\xEF\xBF\xBDy/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(OsErrorText, IsTheMessageThenTheNumber) {
  EXPECT_EQ(fh::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(fh::os_error_text(EISDIR), "Is a directory (os error 21)");
  EXPECT_EQ(fh::file_error_text("/x/y\xFF.lua", EACCES),
            "/x/y\xEF\xBF\xBD.lua: Permission denied (os error 13)");
}

TEST(OsErrorText, NamesAnUnknownNumber) {
  EXPECT_EQ(fh::os_error_text(99999), "Unknown error 99999 (os error 99999)");
}

TEST(ReadFileBytes, ReadsEveryByteUnchecked) {
  TempFolder tmp;
  // The explicit length 9 keeps the embedded zero byte, and 200000 more bytes make a large file
  // that must come back whole.
  const std::string bytes = std::string("\xFF\xFE\0line\r\n", 9) + std::string(200000, 'x');
  fh::test::put_file(tmp.path() / "f.lua", bytes);
  const auto read = fh::read_file_bytes(tmp.path() / "f.lua");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, bytes);

  fh::test::put_file(tmp.path() / "empty", "");
  const auto empty = fh::read_file_bytes(tmp.path() / "empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
}

TEST(ReadFileBytes, FailsWithTheSystemsReason) {
  TempFolder tmp;
  const auto missing = fh::read_file_bytes(tmp.path() / "missing.lua");
  ASSERT_FALSE(missing.ok());
  // Unlike file_error_text, this error carries no path.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  const auto folder = fh::read_file_bytes(tmp.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

}  // namespace
