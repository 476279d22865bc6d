/*
 * Tests inbox_text, which renders a JSON answer as a header comment line plus one Lua assignment
 * to FernhollowInbox. It also tests write_inbox, which writes that text as Inbox.lua into the
 * addon folder of each addon file's game root. A write happens only when the stored bytes differ,
 * and it cuts any longer old text. Roots without an addon folder are skipped. A linked addon
 * folder is followed. The first failure stops the run with the path and the OS error. The
 * WriteInbox fixture lays out roots under a temporary folder and can age a file to show it was not
 * rewritten.
 */
#include "main/inbox.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using fh::test::file_bytes;
using fh::test::put_file;
using fh::test::TempFolder;

const std::string kHeader =
    "-- Written by the Fernhollow Companion: what fernhollow.gg says the game should know. "
    "Read at game launch.\n";

// The keys are given here as xp then guild, but kAnswerText lists guild before xp, and the integer
// 5 appears without a decimal part.
const json::Value kAnswer = json::Object{{"xp", json::Value(std::uint64_t{5})},
                                         {"guild", "Oak & Ash"}};
const std::string kAnswerText = kHeader +
                                "FernhollowInbox = {\n"
                                "    [\"guild\"] = \"Oak & Ash\",\n"
                                "    [\"xp\"] = 5,\n"
                                "}\n";

