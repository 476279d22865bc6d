/*
 * Runs whole scan passes against the ScanWorld fixture and checks what each pass returns and
 * leaves behind. The helpers in the first part build the Lua text of a FernhollowDB table, with
 * characters, their sessions and relay entries, plus the expected status rows. Each test writes
 * addon files, calls world.scan() and compares four things: the returned Status, the requests the
 * fake site recorded, the ledger in the State's config, and the settings file on disk. The groups
 * cover how a pass starts, which error wins, row order, the ledger, the 1800 s retry and 300 s
 * inbox windows, the inbox file, the guild relay, and the background loop's 30 s sleep.
 */
#include "main/scan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "main/base64.hpp"
#include "main/config.hpp"
#include "main/path_text.hpp"
#include "main/status.hpp"
#include "scan_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fh::CharacterStatus;
using fh::Status;
using fh::test::lua_string;
using fh::test::ScanWorld;
using fh::test::sent_code;
using fh::test::sent_session;

// Compared verbatim against the note of every unlinked row, so any change to that text in the scan
// code must be made here as well.
const std::string kNotLinked =
    "not linked: type /fh link CODE in the game - each character has its own code, on fernhollow.gg/account";
// The error a pass reports when the game folder exists but holds no addon file.
const std::string kNoFile =
    "No Fernhollow.lua yet. Install the addon and log out once - the game writes the file on logout.";

// ---- Lua fixture text ------------------------------------------------------------

using Sessions = std::vector<std::pair<std::string, std::string>>;  // key, Lua value text

// A session value: the session's JSON text as a Lua string.
std::string s(std::string_view json) { return lua_string(json); }

// Keys are quoted but values go in raw, so callers pass Lua text, normally built with s(). For
// example, {{"k", s("{}")}} becomes ["sessions"] = { ["k"] = "{}", }.
std::string sessions(const Sessions& list) {
  std::string out = "[\"sessions\"] = {\n";
  for (const auto& [key, value] : list) out += "  [" + lua_string(key) + "] = " + value + ",\n";
  return out + "},\n";
}

// A nullopt link leaves the link field out, which makes the character unlinked. An empty string
// still writes ["link"] = "", which EmptyLinkCodeIsACode treats as a real code.
std::string character(std::string_view name, std::optional<std::string> link, const Sessions& list = {}) {
  std::string body = link ? "[\"link\"] = " + lua_string(*link) + ",\n" : "";
  return "[" + lua_string(name) + "] = {\n" + body + sessions(list) + "},\n";
}

// Characters go inside FernhollowDB.chars. `extra` lands at the top level after chars, which is
// where relay() output must go.
std::string db(std::string_view chars, std::string_view extra = "") {
  return "FernhollowDB = {\n[\"chars\"] = {\n" + std::string(chars) + "},\n" + std::string(extra) + "}\n";
}

// An encoder written separately from fh::decode_base64, so the tests' input does not depend on the
// code under test. Each group of three bytes forms a 24-bit value that is cut into four 6-bit
// indexes, from bit 18 down.
std::string base64(std::string_view bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += abc[(v >> k) & 63];
  }
  // One leftover byte holds 8 bits, which fill two characters, so two '=' pad the output to four.
  // For a 4-byte input the loop runs once, stops at i = 3, and this branch takes the last byte.
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// One relay entry; a missing field is left out.
std::string relay_entry(std::string_view key, std::optional<std::string> code, std::optional<std::string> b64,
                        std::optional<std::string> from_lua) {
  // from_lua is raw Lua text: "\"Ann\"" gives a string sender and "5" gives a number. This lets
  // tests give the relay a sender that is not a string.
  std::string out = "[" + lua_string(key) + "] = {\n";
  if (code) out += "[\"code\"] = " + lua_string(*code) + ",\n";
  if (b64) out += "[\"b64\"] = " + lua_string(*b64) + ",\n";
  if (from_lua) out += "[\"from\"] = " + *from_lua + ",\n";
  return out + "},\n";
}

// Also goes in db()'s `extra`, next to chars.
std::string relay(std::string_view entries) { return "[\"relay\"] = {\n" + std::string(entries) + "},\n"; }

// The field order follows CharacterStatus: name, linked, sessions kept in the file, how many of
// them the ledger holds, the last address, then the note. A row with neither an address nor a note
// is one where nothing was tried in this pass.
CharacterStatus row(std::string name, bool linked, std::uint64_t kept, std::uint64_t uploaded,
                    std::optional<std::string> last_url = std::nullopt, std::optional<std::string> note = std::nullopt) {
  return CharacterStatus{std::move(name), linked, kept, uploaded, std::move(last_url), std::move(note)};
}

