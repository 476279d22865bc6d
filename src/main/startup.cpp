#include "main/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "main/app_setup.hpp"
#include "main/autostart.hpp"
#include "main/commands.hpp"
#include "main/state.hpp"
#include "manifest/app_context.hpp"
#include "manifest/embedded_page.hpp"
#include "shell/shell.hpp"

namespace fh {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  shell::Assets assets;
  std::optional<shell::Context> context;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  job->context = app_context_thread(std::move(job->assets));
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack while this
// thread waits for it.
shell::Context build_context_on_thread(shell::Assets assets) {
  ContextJob job{std::move(assets), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(err), err);
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated application context failed while it was being created\n");
    std::exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

void run_companion(int argc, char** argv) {
  Config config = load_config();
  detect_wow_dir(config, wow_dir_candidates());
  const bool autostarted = started_by_autostart(std::vector<std::string>(argv, argv + argc));

  shell::Builder builder;
  builder.autostart(std::make_shared<XdgAutostart>(std::vector<std::string>{"--autostart"}))
      .manage(std::make_shared<State>(std::move(config)))
      .invoke_handler(dispatch_command)
      .setup([autostarted](const shell::AppHandle& app) { return setup_app(autostarted, app); })
      .on_window_event(on_window_event);

  shell::Context context = build_context_on_thread(embedded_assets());

  base::Result<shell::App> app = std::move(builder).build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "error while running the companion: %s\n", app.error().c_str());
    std::exit(101);
  }
  app->run();
}

}  // namespace fh
