/*
 * Tests the settings layer: parse_config turns JSON text into a Config, write_config renders a
 * Config as fixed-layout JSON, and load_config and save_config keep it in a file under
 * XDG_CONFIG_HOME. The parsing cases cover the object form and the positional array form,
 * duplicate and unknown keys, and the two shapes of an uploaded-ledger entry. The writing cases
 * fix the exact layout, the escaping and the UTF-8 check on wow_dir. The file tests each run in a
 * fresh temporary root. They check that a save replaces the file whole through a temporary file,
 * that unusable files are renamed aside, that stray temporaries are removed, and how modes,
 * symbolic links and failing writes are handled.
 */
#include "main/config.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using fh::Config;
using fh::Uploaded;

// ---------------------------------------------------------------------------
// Reading

struct ValidCase {
  // what labels the case in failure output; text is what parse_config gets; expected is the Config
  // it must give.
  const char* what;
  std::string text;
  Config expected;
};

// Starts from a default Config and applies one change, so each expected value states only how it
// differs from the defaults.
Config with(auto change) {
  Config c;
  change(c);
  return c;
}

class ParseValid : public testing::TestWithParam<ValidCase> {};

TEST_P(ParseValid, GivesTheExpectedConfig) {
  const ValidCase& c = GetParam();
  auto config = fh::parse_config(c.text);
  // A rejected valid case prints its label with the parser's message.
  ASSERT_TRUE(config.ok()) << c.what << ": " << config.error();
  EXPECT_EQ(*config, c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseValid,
    testing::Values(
        ValidCase{"empty object gives the defaults", "{}", Config{}},
        ValidCase{"white space around the value", " \t\r\n{}\r\n ", Config{}},
        ValidCase{"wow_dir null is unset", R"({"wow_dir": null})", Config{}},
        ValidCase{"empty wow_dir is still a path", R"({"wow_dir": ""})",
                  with([](Config& c) { c.wow_dir = ""; })},
        ValidCase{"backslashes of a Windows path", R"({"wow_dir": "C:\\Games\\WoW"})",
                  with([](Config& c) { c.wow_dir = "C:\\Games\\WoW"; })},
        ValidCase{"present empty api_url stays empty", R"({"api_url": ""})",
                  with([](Config& c) { c.api_url = ""; })},
        ValidCase{"unknown keys are skipped, whatever they hold",
                  R"({"extra": {"deep": [1, {"x": null}]}, "api_url": "https://a/api", "n": 1.5})",
                  with([](Config& c) { c.api_url = "https://a/api"; })},
        ValidCase{"keys are case-sensitive", R"({"API_URL": "x", "Autostart_Off": true})", Config{}},
        ValidCase{"keys are compared after escapes", R"({"api\u005furl": "x"})",
                  with([](Config& c) { c.api_url = "x"; })},
        ValidCase{"any order of keys",
                  R"({"autostart_off": true, "autostart_version": "1.3.0", "wow_dir": "/g"})",
                  with([](Config& c) {
                    c.autostart_off = true;
                    c.autostart_version = "1.3.0";
                    c.wow_dir = "/g";
                  })},
        ValidCase{"array form with only null", "[null]", Config{}},
        ValidCase{"array form, all five", R"(["/g", "u", {"k": ["a", "b"]}, "1.3.0", true])",
                  with([](Config& c) {
                    c.wow_dir = "/g";
                    c.api_url = "u";
                    // An entry's first member is its at text and its second its url, the same
                    // order as the two-string array form.
                    c.uploaded["k"] = {"a", "b"};
                    c.autostart_version = "1.3.0";
                    c.autostart_off = true;
                  })},
        ValidCase{"entry as an array of two strings", R"({"uploaded": {"k": ["a", "u"]}})",
                  with([](Config& c) { c.uploaded["k"] = {"a", "u"}; })},
        ValidCase{"entry object: either order, other keys skipped",
                  R"({"uploaded": {"k": {"url": "u", "x": [1], "at": "a"}}})",
                  with([](Config& c) { c.uploaded["k"] = {"a", "u"}; })},
        ValidCase{"a repeated session key keeps the later entry",
                  R"({"uploaded": {"k": ["a1", "u1"], "j": ["a", "u"], "k": {"at": "a2", "url": "u2"}}})",
                  with([](Config& c) {
                    // The later "k" replaces the earlier one even though it uses the object form,
                    // and "j" between them stays.
                    c.uploaded["k"] = {"a2", "u2"};
                    c.uploaded["j"] = {"a", "u"};
                  })},
        ValidCase{"keys differing in case are two entries",
                  R"({"uploaded": {"s": ["a", "1"], "S": ["b", "2"]}})", with([](Config& c) {
                    c.uploaded["s"] = {"a", "1"};
                    c.uploaded["S"] = {"b", "2"};
                  })}));

// Each text must make parse_config fail as a whole; no partial Config comes back.
struct InvalidCase {
  const char* what;
  std::string text;
};

class ParseInvalid : public testing::TestWithParam<InvalidCase> {};

TEST_P(ParseInvalid, IsRejected) {
  const InvalidCase& c = GetParam();
  EXPECT_FALSE(fh::parse_config(c.text).ok()) << c.what;
}

// The JSON must be strict: no byte-order mark, comment, trailing comma or unquoted key, and only
// space, tab, CR and LF count as white space. The top level must be an object, or an array of one
// to five elements of the right types. Each known key, and each at or url inside an entry, may
// appear once, even when both copies are null. Only wow_dir may be null. An entry must be an
// object with both string members or an array of exactly two strings, and one bad entry rejects
// the rest.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseInvalid,
    testing::Values(
        InvalidCase{"empty file", ""},
        InvalidCase{"byte-order mark", "\xEF\xBB\xBF{}"},
        InvalidCase{"second value", "{} {}"},
        InvalidCase{"text after the value", "{} x"},
        InvalidCase{"form feed is no white space", "{}\f"},
        InvalidCase{"trailing comma", R"({"api_url": "a",})"},
        InvalidCase{"unquoted key", R"({api_url: "a"})"},
        InvalidCase{"comment", "{/* c */}"},
        InvalidCase{"top-level null", "null"},
        InvalidCase{"top-level string", R"("x")"},
        InvalidCase{"top-level number", "1"},
        InvalidCase{"empty array", "[]"},
        InvalidCase{"sixth element", R"([null, "u", {}, "", false, 0])"},
        InvalidCase{"array element of the wrong type", R"([null, null])"},
        InvalidCase{"api_url twice", R"({"api_url": "a", "api_url": "b"})"},
        InvalidCase{"wow_dir twice, both null", R"({"wow_dir": null, "wow_dir": null})"},
        InvalidCase{"uploaded twice", R"({"uploaded": {}, "uploaded": {}})"},
        InvalidCase{"wow_dir a number", R"({"wow_dir": 1})"},
        InvalidCase{"api_url null", R"({"api_url": null})"},
        InvalidCase{"autostart_version null", R"({"autostart_version": null})"},
        InvalidCase{"autostart_off null", R"({"autostart_off": null})"},
        InvalidCase{"autostart_off a number", R"({"autostart_off": 0})"},
        InvalidCase{"autostart_off a string", R"({"autostart_off": "true"})"},
        InvalidCase{"uploaded null", R"({"uploaded": null})"},
        InvalidCase{"uploaded an array", R"({"uploaded": []})"},
        InvalidCase{"entry without url", R"({"uploaded": {"k": {"at": "a"}}})"},
        InvalidCase{"entry without at", R"({"uploaded": {"k": {"url": "u"}}})"},
        InvalidCase{"entry with at twice", R"({"uploaded": {"k": {"at": "a", "url": "u", "at": "b"}}})"},
        InvalidCase{"entry with url twice", R"({"uploaded": {"k": {"url": "u", "at": "a", "url": "v"}}})"},
        InvalidCase{"entry at a number", R"({"uploaded": {"k": {"at": 1, "url": "u"}}})"},
        InvalidCase{"entry array of one", R"({"uploaded": {"k": ["a"]}})"},
        InvalidCase{"entry array of three", R"({"uploaded": {"k": ["a", "u", "x"]}})"},
        InvalidCase{"entry array with null", R"({"uploaded": {"k": ["a", null]}})"},
        InvalidCase{"entry null", R"({"uploaded": {"k": null}})"},
        InvalidCase{"entry a string", R"({"uploaded": {"k": "a"}})"},
        InvalidCase{"one bad entry among good ones",
                    R"({"uploaded": {"a": ["t", "u"], "b": {"at": "t"}, "c": ["t", "u"]}})"}));