// Matches accepted_answer's address for the ids accept_every_upload hands out: 1, 2, ... in upload
// order across the whole pass.
std::string site_url(int id) { return "https://fernhollow.gg/s/" + std::to_string(id); }

// ---- the start of a pass -----------------------------------------------------------------

TEST(ScanPass, WithoutGameFolderReportsItAndTouchesNothing) {
  // The addon file exists, but with no game folder set the pass must not read it.
  ScanWorld world;
  {
    auto config = world.state().config.lock();
    config->wow_dir.reset();
    // Two ledger entries make uploaded_total 2 even though no file is read.
    config->uploaded = {{"a", {"t", "u"}}, {"b", {"t", "u"}}};
  }
  world.write_addon("A", db(character("Ann", "C", {{"k", s("{}")}})));

  const Status status = world.scan();

  Status expected;
  expected.api_url = world.api_url();
  expected.uploaded_total = 2;
  expected.error = "Pick your World of Warcraft folder.";
  EXPECT_EQ(status, expected);
  EXPECT_EQ(*world.state().current_status.lock(), expected);
  // No request is made and no settings file is written, so the pass stops before touching files or
  // the site.
  EXPECT_EQ(world.site().request_count(), 0u);
  EXPECT_FALSE(fs::exists(world.settings_file()));
  // The pass emits exactly one "status" event to the shell, carrying the same Status serialised by
  // write_status_json.
  std::string json;
  fh::write_status_json(expected, json);
  EXPECT_EQ(world.shell_controls().events(), (std::vector<shell::headless::Emitted>{{"status", json}}));
}

TEST(ScanPass, GameFolderWithoutAddonFileAsksNothing) {
  ScanWorld world;
  const Status status = world.scan();
  EXPECT_EQ(status.wow_dir, fh::path_text(world.game()));
  EXPECT_EQ(status.error, kNoFile);
  EXPECT_TRUE(status.files.empty());
  EXPECT_TRUE(status.characters.empty());
  ASSERT_TRUE(status.last_scan.has_value());
  // 19 characters, the same length as the `at` text the ledger stores (checked at 473).
  EXPECT_EQ(status.last_scan->size(), 19u);
  EXPECT_EQ(world.site().request_count(), 0u);
}

// ---- errors --------------------------------------------------------------------------

TEST(ScanPass, ErrorIsTheLastFileErrorThenTheFirstInboxError) {
  // Valid Lua with no FernhollowDB in it.
  const std::string no_table = "nothing = 1\n";
  const std::string linked = db(character("Ann", "C"));
  // Opening the link works, but a read at offset 0 fails with error 5, which is the text expected
  // at 333.
  const auto unreadable = [](const fs::path& file) {
    fs::create_directories(file.parent_path());
    fs::create_symlink("/proc/self/mem", file);  // a file whose read fails, also for root
  };
  // Each case arranges a fresh world and returns the error it expects from the pass.
  struct Case {
    const char* name;
    std::function<std::string(ScanWorld&)> arrange;  // returns the expected error
  };
  // Together the cases fix the order of errors. Of two file errors, B's wins because it comes
  // later. A file error beats an inbox error. A failed inbox request shows as "inbox: <status>"
  // only when no file failed.
  const Case cases[] = {
      {"the later of two unreadable files",
       [&](ScanWorld& w) {
         w.write_addon("A", no_table);
         unreadable(w.addon_file("B"));
         return fh::path_text(w.addon_file("B")) + ": Input/output error (os error 5)";
       }},
      {"the later of two files without the table",
       [&](ScanWorld& w) {
         unreadable(w.addon_file("A"));
         w.write_addon("B", no_table);
         return fh::path_text(w.addon_file("B")) + ": FernhollowDB is not in this file";
       }},
      {"a file error over a failed inbox request",
       [&](ScanWorld& w) {
         // A linked character makes the pass ask the inbox, so the 503 answer is actually seen.
         w.write_addon("A", linked);
         w.write_addon("B", no_table);
         w.site().answer(std::string(fh::test::kInboxPath), 503, "");
         return fh::path_text(w.addon_file("B")) + ": FernhollowDB is not in this file";
       }},
      {"a failed inbox request",
       [&](ScanWorld& w) {
         w.write_addon("A", linked);
         w.site().answer(std::string(fh::test::kInboxPath), 503, "");
         return std::string("inbox: 503");
       }},
      {"an inbox file that cannot be written",
       [&](ScanWorld& w) {
         w.write_addon("A", linked);
         const fs::path inbox = w.game() / "Interface" / "AddOns" / "Fernhollow" / "Inbox.lua";
         // A directory sitting at the Inbox.lua path makes the write fail with error 21.
         fs::create_directories(inbox);
         return fh::path_text(inbox) + ": Is a directory (os error 21)";
       }},
      // A FIFO blocks no pass: it counts as a file that cannot be read or written.
      {"a FIFO as the addon file",
       [&](ScanWorld& w) {
         fs::create_directories(w.addon_file("A").parent_path());
         EXPECT_EQ(::mkfifo(w.addon_file("A").c_str(), 0600), 0);
         return fh::path_text(w.addon_file("A")) + ": Invalid argument (os error 22)";
       }},
      {"a FIFO as the inbox file",
       [&](ScanWorld& w) {
         w.write_addon("A", linked);
         const fs::path inbox = w.game() / "Interface" / "AddOns" / "Fernhollow" / "Inbox.lua";
         // The expected error shows that the inbox write fails at once instead of waiting for a
         // reader of the FIFO.
         fs::create_directories(inbox.parent_path());
         EXPECT_EQ(::mkfifo(inbox.c_str(), 0600), 0);
         return fh::path_text(inbox) + ": No such device or address (os error 6)";
       }},
  };
  // A new ScanWorld per case keeps one case's files, site answers and ledger out of the next.
  for (const Case& c : cases) {
    ScanWorld world;
    const std::string expected = c.arrange(world);
    EXPECT_EQ(world.scan().error, expected) << c.name;
  }
}

