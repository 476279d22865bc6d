#include "main/discovery.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using fh::test::put_file;
using fh::test::TempFolder;

const fs::path kTail = fs::path("SavedVariables") / "Fernhollow.lua";

// Lays out the addon file of `account` under the game root `root`.
void addon_file(const fs::path& root, const std::string& account) {
  put_file(root / "WTF" / "Account" / account / kTail, "FernhollowDB = {}\n");
}

class Discovery : public testing::Test {
 protected:
  // The found files, each as its path below the game folder.
  std::vector<std::string> found() const { return found_in(game()); }
  std::vector<std::string> found_in(const fs::path& folder) const {
    std::vector<std::string> out;
    for (const fs::path& p : fh::find_saved_variables(folder)) {
      out.push_back(p.lexically_relative(game()).generic_string());
    }
    return out;
  }
  fs::path game() const { return tmp_.path() / "World of Warcraft"; }

  TempFolder tmp_;
};

std::string at(const std::string& root_then_account) {
  return root_then_account + "/SavedVariables/Fernhollow.lua";
}

TEST_F(Discovery, ChildRootsSortAroundTheOwnWtfByTheirNamesBytes) {
  addon_file(game(), "A");
  for (const std::string child : {"alpha", "_ptr", "Zeta", "Beta", "9x"}) {
    addon_file(game() / child, "B");
  }
  EXPECT_EQ(found(), (std::vector<std::string>{
                         at("9x/WTF/Account/B"),
                         at("Beta/WTF/Account/B"),
                         at("WTF/Account/A"),
                         at("Zeta/WTF/Account/B"),
                         at("_ptr/WTF/Account/B"),
                         at("alpha/WTF/Account/B"),
                     }));
}

TEST_F(Discovery, AccountNamesSortComponentWiseNotAsText) {
  // As text "ABC/" sorts after "ABC-2" and "ABC 2" ('/' is above '-' and
  // ' '); as a component "ABC" comes before every longer name it begins.
  for (const std::string account : {"ABC2", "abc", "ABC-2", "\xC3\x89mile", "ABC", "ABC 2", "Zed"}) {
    addon_file(game(), account);
  }
  EXPECT_EQ(found(), (std::vector<std::string>{
                         at("WTF/Account/ABC"),
                         at("WTF/Account/ABC 2"),
                         at("WTF/Account/ABC-2"),
                         at("WTF/Account/ABC2"),
                         at("WTF/Account/Zed"),
                         at("WTF/Account/abc"),
                         at("WTF/Account/\xC3\x89mile"),
                     }));
}

TEST_F(Discovery, OnlyRealCandidatesCount) {
  addon_file(game(), "Good");
  // a child without WTF, even one that holds the rest of the layout
  put_file(game() / "NoWtf" / "Account" / "A" / kTail, "");
  put_file(game() / "NoWtf" / "Interface" / "x", "");
  // a child that is a file, and a child whose WTF is a file
  put_file(game() / "Launcher.exe", "");
  put_file(game() / "Broken" / "WTF", "");
  // account entries: a file, a folder without SavedVariables, a
  // Fernhollow.lua that is a folder, a link to nothing
  put_file(game() / "WTF" / "Account" / "notes.txt", "");
  fs::create_directories(game() / "WTF" / "Account" / "Empty");
  fs::create_directories(game() / "WTF" / "Account" / "Folder" / kTail);
  fs::create_directories(game() / "WTF" / "Account" / "Dangling" / "SavedVariables");
  fs::create_symlink(tmp_.path() / "nowhere.lua",
                     game() / "WTF" / "Account" / "Dangling" / kTail);
  // a root without Account
  fs::create_directories(game() / "Classic" / "WTF");

  EXPECT_EQ(found(), (std::vector<std::string>{at("WTF/Account/Good")}));
}

TEST_F(Discovery, GameFolderWithoutItsOwnWtfUsesTheChildRoots) {
  addon_file(game() / "_retail_", "A");
  addon_file(game() / "_classic_", "A");
  fs::create_directories(game() / "Data");
  EXPECT_EQ(found(), (std::vector<std::string>{at("_classic_/WTF/Account/A"),
                                               at("_retail_/WTF/Account/A")}));
}

TEST_F(Discovery, NothingToFindGivesAnEmptyList) {
  EXPECT_TRUE(found().empty());  // the game folder does not exist
  fs::create_directories(game() / "WTF");
  fs::create_directories(game() / "Child" / "WTF");
  EXPECT_TRUE(found().empty());  // no root has an Account folder
  put_file(tmp_.path() / "file", "");
  EXPECT_TRUE(found_in(tmp_.path() / "file").empty());
}

TEST_F(Discovery, LinksAreFollowedAndPathsComparedByComponents) {
  addon_file(tmp_.path() / "elsewhere", "A");
  fs::create_directories(game());
  fs::create_directory_symlink(tmp_.path() / "elsewhere", game() / "Linked");
  fs::create_directory_symlink(tmp_.path() / "elsewhere", game() / "Also");
  // a linked account folder and a linked file
  addon_file(tmp_.path() / "store", "B");
  fs::create_directories(game() / "WTF" / "Account");
  fs::create_directory_symlink(tmp_.path() / "store" / "WTF" / "Account" / "B",
                               game() / "WTF" / "Account" / "B");
  fs::create_directories(game() / "WTF" / "Account" / "C" / "SavedVariables");
  fs::create_symlink(tmp_.path() / "store" / "WTF" / "Account" / "B" / kTail,
                     game() / "WTF" / "Account" / "C" / kTail);

  // The same file reached through two links is two paths.
  EXPECT_EQ(found(), (std::vector<std::string>{at("Also/WTF/Account/A"),
                                               at("Linked/WTF/Account/A"),
                                               at("WTF/Account/B"), at("WTF/Account/C")}));
}

TEST_F(Discovery, PathsKeepTheGameFoldersSpellingWithOneSeparator) {
  addon_file(game(), "A");
  const std::vector<fs::path> files = fh::find_saved_variables(game().string() + "/");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].string(), game().string() + "/WTF/Account/A/SavedVariables/Fernhollow.lua");
}

TEST(GameRootOf, IsTheFifthAncestor) {
  struct Case {
    std::string file;
    std::optional<std::string> root;
  };
  const Case cases[] = {
      {"/games/wow/WTF/Account/A/SavedVariables/Fernhollow.lua", "/games/wow"},
      {"/games/wow/_retail_/WTF/Account/A/SavedVariables/Fernhollow.lua", "/games/wow/_retail_"},
      {"/WTF/Account/A/SavedVariables/Fernhollow.lua", "/"},
      {"wow/WTF/Account/A/SavedVariables/Fernhollow.lua", "wow"},
      {"WTF/Account/A/SavedVariables/Fernhollow.lua", ""},
      {"/Account/A/SavedVariables/Fernhollow.lua", std::nullopt},
      {"A/SavedVariables/Fernhollow.lua", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<fs::path> root = fh::game_root_of(c.file);
    ASSERT_EQ(root.has_value(), c.root.has_value()) << c.file;
    if (root) {
      EXPECT_EQ(root->string(), *c.root) << c.file;
    }
  }
}

}  // namespace