// Takes an already parsed JSON value standing for the uploaded object and applies the same rule,
// so the later "k" wins. A null value is rejected.
TEST(ReadUploadedLedger, ReadsTheValueOfUploadedAlone) {
  auto value = json::parse(R"({"k": ["a", "u"], "k": ["b", "v"]})");
  ASSERT_TRUE(value.ok());
  auto ledger = fh::read_uploaded_ledger(*value);
  ASSERT_TRUE(ledger.ok()) << ledger.error();
  EXPECT_EQ(*ledger, (fh::Ledger{{"k", {"b", "v"}}}));
  EXPECT_FALSE(fh::read_uploaded_ledger(json::Value(nullptr)).ok());
}

// ---------------------------------------------------------------------------
// Writing

Config one_entry_config() {
  // A config with a path, one ledger entry and a version, used as the saved value throughout the
  // file tests.
  Config c;
  c.wow_dir = "/home/ana/Games/World of Warcraft";
  // The map key is the session key; the pair holds the at text, then the url.
  c.uploaded["Ana-Silvermoon:17"] = {"2025-03-03 14:05:07", "https://fernhollow.gg/s/17"};
  c.autostart_version = "1.3.0";
  return c;
}

TEST(WriteConfig, OneEntryGivesTheTwelveLines) {
  // The layout is fixed: two-space indentation, keys in the order wow_dir, api_url, uploaded,
  // autostart_version, autostart_off, and no newline after the closing brace. api_url shows its
  // default because this config never sets it.
  EXPECT_EQ(fh::write_config(one_entry_config()),
            "{\n"
            "  \"wow_dir\": \"/home/ana/Games/World of Warcraft\",\n"
            "  \"api_url\": \"https://fernhollow.gg/api\",\n"
            "  \"uploaded\": {\n"
            "    \"Ana-Silvermoon:17\": {\n"
            "      \"at\": \"2025-03-03 14:05:07\",\n"
            "      \"url\": \"https://fernhollow.gg/s/17\"\n"
            "    }\n"
            "  },\n"
            "  \"autostart_version\": \"1.3.0\",\n"
            "  \"autostart_off\": false\n"
            "}");
}