// ---- rows ----------------------------------------------------------------------------

TEST(ScanPass, RowsComeInFileOrderThenTableOrderWithTheRelayLast) {
  ScanWorld world;
  const fs::path own = world.write_addon(
      "A", db(character("Zed", "Z", {{"z1", s(R"({"z":1})")}}) + character("Amy", "M", {{"a1", s(R"({"a":1})")}}),
              relay(relay_entry("r:1", "R", base64(R"({"r":1})"), "\"Ann\""))));
  // The last argument puts this account under game/Beta. Its path sorts before game/WTF/..., so
  // its file is scanned first.
  const fs::path beta = world.write_addon("B", db(character("Amy", "M", {{"b1", s(R"({"b":1})")}})), "Beta");

  const Status status = world.scan();

  EXPECT_EQ(status.files, (std::vector<std::string>{fh::path_text(beta), fh::path_text(own)}));
  // Ids follow scan order. Beta's Amy gets 1, then Zed gets 2 before Amy's 3 (table order, not
  // alphabetical), and the relay gets 4, last of all. A relay note names the sender and the part
  // of the key after its last colon.
  const std::vector<CharacterStatus> expected = {
      row("Amy", true, 1, 1, site_url(1), "sent b1 (1)"),
      row("Zed", true, 1, 1, site_url(2), "sent z1 (2)"),
      row("Amy", true, 1, 1, site_url(3), "sent a1 (3)"),
      row("Guild relay", true, 1, 1, site_url(4), "sent Ann's 1"),
  };
  EXPECT_EQ(status.characters, expected);
  EXPECT_EQ(status.error, std::nullopt);
}

TEST(ScanPass, CharacterWithoutLinkSendsNothingAndSaysHowToLink) {
  ScanWorld world;
  world.state().config.lock()->uploaded = {{"k2", {"2024-01-01 00:00:00", "https://fernhollow.gg/s/old"}}};
  // k2 is already in the ledger, so the row counts 3 kept and 1 uploaded and shows the old
  // address.
  world.write_addon("A", db(character("Ann", std::nullopt, {{"k1", s("{}")}, {"k2", s("{}")}, {"k3", s("{}")}})));

  const Status status = world.scan();

  EXPECT_EQ(status.characters,
            (std::vector<CharacterStatus>{row("Ann", false, 3, 1, "https://fernhollow.gg/s/old", kNotLinked)}));
  // An unlinked character adds no code, so the inbox is not asked either.
  EXPECT_EQ(world.site().request_count(), 0u);  // no upload, and no code for an inbox request
}

TEST(ScanPass, EmptyLinkCodeIsACode) {
  ScanWorld world;
  world.write_addon("A", db(character("Ann", "", {{"k", s(R"({"n":1})")}})));

  const Status status = world.scan();

  EXPECT_EQ(status.characters, (std::vector<CharacterStatus>{row("Ann", true, 1, 1, site_url(1), "sent k (1)")}));
  const auto uploads = world.requests_to(fh::test::kUploadPath);
  ASSERT_EQ(uploads.size(), 1u);
  // The upload body holds the code and the session as parsed JSON, not as the Lua string.
  EXPECT_EQ(uploads[0].body, R"({"code":"","session":{"n":1}})");
  const auto inbox = world.requests_to(fh::test::kInboxPath);
  ASSERT_EQ(inbox.size(), 1u);
  // The inbox body lists the link codes of the file's characters.
  EXPECT_EQ(inbox[0].body, R"({"codes":[""]})");
}

