/*
 * Checks the start-up helpers: finding the autostart flag among the arguments and listing the game
 * folder candidates under the Wine prefix. It also covers building the shell context on a separate
 * thread, and detecting and saving the game folder from those candidates. The DetectWowDir fixture
 * points both the config home and WINEPREFIX into one temporary folder, so created folders and
 * saved settings stay inside it.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "support/scoped_env.hpp"
#include "main/startup.hpp"
#include "support/temp_folder.hpp"

namespace fh {
namespace {

TEST(Startup, AutostartFlagIsOneWholeArgument) {
  struct Case { std::vector<std::string> args; bool flag; };
  // The flag counts only as a whole, exact argument at any position, argv[0] included. A change of
  // case, an attached value, another prefix or a leading space do not count.
  const Case cases[] = {
      {{"/usr/bin/fernhollow-companion"}, false},
      {{"prog", "--autostart"}, true},
      {{"prog", "-x", "y", "--autostart", "z"}, true},
      {{"--autostart"}, true},
      {{"prog", "--Autostart"}, false},
      {{"prog", "--autostart=1"}, false},
      {{"prog", "/autostart"}, false},
      {{"prog", " --autostart"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(started_by_autostart(c.args), c.flag) << c.args.back();
}

TEST(Startup, CandidatesKeepTheirOrder) {
  test::ScopedEnv prefix("WINEPREFIX", "/w");
  auto candidates = wow_dir_candidates();
  // 21 is four drives c to f times five endings, plus one last path outside the prefix. So index 5
  // is drive d's first ending and index 19 is drive f's last.
  ASSERT_EQ(candidates.size(), 21u);
  EXPECT_EQ(candidates[0], "/w/dosdevices/c:/Program Files (x86)/World of Warcraft");
  EXPECT_EQ(candidates[1], "/w/dosdevices/c:/Program Files/World of Warcraft");
  EXPECT_EQ(candidates[4], "/w/dosdevices/c:/Battle.net/World of Warcraft");
  EXPECT_EQ(candidates[5], "/w/dosdevices/d:/Program Files (x86)/World of Warcraft");
  EXPECT_EQ(candidates[19], "/w/dosdevices/f:/Battle.net/World of Warcraft");
  EXPECT_EQ(candidates[20], "/Applications/World of Warcraft");

  // Without WINEPREFIX, the prefix falls back to $HOME/.wine.
  test::ScopedEnv no_prefix("WINEPREFIX", std::nullopt);
  test::ScopedEnv home("HOME", "/home/ann");
  EXPECT_EQ(wow_dir_candidates()[2], "/home/ann/.wine/dosdevices/c:/World of Warcraft");
}

TEST(Startup, ContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  const pthread_t caller = pthread_self();
  std::size_t stack = 0;
  bool other_thread = false;
  shell::Context context = build_context_on_thread([&] {
    other_thread = !pthread_equal(pthread_self(), caller);
    pthread_attr_t attr;
    // pthread_getattr_np is a GNU extension that reads the running thread's attributes, including
    // its stack size.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    shell::Context built;
    built.manifest.product_name = "built on its thread";
    return built;
  });
  EXPECT_TRUE(other_thread);
  // 8 × 1024 × 1024 = 8388608 bytes.
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_EQ(context.manifest.product_name, "built on its thread");
}

TEST(StartupDeathTest, AFailedContextBuildStopsWithExitCode101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An exception thrown by the builder ends the process with code 101 and this one-line message.
  EXPECT_EXIT(build_context_on_thread([]() -> shell::Context { throw std::runtime_error("no context"); }),
              ::testing::ExitedWithCode(101),
              "^the generated application context failed while it was being created\n$");
}

class DetectWowDir : public ::testing::Test {
 protected:
  test::TempFolder folder;
  test::ScopedEnv config_home{"XDG_CONFIG_HOME", (folder.path() / "config").string()};
  test::ScopedEnv prefix{"WINEPREFIX", (folder.path() / "wine").string()};
  std::filesystem::path config_file = folder.path() / "config" / "Fernhollow" / "companion.json";
};

TEST_F(DetectWowDir, FirstExistingFolderWinsAndIsSaved) {
  auto candidates = wow_dir_candidates();
  std::filesystem::create_directories(candidates[1]);   // C, ending 2
  std::filesystem::create_directories(candidates[5]);   // D, ending 1
  // Candidate 0 is a file, so it is skipped. Candidate 1 is the first real folder and wins over
  // candidate 5, and the saved file equals the whole Config.
  test::put_file(candidates[0], "a file, not a folder");
  Config config;
  EXPECT_TRUE(detect_wow_dir(config, candidates));
  EXPECT_EQ(config.wow_dir, candidates[1]);
  auto saved = parse_config(test::file_bytes(config_file));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(*saved, config);
}

TEST_F(DetectWowDir, CandidateWhosePathIsNotUtf8IsSkipped) {
  // The first candidate's name holds byte 0xFF, which is not valid UTF-8, so detection passes over
  // it to the second.
  const std::vector<std::filesystem::path> candidates = {folder.path() / "wow-\xFF", folder.path() / "wow"};
  std::filesystem::create_directories(candidates[0]);
  std::filesystem::create_directories(candidates[1]);
  Config config;
  EXPECT_TRUE(detect_wow_dir(config, candidates));
  EXPECT_EQ(config.wow_dir, candidates[1]);
  auto saved = parse_config(test::file_bytes(config_file));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->wow_dir, candidates[1]);
}

TEST_F(DetectWowDir, NothingFoundOrAlreadySetWritesNothing) {
  auto candidates = wow_dir_candidates();
  Config config;
  EXPECT_FALSE(detect_wow_dir(config, candidates));
  EXPECT_FALSE(config.wow_dir);

  // A wow_dir that is already set is kept even though candidate 0 now exists, and nothing is
  // saved.
  std::filesystem::create_directories(candidates[0]);
  config.wow_dir = folder.path() / "gone";
  EXPECT_FALSE(detect_wow_dir(config, candidates));
  EXPECT_EQ(config.wow_dir, folder.path() / "gone");
  EXPECT_FALSE(std::filesystem::exists(config_file));
}

}  // namespace
}  // namespace fh
