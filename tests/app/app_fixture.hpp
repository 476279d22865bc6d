// An app on the headless shell with the program's handlers and a State of
// the test's choosing, its settings in a temporary config folder.
#pragma once

#include <memory>
#include <optional>

#include "main/app_setup.hpp"
#include "main/commands.hpp"
#include "main/config.hpp"
#include "main/state.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "shell/headless/headless.hpp"
#include "shell/shell.hpp"

namespace fh::test {

inline shell::Context test_context() {
  shell::Context context;
  shell::WindowConfig main;
  main.label = "main";
  main.visible = false;
  context.manifest.windows.push_back(main);
  context.default_window_icon = shell::IconImage{std::vector<std::uint8_t>(32 * 32 * 4, 0xff), 32, 32};
  return context;
}

class AppFixture {
 public:
  explicit AppFixture(Config config = {}, bool autostarted = false)
      : env_("XDG_CONFIG_HOME", folder_.path().string()) {
    state_ = std::make_shared<State>(std::move(config));
    // The background scanner must not run a second pass during a test.
    state_->sleep_for = [](std::chrono::seconds) { std::this_thread::sleep_for(std::chrono::hours(24)); };
    shell::Builder builder;
    builder.manage(state_)
        .invoke_handler(dispatch_command)
        .setup([autostarted](const shell::AppHandle& a) { return setup_app(autostarted, a); })
        .on_window_event(on_window_event)
        .on_quit_request(quit_companion);
    auto built = std::move(builder).build(test_context());
    app_.emplace(std::move(*built));
  }

  shell::AppHandle handle() { return app_->handle(); }
  shell::headless::Controls& ui() { return shell::headless::controls(handle()); }
  State& state() { return *state_; }
  const std::filesystem::path& folder() const { return folder_.path(); }
  std::filesystem::path config_file() const { return folder_.path() / "Fernhollow" / "companion.json"; }

 private:
  TempFolder folder_;
  ScopedEnv env_;
  std::shared_ptr<State> state_;
  std::optional<shell::App> app_;
};

}  // namespace fh::test