TEST(ScanPass, OnlyStringSessionsAreSentAndAnyCharacterValueGivesARow) {
  ScanWorld world;
  // Ann's sessions are a table value and a string under a numeric key. Bob's value is a number.
  // Cid's link and sessions have the wrong types.
  world.write_addon("A", db("[\"Ann\"] = {\n[\"link\"] = \"C\",\n[\"sessions\"] = {\n"
                            "  [\"t\"] = { [\"x\"] = 1 },\n"
                            "  [1] = \"{}\",\n"
                            "},\n},\n"
                            "[\"Bob\"] = 5,\n"
                            "[\"Cid\"] = { [\"link\"] = 7, [\"sessions\"] = \"none\" },\n"));

  const Status status = world.scan();

  // Each character value still gets a row. Ann counts one kept session, yet nothing is sent. Bob
  // and Cid count as unlinked with zero sessions.
  EXPECT_EQ(status.characters, (std::vector<CharacterStatus>{row("Ann", true, 1, 0), row("Bob", false, 0, 0),
                                                             row("Cid", false, 0, 0)}));
  EXPECT_EQ(world.uploads(), 0u);
}

// ---- the ledger ----------------------------------------------------------------------

TEST(ScanPass, AcceptedSessionsEnterTheLedgerAndTheSettingsFile) {
  ScanWorld world;
  world.state().config.lock()->uploaded = {{"old", {"2024-01-01 00:00:00", "https://fernhollow.gg/s/old"}}};
  // The note uses the key's text after its last colon: "2024:raid:17" gives "17", and "ends:"
  // gives an empty name, hence "sent  (3)".
  world.write_addon("A", db(character("A", "C1", {{"2024:raid:17", s(R"({"b":1,"a":2.50})")}}) +
                            character("B", "C2", {{"plain", s("[1e2]")}}) +
                            character("C", "C3", {{"ends:", s("true")}})));

  const Status first = world.scan();

  EXPECT_EQ(first.characters, (std::vector<CharacterStatus>{row("A", true, 1, 1, site_url(1), "sent 17 (1)"),
                                                            row("B", true, 1, 1, site_url(2), "sent plain (2)"),
                                                            row("C", true, 1, 1, site_url(3), "sent  (3)")}));
  // The 3 new entries plus "old".
  EXPECT_EQ(first.uploaded_total, 4u);
  const auto uploads = world.requests_to(fh::test::kUploadPath);
  ASSERT_EQ(uploads.size(), 3u);
  // The session is re-serialised: keys are sorted and 2.50 becomes 2.5. At 467, 1e2 becomes 100.0.
  EXPECT_EQ(uploads[0].body, R"({"code":"C1","session":{"a":2.5,"b":1}})");
  EXPECT_EQ(uploads[1].body, R"({"code":"C2","session":[100.0]})");

  const fh::Ledger ledger = world.state().config.lock()->uploaded;
  ASSERT_EQ(ledger.size(), 4u);
  EXPECT_EQ(ledger.at("2024:raid:17").url, site_url(1));
  EXPECT_EQ(ledger.at("ends:").url, site_url(3));
  EXPECT_EQ(ledger.at("plain").at.size(), 19u);
  // The settings file read back holds the same ledger as memory, so each acceptance reached disk.
  EXPECT_EQ(fh::load_config().uploaded, ledger);

  // The next pass finds them all sent, shows their addresses, sends nothing
  // and leaves the settings alone.
  fs::remove(world.settings_file());
  // The settings file was removed before this pass, so any write would show up. Rows without a
  // note mean nothing was tried.
  const Status second = world.scan();
  EXPECT_EQ(second.characters, (std::vector<CharacterStatus>{row("A", true, 1, 1, site_url(1)),
                                                             row("B", true, 1, 1, site_url(2)),
                                                             row("C", true, 1, 1, site_url(3))}));
  EXPECT_EQ(second.uploaded_total, 4u);
  EXPECT_EQ(world.uploads(), 3u);
  EXPECT_FALSE(fs::exists(world.settings_file()));
}

