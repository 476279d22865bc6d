/*
 * Gathers what start-up needs. It lists the places to look for the game folder: five folder
 * endings under each of the drives c to f of the WINEPREFIX folder, then one fixed absolute path.
 * It stores and saves the first existing folder, builds the shell Context on a thread with its own
 * 8 MiB stack, and spots the autostart flag in the arguments.
 */
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "base/process_end.hpp"
#include "main/discovery.hpp"
#include "main/startup.hpp"

namespace fh {
namespace {

// 8 * 1024 * 1024 bytes, the 8MiB that the failure message in build_context_on_thread names.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Shared between build_context_on_thread and the thread without a lock: the thread writes
// `context`, and the caller reads it only after pthread_join.
struct ContextJob {
  std::function<shell::Context()> build;
  std::optional<shell::Context> context;
};

// A build that throws leaves no Context, which the waiting thread reports;
// an exception must not leave this thread, that would abort the program.
void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = job->build();
  } catch (...) {
  }
  return nullptr;
}

std::filesystem::path wine_prefix() {
  // An empty WINEPREFIX counts as unset, as an empty HOME does; the last fallback, ".wine", is
  // relative to the current directory.
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix) return prefix;
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".wine";
  return ".wine";
}

}  // namespace

std::vector<std::filesystem::path> wow_dir_candidates() {
  // The list's order is the search order: all five endings for drive c, then d, e and f, so 4 × 5
  // = 20 paths, then the absolute path last, 21 in all.
  static constexpr const char* kEndings[] = {
      "Program Files (x86)/World of Warcraft", "Program Files/World of Warcraft", "World of Warcraft",
      "Games/World of Warcraft", "Battle.net/World of Warcraft"};
  std::vector<std::filesystem::path> candidates;
  const std::filesystem::path drives = wine_prefix() / "dosdevices";
  for (char drive : {'c', 'd', 'e', 'f'}) {
    for (const char* ending : kEndings) candidates.push_back(drives / (std::string(1, drive) + ":") / ending);
  }
  candidates.emplace_back("/Applications/World of Warcraft");
  return candidates;
}

bool detect_wow_dir(Config& config, const std::vector<std::filesystem::path>& candidates, const WriteHold& hold) {
  // A folder that is already set is never replaced; false means nothing was stored or saved.
  if (config.wow_dir) return false;
  for (const auto& candidate : candidates) {
    // A path the settings file cannot hold is never stored.
    if (storable_path(candidate) && is_folder(candidate)) {
      config.wow_dir = candidate;
      // The hold is taken just before the save and lasts until the return; the first candidate
      // that qualifies wins, and later ones are not looked at.
      const auto held = hold();
      save_config(config);
      return true;
    }
  }
  return false;
}

shell::Context build_context_on_thread(std::function<shell::Context()> build) {
  ContextJob job{std::move(build), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  // `job` lives in this frame, and the thread is joined before the frame ends, so the pointer
  // stays valid for the thread's whole run.
  int err = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(err), err);
    base::end_process(101);
  }
  pthread_join(thread, nullptr);
  // An empty optional can only mean that `build` threw, because context_thread_main swallows the
  // exception.
  if (!job.context) {
    std::fprintf(stderr, "the generated application context failed while it was being created\n");
    base::end_process(101);
  }
  return std::move(*job.context);
}

bool started_by_autostart(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    // Only the exact argument counts, so "--autostart=1" is not a match.
    if (arg == "--autostart") return true;
  }
  return false;
}

}  // namespace fh
