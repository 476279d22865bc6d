// How an app of the desktop back end ends: with the code given to exit from
// any thread, also while the folder picker is open, or with 1 and the
// setup-failure message. Each case runs the real event loop in a fresh
// process.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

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

bool picker_is_open() {
  bool open = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) open = true;
  }
  g_list_free(toplevels);
  return open;
}

// Once the picker shows, the app is asked to end, as "Quit" in the tray does;
// a picker still open after that would keep the program running.
gboolean exit_once_the_picker_shows(gpointer data) {
  if (!picker_is_open()) return G_SOURCE_CONTINUE;
  static_cast<shell::AppHandle*>(data)->exit(0);
  if (picker_is_open()) std::_Exit(3);
  return G_SOURCE_REMOVE;
}

TEST(DesktopExit, ExitWhileTheFolderPickerIsOpenClosesItAndEnds) {
  EXPECT_EXIT(run_app([](const shell::AppHandle& app) {
                g_timeout_add(50, &exit_once_the_picker_shows, new shell::AppHandle(app));
                std::thread([app] {
                  // The program ends before the picker answers.
                  (void)app.services().pick_folder("Pick a test folder");
                }).detach();
                return base::Status();
              }),
              testing::ExitedWithCode(0), "");
}

TEST(DesktopExit, AFailedSetupStopsTheProgram) {
  EXPECT_EXIT(run_app([](const shell::AppHandle&) { return base::Status(base::error("window icon")); }),
              testing::ExitedWithCode(1), "failed to setup app: window icon");
}

}  // namespace