TEST(WriteConfig, DefaultHasNullPathAndEmptyLedger) {
  // A default Config writes wow_dir as null, the empty ledger as {} on one line, and an empty
  // version string.
  EXPECT_EQ(fh::write_config(Config{}),
            "{\n"
            "  \"wow_dir\": null,\n"
            "  \"api_url\": \"https://fernhollow.gg/api\",\n"
            "  \"uploaded\": {},\n"
            "  \"autostart_version\": \"\",\n"
            "  \"autostart_off\": false\n"
            "}");
}

// "B" (0x42) sorts before "a" (0x61), so entries follow byte order, not a case-insensitive one,
// and only the last entry lacks a comma.
TEST(WriteConfig, EntriesComeInByteOrderSeparatedByCommas) {
  Config c;
  c.uploaded["a"] = {"t1", "u1"};
  c.uploaded["B"] = {"t2", "u2"};
  c.autostart_off = true;
  EXPECT_EQ(fh::write_config(c),
            "{\n"
            "  \"wow_dir\": null,\n"
            "  \"api_url\": \"https://fernhollow.gg/api\",\n"
            "  \"uploaded\": {\n"
            "    \"B\": {\n"
            "      \"at\": \"t2\",\n"
            "      \"url\": \"u2\"\n"
            "    },\n"
            "    \"a\": {\n"
            "      \"at\": \"t1\",\n"
            "      \"url\": \"u1\"\n"
            "    }\n"
            "  },\n"
            "  \"autostart_version\": \"\",\n"
            "  \"autostart_off\": true\n"
            "}");
}

TEST(WriteConfig, EscapesTextsAsJsonStrings) {
  Config c;
  c.wow_dir = "C:\\G \"q\"\b\t\n\f\r\x01\x1f/\xC3\xA9";
  c.uploaded["k\x7f"] = {"\x02", "/"};
  const std::string text = *fh::write_config(c);
  EXPECT_NE(text.find(R"("wow_dir": "C:\\G \"q\"\b\t\n\f\r\u0001\u001f/)"
                      "\xC3\xA9\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"k\x7f\": {\n      \"at\": \"\\u0002\",\n      \"url\": \"/\""),
            std::string::npos)
      << text;
}