TEST(ScanPass, AcceptedSessionIsSavedBeforeThePassGoesOn) {
  ScanWorld world;
  world.write_addon("A", db(character("Ann", "C1", {{"first", s("1")}, {"second", s("2")}})));
  // When the second upload and the inbox request arrive, the settings file
  // must already hold every session accepted before them.
  std::vector<std::size_t> saved_before;
  // Reads the ledger from the settings file, not from memory.
  auto saved_count = [&] { return fh::load_config().uploaded.size(); };
  world.site().on(std::string(fh::test::kUploadPath), [&](const fh::test::RecordedRequest&) {
    saved_before.push_back(saved_count());
    return fh::test::accepted_answer(std::to_string(saved_before.size()));
  });
  world.site().on(std::string(fh::test::kInboxPath), [&](const fh::test::RecordedRequest&) {
    saved_before.push_back(saved_count());
    fh::test::Answer answer;
    answer.status = 200;
    answer.body = "{}";
    return answer;
  });

  const Status status = world.scan();

  // 0 before the first upload, 1 before the second, 2 before the inbox request. Each acceptance is
  // written to disk before the pass makes its next request.
  EXPECT_EQ(saved_before, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(status.uploaded_total, 2u);
}

TEST(ScanPass, FailedSaveOfAnAcceptedSessionIsTheError) {
  ScanWorld world;
  // A plain file where the settings folder belongs makes every save fail with error 20.
  fh::test::put_file(world.settings_file().parent_path(), "a file where the settings folder should be");
  world.write_addon("A", db(character("Ann", "C", {{"k1", s("1")}, {"k2", s("2")}})));
  world.site().answer(std::string(fh::test::kInboxPath), 503, "");

  const Status status = world.scan();

  // The save error wins over the 503 from the inbox.
  EXPECT_EQ(status.error,
            "could not save the settings: " + fh::path_text(world.settings_file()) + ": Not a directory (os error 20)");
  EXPECT_EQ(status.uploaded_total, 2u);
  // Both sessions stay in memory even though the save failed.
  EXPECT_EQ(world.state().config.lock()->uploaded.size(), 2u);  // the next save writes them
}

TEST(ScanPass, AFailedSaveIsTriedByEveryPassAndStaysTheErrorUntilItWorks) {
  ScanWorld world;
  const fs::path blocker = world.settings_file().parent_path();
  fh::test::put_file(blocker, "a file where the settings folder should be");
  world.write_addon("A", db(character("Ann", "C", {{"k1", s("1")}})));
  // A later file that cannot be read: its error comes after the save's.
  world.write_addon("B", "FernhollowDB = {");
  world.site().answer(std::string(fh::test::kInboxPath), 503, "");
  const std::string unsaved =
      "could not save the settings: " + fh::path_text(world.settings_file()) + ": Not a directory (os error 20)";

  EXPECT_EQ(world.scan().error, unsaved);
  // Nothing new is accepted, and the folder is still blocked: the error stays.
  const Status again = world.scan();
  EXPECT_EQ(again.error, unsaved);
  // The memory ledger still holds k1, so it counts as uploaded, and 543 shows it is not sent
  // again.
  EXPECT_EQ(again.characters.at(0).uploaded, 1u);
  EXPECT_EQ(world.uploads(), 1u);

  // Writable again: the next pass writes the entry and the error goes.
  fs::remove(blocker);
  // With the blocker gone, the save succeeds, unsaved_ledger is cleared, and B's file error comes
  // back as the pass's error.
  const Status saved = world.scan();
  EXPECT_NE(saved.error, unsaved);
  ASSERT_TRUE(saved.error.has_value());
  EXPECT_NE(saved.error->find("Fernhollow.lua: "), std::string::npos) << *saved.error;  // B's error again
  const auto file = fh::parse_config(fh::test::file_bytes(world.settings_file()));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->uploaded.count("k1"), 1u);
  EXPECT_FALSE(world.state().config.lock()->unsaved_ledger);
}

TEST(ScanPass, RefusedUploadsLeaveTheSettingsAlone) {
  ScanWorld world;
  world.site().answer(std::string(fh::test::kUploadPath), 500, "<html>oops</html>");
  world.write_addon("A", db(character("Ann", "C", {{"k", s("{}")}})));

  const Status status = world.scan();

  // With no detail in the body, the note falls back to "upload refused". Compare "409: already
  // stored" at 582, taken from the detail member.
  EXPECT_EQ(status.characters, (std::vector<CharacterStatus>{row("Ann", true, 1, 0, std::nullopt, "500: upload refused")}));
  EXPECT_EQ(status.uploaded_total, 0u);
  EXPECT_TRUE(world.state().config.lock()->uploaded.empty());
  EXPECT_FALSE(fs::exists(world.settings_file()));
}

