#include <gtest/gtest.h>

#include <string_view>

#include "test_options.hpp"

namespace gtk_tests {

std::string& screenshot_path() {
  static std::string path;
  return path;
}

}  // namespace gtk_tests

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  constexpr std::string_view kScreenshot = "--screenshot=";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with(kScreenshot)) gtk_tests::screenshot_path() = arg.substr(kScreenshot.size());
  }
  // GTK, WebKit and the bus run threads of their own: a death test must start
  // a fresh process rather than fork this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