// write_config gives no value when wow_dir is not well-formed UTF-8. Sequences of two to four
// bytes up to U+10FFFF pass. Stray continuation bytes, 0xFF, overlong forms, surrogates, code
// points above U+10FFFF and cut-off sequences fail, including a lead pair followed by '/', which
// is no continuation byte.
TEST(WriteConfig, WowDirMustBeUtf8) {
  struct Case {
    const char* what;
    std::string path;
    bool writable;
  };
  const Case cases[] = {
      {"two-byte", "/g/\xC3\xA9", true},
      {"three-byte", "/g/\xE2\x82\xAC", true},
      {"four-byte", "/g/\xF0\x9D\x84\x9E", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"stray continuation byte", "/g/\x80", false},
      {"byte 0xFF", "/g/\xFF", false},
      {"overlong slash", "/g/\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut-off sequence", "/g/\xE2\x82", false},
      {"cut-off before a slash", "\xE2\x82/", false},
  };
  for (const Case& c : cases) {
    Config config;
    config.wow_dir = c.path;
    EXPECT_EQ(fh::write_config(config).has_value(), c.writable) << c.what;
  }
}

// For defaults, the one-entry config, and one with escapes, an empty api_url, empty entry texts
// and a newline in a key, parsing the written text gives back an equal Config. The text never ends
// in a newline.
TEST(WriteConfig, WrittenTextReadsBackEqual) {
  Config c = one_entry_config();
  c.wow_dir = "/g/\"W\\o\"/\xC3\xA9\x01";
  c.api_url = "";
  c.uploaded["B"] = {"", ""};
  c.uploaded["a\nb"] = {"t\t", "u"};
  c.autostart_off = true;
  for (const Config& config : {Config{}, one_entry_config(), c}) {
    const std::string text = *fh::write_config(config);
    EXPECT_NE(text.back(), '\n');
    auto back = fh::parse_config(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, config);
  }
}