// Both files hold key k. Only Ann's copy is sent, with code C1. Bob's copy follows that result: it
// shares the address when accepted, and has no note and no count when refused.
TEST(ScanPass, SameKeyTwiceIsAttemptedOnce) {
  for (bool accepted : {true, false}) {
    ScanWorld world;
    if (!accepted) world.site().answer(std::string(fh::test::kUploadPath), 409, R"({"detail":"already stored"})");
    world.write_addon("A", db(character("Ann", "C1", {{"k", s(R"({"n":1})")}})));
    world.write_addon("B", db(character("Bob", "C2", {{"k", s(R"({"n":2})")}})));

    const Status status = world.scan();

    const std::vector<CharacterStatus> expected =
        accepted ? std::vector<CharacterStatus>{row("Ann", true, 1, 1, site_url(1), "sent k (1)"),
                                                row("Bob", true, 1, 1, site_url(1))}
                 : std::vector<CharacterStatus>{row("Ann", true, 1, 0, std::nullopt, "409: already stored"),
                                                row("Bob", true, 1, 0)};
    EXPECT_EQ(status.characters, expected) << (accepted ? "accepted" : "refused");
    const auto uploads = world.requests_to(fh::test::kUploadPath);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(sent_code(uploads[0]), "C1");
  }
}

// ---- time windows ------------------------------------------------------------------

TEST(ScanPass, RefusedSessionWaitsFullRetryWindow) {
  ScanWorld world;
  world.use_manual_clock();
  // Every upload fails until accept_every_upload replaces the handler at 606. The new handler
  // starts a fresh counter, which is why the id is 1 again.
  world.site().answer(std::string(fh::test::kUploadPath), 500, "");
  world.write_addon("A", db(character("Ann", "C", {{"k", s("{}")}})));

  EXPECT_EQ(world.scan().characters[0].note, "500: upload refused");
  EXPECT_EQ(world.uploads(), 1u);

  // 1799.999999999 s after the refusal: still inside the window, so the session is skipped with no
  // note.
  world.advance(1799s + 999'999'999ns);
  EXPECT_EQ(world.scan().characters[0], row("Ann", true, 1, 0));  // skipped: no note
  EXPECT_EQ(world.uploads(), 1u);

  world.accept_every_upload();
  world.advance(1ns);  // 1800 s exactly
  EXPECT_EQ(world.scan().characters[0], row("Ann", true, 1, 1, site_url(1), "sent k (1)"));
  EXPECT_EQ(world.uploads(), 2u);
  // An accepted retry removes the key from failed_uploads.
  EXPECT_TRUE(world.state().failed_uploads.lock()->empty());
}

TEST(ScanPass, InboxIsAskedAtMostEveryFiveMinutesUnlessSomethingWasSent) {
  ScanWorld world;
  world.use_manual_clock();
  world.write_addon("A", db(character("Ann", "C")));

  world.scan();
  // A linked character causes an inbox request on the first pass.
  EXPECT_EQ(world.inbox_requests(), 1u);  // the first chance after start

  world.advance(299s + 999'999'999ns);
  world.scan();
  EXPECT_EQ(world.inbox_requests(), 1u);

  // Exactly 300 s have now passed, which opens the gate.
  world.advance(1ns);
  world.site().answer(std::string(fh::test::kInboxPath), 503, "");
  EXPECT_EQ(world.scan().error, "inbox: 503");
  EXPECT_EQ(world.inbox_requests(), 2u);

  world.advance(10s);  // the failed request counts as made
  // The error belongs to the pass that made the request, so a pass that makes none reports no
  // inbox error.
  EXPECT_EQ(world.scan().error, std::nullopt);
  EXPECT_EQ(world.inbox_requests(), 2u);

  world.write_addon("A", db(character("Ann", "C", {{"k", s("{}")}})));
  world.advance(10s);  // an accepted upload asks whatever the age
  world.scan();
  EXPECT_EQ(world.uploads(), 1u);
  EXPECT_EQ(world.inbox_requests(), 3u);
}

// ---- the inbox file -------------------------------------------------------------------