TEST(InboxText, IsTheCommentLineAndOneAssignment) {
  struct Case {
    const char* name;
    json::Value answer;
    std::string expected;
  };
  // Any answer that is not an object gives "{}" on one line, while an empty object gives an
  // opening and a closing brace on separate lines.
  const Case cases[] = {
      {"empty object", json::Object{}, kHeader + "FernhollowInbox = {\n}\n"},
      {"object", kAnswer, kAnswerText},
      {"array", json::Array{json::Value(std::uint64_t{1})}, kHeader + "FernhollowInbox = {}\n"},
      {"string", "x", kHeader + "FernhollowInbox = {}\n"},
      {"number", json::Value(2.5), kHeader + "FernhollowInbox = {}\n"},
      {"true", true, kHeader + "FernhollowInbox = {}\n"},
      {"null", nullptr, kHeader + "FernhollowInbox = {}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(fh::inbox_text(c.answer), c.expected) << c.name;
}

class WriteInbox : public testing::Test {
 protected:
  // A game root with the addon file of `account`; the addon folder too
  // when `installed`.
  fs::path addon_file(const fs::path& root, const std::string& account, bool installed = true) {
    // The addon file sits five levels below the root:
    // WTF/Account/<account>/SavedVariables/Fernhollow.lua.
    const fs::path file =
        root / "WTF" / "Account" / account / "SavedVariables" / "Fernhollow.lua";
    put_file(file, "FernhollowDB = {}\n");
    if (installed) fs::create_directories(addon_folder(root));
    return file;
  }
  static fs::path addon_folder(const fs::path& root) {
    return root / "Interface" / "AddOns" / "Fernhollow";
  }
  static fs::path inbox(const fs::path& root) { return addon_folder(root) / "Inbox.lua"; }

  // Puts the file's modification time two days back and returns it.
  static fs::file_time_type age(const fs::path& file) {
    // Moves the time 48 hours back, so a rewrite would show a clearly different time. The value is
    // read back so later comparisons use the time as stored.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(file, old);
    return fs::last_write_time(file);
  }

  fs::path root(const char* name) const { return tmp_.path() / name; }

  TempFolder tmp_;
};

TEST_F(WriteInbox, CreatesTheFileAndReplacesAChangedOne) {
  const fs::path file = addon_file(root("wow"), "A");
  ASSERT_TRUE(fh::write_inbox(kAnswer, {file}).ok());
  EXPECT_EQ(file_bytes(inbox(root("wow"))), kAnswerText);

  // A longer old text is cut to the new length.
  put_file(inbox(root("wow")), kAnswerText + "-- an older, longer text\n");
  // The old text is longer than the new one, so the file must be truncated, not just overwritten
  // from the start.
  ASSERT_TRUE(fh::write_inbox(kAnswer, {file}).ok());
  EXPECT_EQ(file_bytes(inbox(root("wow"))), kAnswerText);
}

TEST_F(WriteInbox, LeavesAnEqualFileUntouched) {
  const fs::path file = addon_file(root("wow"), "A");
  put_file(inbox(root("wow")), kAnswerText);
  const fs::file_time_type before = age(inbox(root("wow")));

  ASSERT_TRUE(fh::write_inbox(kAnswer, {file}).ok());
  EXPECT_EQ(fs::last_write_time(inbox(root("wow"))), before);
}

TEST_F(WriteInbox, RewritesTheSameLinesEndedByCrLf) {
  const fs::path file = addon_file(root("wow"), "A");
  std::string crlf;
  // Every "\n" becomes "\r\n", so the lines are the same but the bytes differ, and that forces a
  // rewrite.
  for (const char c : kAnswerText) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  put_file(inbox(root("wow")), crlf);

  ASSERT_TRUE(fh::write_inbox(kAnswer, {file}).ok());
  EXPECT_EQ(file_bytes(inbox(root("wow"))), kAnswerText);
}

TEST_F(WriteInbox, RewritesAFileThatIsNotUtf8) {
  const fs::path file = addon_file(root("wow"), "A");
  put_file(inbox(root("wow")), "\xFF\xFE");
  ASSERT_TRUE(fh::write_inbox(kAnswer, {file}).ok());
  EXPECT_EQ(file_bytes(inbox(root("wow"))), kAnswerText);
}

TEST_F(WriteInbox, AccountsOfOneRootShareTheFile) {
  const std::vector<fs::path> files = {addon_file(root("wow"), "A"),
                                       addon_file(root("wow"), "B")};
  ASSERT_TRUE(fh::write_inbox(kAnswer, files).ok());
  EXPECT_EQ(file_bytes(inbox(root("wow"))), kAnswerText);

  // Both accounts lead to the same Inbox.lua. On the second run its content already matches, so
  // neither account rewrites it.
  const fs::file_time_type before = age(inbox(root("wow")));
  ASSERT_TRUE(fh::write_inbox(kAnswer, files).ok());
  EXPECT_EQ(fs::last_write_time(inbox(root("wow"))), before);
}

TEST_F(WriteInbox, SkipsRootsWithoutTheAddonSilently) {
  const fs::path without = addon_file(root("first"), "A", /*installed=*/false);
  const fs::path not_a_folder = addon_file(root("second"), "A", /*installed=*/false);
  put_file(addon_folder(root("second")), "");
  const fs::path with = addon_file(root("third"), "A");

  // The relative path has fewer than five ancestors and yields no root, so it is skipped, like the
  // root with no addon folder and the one where that name is a file. None of these makes the run
  // fail.
  ASSERT_TRUE(fh::write_inbox(kAnswer, {"SavedVariables/Fernhollow.lua", without,
                                        not_a_folder, with})
                  .ok());
  EXPECT_FALSE(fs::exists(root("first") / "Interface"));
  EXPECT_FALSE(fs::is_directory(addon_folder(root("second"))));
  EXPECT_EQ(file_bytes(inbox(root("third"))), kAnswerText);
}

TEST_F(WriteInbox, FollowsALinkedAddonFolder) {
  const fs::path file = addon_file(root("wow"), "A", /*installed=*/false);
  fs::create_directories(root("addons") / "Fernhollow");
  fs::create_directories(addon_folder(root("wow")).parent_path());
  fs::create_directory_symlink(root("addons") / "Fernhollow", addon_folder(root("wow")));

  ASSERT_TRUE(fh::write_inbox(kAnswer, {file}).ok());
  EXPECT_EQ(file_bytes(root("addons") / "Fernhollow" / "Inbox.lua"), kAnswerText);
}

TEST_F(WriteInbox, StopsAtTheFirstFailedWrite) {
  const fs::path first = addon_file(root("first"), "A");
  const fs::path second = addon_file(root("second"), "A");
  // A folder where Inbox.lua belongs makes opening it fail with EISDIR, so the second root is
  // never reached.
  fs::create_directories(inbox(root("first")));  // no file can be written there

  const base::Status status = fh::write_inbox(kAnswer, {first, second});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), inbox(root("first")).string() + ": Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(inbox(root("second"))));
}

// A FIFO named Inbox.lua is never waited on and never written: without a
// reader the open fails at once, with one it is refused as no regular file.
TEST_F(WriteInbox, OnlyARegularFileIsWritten) {
  // A fresh temporary folder is used each time, so the FIFO of the previous round does not make
  // mkfifo fail.
  for (const bool reader_open : {true, false}) {
    TempFolder tmp;
    const fs::path file = addon_file(tmp.path() / "wow", "A");
    const fs::path fifo = inbox(tmp.path() / "wow");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader is opened non-blocking, so opening it does not wait for a writer.
    const int reader = reader_open ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;

    const base::Status status = fh::write_inbox(kAnswer, {file});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), fifo.string() + (reader_open ? ": Invalid argument (os error 22)"
                                                          : ": No such device or address (os error 6)"));
    if (reader >= 0) {
      char byte = 0;
      // A read returning 0 means end of file with no bytes, so no writer left data in the pipe.
      EXPECT_EQ(::read(reader, &byte, 1), 0);  // nothing was written into the pipe
      ::close(reader);
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
  }
}

}  // namespace
