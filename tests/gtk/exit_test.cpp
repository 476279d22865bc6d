// How an app of the desktop back end ends: with the code given to exit from
// any thread, or with 1 and the setup-failure message. Each case runs the
// real event loop in a fresh process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "manifest/app_context.hpp"
#include "manifest/embedded_page.hpp"
#include "shell/shell.hpp"

namespace {

[[noreturn]] void run_app(shell::SetupHandler setup) {
  shell::Builder builder;
  builder.setup(std::move(setup));
  base::Result<shell::App> app = std::move(builder).build(fh::build_app_context(fh::embedded_assets()));
  if (!app) std::_Exit(99);
  app->run();
}

TEST(DesktopExit, ExitFromAWorkerThreadEndsTheProgramWithItsCode) {
  EXPECT_EXIT(run_app([](const shell::AppHandle& app) {
                std::thread([app] { app.exit(7); }).detach();
                return base::Status();
              }),
              testing::ExitedWithCode(7), "");
}

TEST(DesktopExit, AFailedSetupStopsTheProgram) {
  EXPECT_EXIT(run_app([](const shell::AppHandle&) { return base::Status(base::error("window icon")); }),
              testing::ExitedWithCode(1), "failed to setup app: window icon");
}

}  // namespace