TEST(ScanPass, InboxFileIsWrittenOnlyWhenItsTextChanges) {
  ScanWorld world;
  world.use_manual_clock();
  const fs::path addon = world.game() / "Interface" / "AddOns" / "Fernhollow";
  fs::create_directories(addon);
  // Answers with out-of-order keys, a null member and a null array element, to show how JSON turns
  // into Lua.
  world.site().answer(std::string(fh::test::kInboxPath), 200, R"({"b":[true,null],"a":1.5,"c":null})");
  world.write_addon("A", db(character("Ann", "C1") + character("Bob", "C2") + character("Cid", "C1")));

  world.scan();

  const auto inbox = world.requests_to(fh::test::kInboxPath);
  ASSERT_EQ(inbox.size(), 1u);
  // The codes appear once each, in first-seen order: Cid's C1 is not repeated.
  EXPECT_EQ(inbox[0].body, R"({"codes":["C1","C2"]})");
  const fs::path file = addon / "Inbox.lua";
  // Keys are sorted, the null member "c" is left out, a null array element becomes nil, and
  // nesting adds four spaces.
  EXPECT_EQ(fh::test::file_bytes(file),
            "-- Written by the Fernhollow Companion: what fernhollow.gg says the game should know. "
            "Read at game launch.\n"
            "FernhollowInbox = {\n"
            "    [\"a\"] = 1.5,\n"
            "    [\"b\"] = {\n"
            "        true,\n"
            "        nil,\n"
            "    },\n"
            "}\n");

  // The file gets an old mtime. The next pass receives the same answer, and the unchanged mtime at
  // 675 shows identical text is not rewritten.
  const struct utimbuf old_times{1'000'000'000, 1'000'000'000};
  ASSERT_EQ(::utime(file.c_str(), &old_times), 0);
  world.advance(300s);
  world.scan();
  EXPECT_EQ(world.inbox_requests(), 2u);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1'000'000'000);
}

// ---- the guild relay -------------------------------------------------------------------

TEST(GuildRelay, AcceptedSessionsNameTheirSender) {
  ScanWorld world;
  const std::string session = R"({"r":1})";
  // A string sender, a missing sender and a number sender. The third session holds an invalid
  // UTF-8 byte.
  world.write_addon("A", db("", relay(relay_entry("x:y", "R1", base64(session), "\"Ann\""))));
  world.write_addon("B", db("", relay(relay_entry("p:q", "R2", base64(session), std::nullopt))));
  world.write_addon("C", db("", relay(relay_entry("m", "R3", base64("{\"r\":\"\xff\"}"), "5"))));

  const Status status = world.scan();

  // Each file gets its own relay row. A missing or non-string sender shows as "?", and a key with
  // no colon ("m") is used whole.
  EXPECT_EQ(status.characters, (std::vector<CharacterStatus>{row("Guild relay", true, 1, 1, site_url(1), "sent Ann's y"),
                                                             row("Guild relay", true, 1, 1, site_url(2), "sent ?'s q"),
                                                             row("Guild relay", true, 1, 1, site_url(3), "sent ?'s m")}));
  const auto uploads = world.requests_to(fh::test::kUploadPath);
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(uploads[0].body, R"({"code":"R1","session":{"r":1}})");
  EXPECT_EQ(sent_session(uploads[2]), "{\"r\":\"\xef\xbf\xbd\"}");  // invalid UTF-8 becomes U+FFFD
  EXPECT_EQ(world.inbox_requests(), 0u);  // relay codes never ask for the inbox
  EXPECT_EQ(world.state().config.lock()->uploaded.size(), 3u);
}

// File A has four entries that cannot be sent: no b64, no code, neither b64 nor sender, and a
// plain number. The single row counts all four. The complete entry in D, whose FernhollowDB has no
// chars table, is neither counted nor sent.
TEST(GuildRelay, EntriesThatCannotBeSentAreCountedOnly) {
  ScanWorld world;
  world.write_addon("A", db("", relay(relay_entry("a", "R", std::nullopt, "\"Ann\"") +
                                      relay_entry("b", std::nullopt, base64("{}"), "\"Ann\"") +
                                      relay_entry("c", "R", std::nullopt, std::nullopt) + "[\"d\"] = 5,\n")));
  world.write_addon("B", db("", relay("")));                 // empty: no row
  world.write_addon("C", db("", "[\"relay\"] = \"x\",\n"));   // not a table: no row
  world.write_addon("D", "FernhollowDB = {\n" + relay(relay_entry("e", "R", base64("{}"), "\"Ann\"")) + "}\n");

  const Status status = world.scan();

  EXPECT_EQ(status.characters, (std::vector<CharacterStatus>{row("Guild relay", true, 4, 0)}));
  EXPECT_EQ(world.uploads(), 0u);
}

