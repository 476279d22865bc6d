#include "main/startup.hpp"

#include <cstdio>
#include <memory>
#include <utility>

#include "base/process_end.hpp"
#include "main/app_setup.hpp"
#include "main/autostart.hpp"
#include "main/commands.hpp"
#include "main/site.hpp"
#include "main/state.hpp"
#include "manifest/app_context.hpp"
#include "manifest/embedded_page.hpp"
#include "shell/gtk/gtk.instance.hpp"
#include "shell/gtk/gtk.quit_signals.hpp"
#include "shell/shell.hpp"

namespace fh {

void run_companion(int argc, char** argv) {
  // Before any thread of the program starts: libcurl's global set-up (and
  // the TLS library's under it) is not safe beside other threads. A failure
  // shows in every pass as the client's error.
  (void)init_site_library();
  // From here on a quit signal, one held since the start too, ends the
  // start at once, and once the event loop watches it, it is the quit.
  shell::gtk::EarlyQuitSignals early_quit;
  const bool autostarted = started_by_autostart(std::vector<std::string>(argv, argv + argc));
  // One copy per user session, settled before anything is read or written:
  // a later start shows the running copy's window (unless the session
  // started it) and ends.
  const shell::gtk::Instance instance = shell::gtk::Instance::claim(app_identifier(), !autostarted);
  if (instance.handed_over()) base::end_process(0);

  // A quit signal lets a write of the settings finish, and ends the start
  // before one begins.
  const WriteHold hold = [&early_quit] { return early_quit.hold(); };
  Config config = load_config(hold);
  detect_wow_dir(config, wow_dir_candidates(), hold);

  shell::Builder builder;
  builder.autostart(std::make_shared<XdgAutostart>(std::vector<std::string>{"--autostart"}))
      .manage(std::make_shared<State>(std::move(config)))
      .invoke_handler(dispatch_command)
      .setup([autostarted, instance](const shell::AppHandle& app) {
        base::Status made = setup_app(autostarted, app);
        if (made) instance.on_show([app] { show_main_window(app); });
        return made;
      })
      .on_window_event(on_window_event)
      .on_quit_request(quit_companion);

  shell::Context context = build_context_on_thread(
      [assets = embedded_assets()]() mutable { return app_context_thread(std::move(assets)); });

  base::Result<shell::App> app = std::move(builder).build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "error while running the companion: %s\n", app.error().c_str());
    base::end_process(101);
  }
  // The runtime watches the signals now; one that came before is the same
  // quit, and the event loop does not start.
  if (early_quit.stop()) quit_companion(app->handle());
  app->run();
}

}  // namespace fh

// What the program file runs once it has loaded this library.
extern "C" [[noreturn]] void fernhollow_companion_run(int argc, char** argv) {
  fh::run_companion(argc, argv);
}