// An entry read in the array form is always written back in the object form.
TEST(WriteConfig, ArrayFormEntryIsWrittenBackAsObject) {
  auto config = fh::parse_config(R"({"uploaded": {"k": ["a", "u"]}})");
  ASSERT_TRUE(config.ok());
  EXPECT_NE(fh::write_config(*config)->find("\"k\": {\n      \"at\": \"a\",\n      \"url\": \"u\"\n    }"),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// The file

std::optional<std::string> read_text(const fs::path& p) {
  // Reads the whole file as bytes. Gives nullopt when it cannot be opened, so a missing file
  // compares unequal to any expected text.
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, std::string_view text) {
  // Creates or truncates the file; a failed write goes unreported.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A fresh XDG_CONFIG_HOME for each test, so config_path() lies in it.
class ConfigFile : public testing::Test {
 protected:
  // root_ is declared before xdg_ and so is built first, which it must be, since xdg_ points
  // XDG_CONFIG_HOME at root_/conf.
  ConfigFile() : root_(make_root()), xdg_("XDG_CONFIG_HOME", (root_ / "conf").string()) {}
  // Removes the whole temporary tree; the error_code overload keeps the destructor from throwing.
  ~ConfigFile() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The folder and file name the tests expect the code under test to use beneath XDG_CONFIG_HOME.
  fs::path folder() const { return root_ / "conf" / "Fernhollow"; }
  fs::path file() const { return folder() / "companion.json"; }

  // Creates the folders first, since write_text does not.
  void put_file(std::string_view text) const {
    fs::create_directories(folder());
    write_text(file(), text);
  }

  // The names in the settings folder.
  std::set<std::string> names() const {
    std::set<std::string> out;
    std::error_code ec;
    // With the error_code overload a missing folder yields no entries, so names() is then empty
    // instead of throwing.
    for (const auto& entry : fs::directory_iterator(folder(), ec)) {
      out.insert(entry.path().filename().string());
    }
    return out;
  }

 private:
  // mkdtemp fills in the XXXXXX in place and creates the directory. On failure the root is an
  // empty path.
  static fs::path make_root() {
    std::string pattern = (fs::temp_directory_path() / "fh-config-XXXXXX").string();
    return ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
  }

  fs::path root_;
  fh::test::ScopedEnv xdg_;
};

// Loading with no file gives the defaults and must not create the settings folder.
TEST_F(ConfigFile, MissingFileGivesTheDefaultAndWritesNothing) {
  EXPECT_EQ(fh::load_config(), Config{});
  EXPECT_FALSE(fs::exists(folder()));
}

// A save creates the missing folders and writes exactly write_config's text, with no other file
// left beside it.
TEST_F(ConfigFile, SaveCreatesTheFoldersAndLoadReadsItBack) {
  const Config config = one_entry_config();
  fh::save_config(config);
  EXPECT_EQ(read_text(file()), fh::write_config(config));
  EXPECT_EQ(fh::load_config(), config);
  EXPECT_EQ(names(), std::set<std::string>{"companion.json"});
}

// One duplicate key rejects the whole file, so its valid wow_dir and entry are not taken either.
TEST_F(ConfigFile, PartlyValidFileIsNotUsedAtAll) {
  put_file(R"({"wow_dir": "/g", "uploaded": {"k": ["a", "u"]}, "api_url": "a", "api_url": "b"})");
  EXPECT_EQ(fh::load_config(), Config{});
}

// A save writes only the known fields, so the unknown "theme" key is gone afterwards.
TEST_F(ConfigFile, ValidFileIsReplacedAndUnknownKeysVanish) {
  put_file(R"({"api_url": "https://x/api", "theme": {"dark": true}})");
  Config config = fh::load_config();
  EXPECT_EQ(config.api_url, "https://x/api");
  config.autostart_off = true;
  fh::save_config(config);
  EXPECT_EQ(read_text(file()), fh::write_config(config));
  EXPECT_EQ(names(), std::set<std::string>{"companion.json"});
}

// An unusable file is loaded as defaults and later renamed aside, not overwritten. The first
// becomes .invalid, and the second gets .invalid-2 because that name is taken. The final load
// reads the good file the last save wrote.
TEST_F(ConfigFile, UnusableFilesAreSetAsideNeverOverwritten) {
  put_file("{\"uploaded\": {\"k\": [\"a\"]}}");
  EXPECT_EQ(fh::load_config(), Config{});
  fh::save_config(Config{});
  put_file("{ broken");
  EXPECT_EQ(fh::load_config(), Config{});
  fh::save_config(one_entry_config());

  EXPECT_EQ(names(), (std::set<std::string>{"companion.json", "companion.json.invalid",
                                            "companion.json.invalid-2"}));
  EXPECT_EQ(read_text(folder() / "companion.json.invalid"), "{\"uploaded\": {\"k\": [\"a\"]}}");
  EXPECT_EQ(read_text(folder() / "companion.json.invalid-2"), "{ broken");
  EXPECT_EQ(fh::load_config(), one_entry_config());
}

// With a wow_dir that is not UTF-8 the save writes nothing, and the broken file is not even set
// aside.
TEST_F(ConfigFile, PathThatIsNotUtf8WritesNothing) {
  put_file("{ broken");
  Config config;
  config.wow_dir = "/g/\xFF";
  fh::save_config(config);
  EXPECT_EQ(read_text(file()), "{ broken");
  EXPECT_EQ(names(), std::set<std::string>{"companion.json"});
}

// Only regular files named companion.json.tmp-, then a non-empty decimal number, a dash and 16
// lowercase hex digits, are removed, whatever they hold. A 'g' among the hex, 15 hex digits, an
// empty number, another suffix or another base name keeps the file, as does a directory with a
// matching name.
TEST_F(ConfigFile, LoadRemovesOnlyTheTemporaryFilesOfInterruptedSaves) {
  put_file(*fh::write_config(one_entry_config()));
  const std::set<std::string> kept = {"companion.json",
                                      "companion.json.tmp-12-0123456789abcdeg",
                                      "companion.json.tmp-12-0123456789abcde",
                                      "companion.json.tmp--0123456789abcdef",
                                      "companion.json.tmp-notes",
                                      "other.json.tmp-12-0123456789abcdef",
                                      "companion.json.invalid"};
  for (const std::string& name : kept) {
    if (name != "companion.json") write_text(folder() / name, "x");
  }
  write_text(folder() / "companion.json.tmp-12-0123456789abcdef", "{ cut");
  write_text(folder() / "companion.json.tmp-4711-fedcba9876543210", "");
  fs::create_directory(folder() / "companion.json.tmp-1-0000000000000000");

  EXPECT_EQ(fh::load_config(), one_entry_config());
  std::set<std::string> expected = kept;
  expected.insert("companion.json.tmp-1-0000000000000000");  // a folder is not ours
  EXPECT_EQ(names(), expected);
}

// A newly created file gets owner read and write only. A save over an existing file keeps the mode
// found on it, here with group read added.
TEST_F(ConfigFile, NewFileIsTheOwnersAloneAnExistingOneKeepsItsMode) {
  const auto mode = [&] { return fs::status(file()).permissions(); };
  fh::save_config(Config{});
  EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fh::save_config(one_entry_config());
  EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(read_text(file()), fh::write_config(one_entry_config()));
}

// The settings path is a dangling relative link. Saves write through to its target and leave the
// link in place. By the end the stray temporary beside the target is gone, and no temporary is
// left beside the link.
TEST_F(ConfigFile, SymbolicLinkStaysALinkAndItsTargetIsWritten) {
  const fs::path elsewhere = folder().parent_path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(folder());
  fs::create_symlink("../elsewhere/settings.json", file());  // not there yet
  write_text(elsewhere / "settings.json.tmp-7-00000000000000ff", "");

  EXPECT_EQ(fh::load_config(), Config{});
  fh::save_config(Config{});
  ASSERT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(read_text(elsewhere / "settings.json"), fh::write_config(Config{}));

  fh::save_config(one_entry_config());
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(fh::load_config(), one_entry_config());
  EXPECT_EQ(names(), std::set<std::string>{"companion.json"});
  std::set<std::string> beside_target;
  for (const auto& entry : fs::directory_iterator(elsewhere)) beside_target.insert(entry.path().filename().string());
  EXPECT_EQ(beside_target, std::set<std::string>{"settings.json"});
}

// The status gives the path, the OS message and the error number: the folder is a plain file, so
// the file beneath it fails with ENOTDIR. The UTF-8 check has its own message, and once the plain
// file is removed the save succeeds.
TEST_F(ConfigFile, FailedSaveSaysWhy) {
  fs::create_directories(folder().parent_path());
  write_text(folder(), "a file where the settings folder should be");
  const base::Status saved = fh::save_config_checked(one_entry_config());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), file().string() + ": Not a directory (os error 20)");

  fs::remove(folder());
  Config config;
  config.wow_dir = "/g/\xFF";
  EXPECT_EQ(fh::save_config_checked(config).error(), "the game folder's path is not valid UTF-8");
  EXPECT_TRUE(fh::save_config_checked(one_entry_config()).ok());
}

// The final rename fails because a directory stands at the file's path. The directory is left
// alone and no temporary remains beside it.
TEST_F(ConfigFile, FailedRenameLeavesNoTemporaryFile) {
  fs::create_directories(file());  // a folder where the file should be
  fh::save_config(one_entry_config());
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(names(), std::set<std::string>{"companion.json"});
}

// A write cut off after a few bytes (the file-size limit stands in for a
// full disk) leaves the old file, valid or not, exactly as it was.
TEST_F(ConfigFile, CutOffWriteLeavesTheOldFileAsItWas) {
  // Both a valid old file and an invalid one must come through a failed save untouched.
  for (const std::string& old : {*fh::write_config(Config{}), std::string("{ broken")}) {
    put_file(old);
    rlimit saved{};
    // Kept so the limit can be restored right after the save.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // The new text is far longer than 16 bytes, so writing it fails part way.
    small.rlim_cur = 16;
    // Ignoring SIGXFSZ makes the oversized write fail with an error instead of ending the test
    // process.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    fh::save_config(one_entry_config());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    // The old file is neither replaced nor set aside, and the cut-off temporary is removed.
    EXPECT_EQ(read_text(file()), old);
    EXPECT_EQ(names(), std::set<std::string>{"companion.json"});
  }
}

}  // namespace