TEST(GuildRelay, DamagedSessionIsNotedAndWaitsTheRetryWindow) {
  // Four texts that fh::decode_base64 must reject. The expected note reuses the decoder's own
  // message instead of spelling it out.
  for (const std::string& b64 : std::vector<std::string>{base64("{}") + "\n", "e30= ", "e3 0=", "e30"}) {
    ScanWorld world;
    world.use_manual_clock();
    world.write_addon("A", db("", relay(relay_entry("k", "R", b64, "\"Ann\""))));

    const base::Result<std::string> decoded = fh::decode_base64(b64);
    ASSERT_FALSE(decoded.ok()) << b64;
    const std::string decoder_text = decoded.error();
    EXPECT_EQ(world.scan().characters,
              (std::vector<CharacterStatus>{
                  row("Guild relay", true, 1, 0, std::nullopt, "Ann: the relayed session is damaged (" + decoder_text + ")")}))
        << b64;
    // A damaged entry enters failed_uploads like a refused upload, so 730–732 show it skipped for
    // the rest of the window.
    EXPECT_EQ(world.state().failed_uploads.lock()->count("k"), 1u);

    world.advance(1799s);
    EXPECT_EQ(world.scan().characters, (std::vector<CharacterStatus>{row("Guild relay", true, 1, 0)}));
    EXPECT_EQ(world.uploads(), 0u);
  }
}

TEST(GuildRelay, RefusedSessionNamesTheSender) {
  ScanWorld world;
  world.site().answer(std::string(fh::test::kUploadPath), 409, R"({"detail":"already stored"})");
  world.write_addon("A", db("", relay(relay_entry("k", "R", base64("{}"), "\"Ann\""))));

  EXPECT_EQ(world.scan().characters,
            (std::vector<CharacterStatus>{row("Guild relay", true, 1, 0, std::nullopt, "Ann: 409: already stored")}));
  EXPECT_EQ(world.state().failed_uploads.lock()->count("k"), 1u);
}

TEST(GuildRelay, SharesTheLedgerWithCharacters) {
  ScanWorld world;
  world.state().config.lock()->uploaded = {{"old", {"2024-01-01 00:00:00", "https://fernhollow.gg/s/old"}}};
  // Relay key k was already accepted for Ann earlier in this pass, and "old" is in the ledger. So
  // the relay sends nothing, yet both count as uploaded.
  world.write_addon("A", db(character("Ann", "C", {{"k", s("{}")}}),
                            relay(relay_entry("k", "R", base64("{}"), "\"Bob\"") +
                                  relay_entry("old", "R", base64("{}"), "\"Bob\""))));

  const Status status = world.scan();

  EXPECT_EQ(status.characters,
            (std::vector<CharacterStatus>{row("Ann", true, 1, 1, site_url(1), "sent k (1)"),
                                          row("Guild relay", true, 2, 2, "https://fernhollow.gg/s/old")}));
  EXPECT_EQ(world.uploads(), 1u);
}

TEST(GuildRelay, AcceptedRelayOpensTheInboxGateForLinkedCharacters) {
  ScanWorld world;
  world.use_manual_clock();
  world.write_addon("A", db(character("Ann", "C")));
  world.scan();
  EXPECT_EQ(world.inbox_requests(), 1u);

  // The relay's own code is never asked, but its accepted upload still opens the inbox gate, so
  // Ann's code is asked only 10 s after the last request.
  world.write_addon("A", db(character("Ann", "C"), relay(relay_entry("k", "R", base64("{}"), "\"Bob\""))));
  world.advance(10s);
  world.scan();
  EXPECT_EQ(world.uploads(), 1u);
  EXPECT_EQ(world.inbox_requests(), 2u);
}

// ---- the background scanner --------------------------------------------------------------

TEST(ScanLoopDeathTest, SleepsThirtySecondsAfterEachPassEnds) {
  // The threadsafe style runs the loop in a child process. The sleep_for hook below is the only
  // way out of scan_loop.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ScanWorld world;
        auto& ui = world.shell_controls();
        const fs::path root = world.game().parent_path();
        int sleeps = 0;
        world.state().sleep_for = [&](std::chrono::seconds d) {
          // Each pass emits one status event, so the event count equals the number of finished
          // passes at the moment of the sleep.
          std::fprintf(stderr, "slept %lld s after %zu passes\n", static_cast<long long>(d.count()),
                       ui.events().size());
          if (++sleeps == 2) {
            std::error_code ec;
            fs::remove_all(root, ec);
            // _Exit skips destructors, so the temp root is removed by hand first. The expected
            // stderr shows a 30 s sleep after pass 1 and after pass 2.
            std::_Exit(0);
          }
        };
        fh::scan_loop(world.app());
      },
      ::testing::ExitedWithCode(0), "slept 30 s after 1 passes\nslept 30 s after 2 passes\n");
}

}  // namespace
