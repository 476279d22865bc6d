// The desktop back end with the program's real context and page, under Xvfb:
// the window, the page on its own origin, page calls and their replies from
// other threads (also late ones, and across a reload), events, refusals,
// navigation, close requests, the folder picker and a screenshot. One app
// for the suite, driven by hand on this thread (the GTK thread); every test
// sets up the window state it needs.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "manifest/app_context.hpp"
#include "manifest/embedded_page.hpp"
#include "shell/gtk/gtk.loop.hpp"
#include "shell/gtk/gtk.testing.hpp"
#include "shell/shell.hpp"
#include "test_options.hpp"
#include "x11_close.hpp"

namespace {

using namespace std::chrono_literals;
namespace hooks = shell::gtk::testing;

constexpr const char* kStatus =
    R"({"wow_dir":null,"api_url":"https://example.invalid/api","files":[],"characters":[],)"
    R"("last_scan":null,"uploaded_total":0,"error":null})";

class FakeAutostart final : public shell::Autostart {
 public:
  base::Result<bool> is_enabled() override { return false; }
  base::Status enable() override { return {}; }
  base::Status disable() override { return {}; }
};

// What the program side of the app saw.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> commands;  // "<window>:<command>"
  std::vector<std::pair<std::string, shell::WindowEvent::Kind>> window_events;
  std::vector<std::string> program_events;  // payloads of "status"
  int setup_runs = 0;
  bool setup_on_gtk_thread = false;
  std::optional<std::thread::id> replied_from;
  std::vector<std::thread> workers;
  std::map<std::string, shell::Reply> held;  // the calls of "hold", by key

  template <class T>
  T read(T Seen::*member) {
    std::lock_guard lock(mutex);
    return this->*member;
  }
  bool saw_command(const std::string& entry) {
    std::lock_guard lock(mutex);
    return std::find(commands.begin(), commands.end(), entry) != commands.end();
  }
  bool holds(const std::string& key) {
    std::lock_guard lock(mutex);
    return held.contains(key);
  }
  std::optional<shell::Reply> take_held(const std::string& key) {
    std::lock_guard lock(mutex);
    auto node = held.extract(key);
    return node.empty() ? std::nullopt : std::optional<shell::Reply>(node.mapped());
  }
};

std::string json_text(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

// The text of the page's `window.settled` for the notes [key, value JSON].
std::string settled_text(const std::vector<std::pair<std::string, std::string>>& notes) {
  std::string text = "[";
  for (const auto& [key, value] : notes) {
    if (text.size() > 1) text += ',';
    text += "[" + json_text(key) + "," + value + "]";
  }
  return text + "]";
}

// The text argument `name`; nullopt once the call is rejected with its
// argument error.
std::optional<std::string> text_arg(const shell::Call& call, std::string_view name, const shell::Reply& reply) {
  base::Result<std::string> text = shell::required_string_arg(call, name);
  if (!text) {
    reply.reject(text.error());
    return std::nullopt;
  }
  return *text;
}

bool handle_command(Seen& seen, const shell::Call& call, const shell::AppHandle& app, shell::Reply reply) {
  {
    std::lock_guard lock(seen.mutex);
    seen.commands.push_back(call.window + ":" + call.command);
  }
  if (call.command == "get_status") {
    reply.resolve(kStatus);
    return true;
  }
  if (call.command == "echo_later") {
    std::optional<std::string> text = text_arg(call, "text", reply);
    if (!text) return true;
    // The reply comes from a worker thread after the handler has returned,
    // as it does after a scan pass.
    std::lock_guard lock(seen.mutex);
    seen.workers.emplace_back([&seen, reply, text = *text] {
      std::this_thread::sleep_for(50ms);
      {
        std::lock_guard lock(seen.mutex);
        seen.replied_from = std::this_thread::get_id();
      }
      reply.resolve(R"({"echo":)" + json_text(text) + "}");
      reply.resolve(R"({"echo":"second answer"})");  // ignored: the first wins
    });
    return true;
  }
  if (call.command == "drop") return true;  // never answers; the reply is dropped
  if (call.command == "hold") {
    // Kept for the test to answer, as late as it likes.
    std::optional<std::string> key = text_arg(call, "key", reply);
    if (!key) return true;
    std::lock_guard lock(seen.mutex);
    seen.held.insert_or_assign(*key, reply);
    return true;
  }
  if (call.command == "whoami") {
    reply.resolve(R"({"window":)" + json_text(call.window) + "}");
    return true;
  }
  if (call.command == "pick") {
    std::optional<std::filesystem::path> folder = app.services().pick_folder("Pick a test folder");
    reply.resolve(folder ? json_text(folder->string()) : "null");
    return true;
  }
  return false;
}

class Desktop : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    seen_ = new Seen;
    autostart_ = std::make_shared<FakeAutostart>();

    shell::Context context = fh::build_app_context(fh::embedded_assets());
    shell::WindowConfig spare;
    spare.label = "spare";
    spare.url = "index.html";
    spare.title = "Spare";
    spare.width = 320;
    spare.height = 240;
    shell::WindowConfig later;
    later.label = "later";
    later.create = false;
    context.manifest.windows.push_back(spare);
    context.manifest.windows.push_back(later);

    shell::Builder builder;
    builder.autostart(autostart_)
        .manage(std::make_shared<int>(42))
        .invoke_handler([](const shell::Call& call, const shell::AppHandle& app, shell::Reply reply) {
          return handle_command(*seen_, call, app, std::move(reply));
        })
        .setup([](const shell::AppHandle& app) -> base::Status {
          {
            std::lock_guard lock(seen_->mutex);
            ++seen_->setup_runs;
            seen_->setup_on_gtk_thread = shell::gtk::on_loop_thread();
          }
          app.listen("status", [](const std::string& payload) {
            std::lock_guard lock(seen_->mutex);
            seen_->program_events.push_back(payload);
          });
          return {};
        })
        .on_window_event([](const shell::Window& window, shell::WindowEvent& event) {
          {
            std::lock_guard lock(seen_->mutex);
            seen_->window_events.emplace_back(window.label(), event.kind());
          }
          if (event.kind() == shell::WindowEvent::Kind::CloseRequested && window.label() == "main") {
            event.prevent_close();
            (void)window.hide();
          }
        });
    base::Result<shell::App> app = std::move(builder).build(std::move(context));
    ASSERT_TRUE(app.ok()) << app.error();
    app_ = new shell::App(std::move(*app));
    handle_ = new shell::AppHandle(app_->handle());

    // Both pages have loaded when each asked for its status.
    ASSERT_TRUE(hooks::run_until(
        [] { return seen_->saw_command("main:get_status") && seen_->saw_command("spare:get_status"); }, 20s));
  }

  static void TearDownTestSuite() {
    for (std::thread& t : seen_->workers) t.join();
    // The app itself lives on: GTK and WebKit are not torn down in-process.
  }

  static const shell::AppHandle& app() { return *handle_; }
  static Seen& seen() { return *seen_; }

  // The JSON result of `body` in the page of `label`, or "error: <text>".
  static std::string page(std::string_view body, std::string_view label = "main") {
    base::Result<std::string> result = hooks::run_page_script(app(), label, body);
    return result ? *result : "error: " + result.error();
  }

  // The refusal text of a call from the page, or "resolved: <json>".
  static std::string refusal(std::string_view call_expression, std::string_view label = "main") {
    std::string body = "try { return 'resolved: ' + JSON.stringify(await " + std::string(call_expression) +
                       "); } catch (e) { return String(e); }";
    base::Result<std::string> result = hooks::run_page_script(app(), label, body);
    if (!result) return "script failed: " + result.error();
    base::Result<json::Value> text = json::parse(*result);
    return text && text->as_string() ? *text->as_string() : *result;
  }

  static bool wait_page(std::string_view expression, std::string_view expected_json,
                        std::string_view label = "main") {
    const std::string body = "return " + std::string(expression) + ";";
    return hooks::run_until([&] { return page(body, label) == expected_json; }, 10s);
  }

  // Starts `invoke(<invoke_args>)` in the page of `label`, which notes how the
  // call settles in `window.settled`: [key, value] or [key, "error: <text>"].
  static void start_call(std::string_view key, std::string_view invoke_args, std::string_view label = "main") {
    const std::string k = json_text(key);
    ASSERT_EQ(page("const s = window.settled || (window.settled = []);"
                   "window.__SHELL__.core.invoke(" + std::string(invoke_args) + ").then(v => s.push([" + k +
                       ", v]), e => s.push([" + k + ", 'error: ' + e])); return true;",
                   label),
              "true");
  }

  // Starts the call "hold" under `key` and waits until the program holds it.
  static void hold_call(const std::string& key, std::string_view label = "main") {
    start_call(key, "'hold', {key: " + json_text(key) + "}", label);
    ASSERT_TRUE(hooks::run_until([&] { return seen().holds(key); }, 5s)) << key;
  }

  // Answers the held call `key` from a worker thread, as a scan pass does.
  static void answer_held(const std::string& key, bool ok, std::string body) {
    std::optional<shell::Reply> reply = seen().take_held(key);
    ASSERT_TRUE(reply.has_value()) << key;
    std::thread([&] { ok ? reply->resolve(std::move(body)) : reply->reject(std::move(body)); }).join();
  }

  // The page's notes as it wrote them (the transfer of a script's result
  // does not keep the order of an object's members).
  static std::string settled(std::string_view label = "main") {
    base::Result<json::Value> text = json::parse(page("return JSON.stringify(window.settled || []);", label));
    return text && text->as_string() ? *text->as_string() : "not a text";
  }

  static GtkWindow* native(std::string_view label) { return hooks::native_gtk_window(app(), label); }

  static bool allocated(std::string_view label, int width, int height) {
    GtkWindow* w = native(label);
    return w != nullptr && gtk_widget_get_allocated_width(GTK_WIDGET(w)) == width &&
           gtk_widget_get_allocated_height(GTK_WIDGET(w)) == height;
  }

  static void show_main() {
    std::optional<shell::Window> main = app().window("main");
    ASSERT_TRUE(main.has_value());
    ASSERT_TRUE(main->show().ok());
    ASSERT_TRUE(main->unminimize().ok());
    ASSERT_TRUE(main->set_focus().ok());
    ASSERT_TRUE(hooks::run_until([&] { return main->is_visible() && gtk_widget_get_mapped(GTK_WIDGET(native("main"))); }, 5s));
  }

  static Seen* seen_;
  static std::shared_ptr<FakeAutostart> autostart_;
  static shell::App* app_;
  static shell::AppHandle* handle_;
};

Seen* Desktop::seen_ = nullptr;
std::shared_ptr<FakeAutostart> Desktop::autostart_;
shell::App* Desktop::app_ = nullptr;
shell::AppHandle* Desktop::handle_ = nullptr;

std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

TEST_F(Desktop, WindowsExistAsConfiguredAtStart) {
  EXPECT_EQ(seen().read(&Seen::setup_runs), 1);
  EXPECT_TRUE(seen().read(&Seen::setup_on_gtk_thread));
  EXPECT_EQ(*static_cast<int*>(app().runtime().find_state(typeid(int))), 42);
  EXPECT_EQ(app().services().autostart(), autostart_.get());

  GtkWindow* main = native("main");
  ASSERT_NE(main, nullptr);
  EXPECT_STREQ(gtk_window_get_title(main), "Fernhollow Companion");
  EXPECT_TRUE(gtk_window_get_resizable(main));
  EXPECT_TRUE(gtk_window_get_decorated(main));
  EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(main));
  int width = 0, height = 0;
  gtk_window_get_default_size(main, &width, &height);
  EXPECT_EQ(width, 560);
  EXPECT_EQ(height, 480);
  const std::optional<shell::IconImage>& icon = app().default_window_icon();
  ASSERT_TRUE(icon.has_value());
  GdkPixbuf* window_icon = gtk_window_get_icon(main);
  ASSERT_NE(window_icon, nullptr);
  EXPECT_EQ(static_cast<std::uint32_t>(gdk_pixbuf_get_width(window_icon)), icon->width);

  EXPECT_TRUE(app().window("spare").has_value());
  EXPECT_FALSE(app().window("later").has_value());  // not marked for creation
  EXPECT_FALSE(app().window("nowhere").has_value());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(native("spare"))));
}

TEST_F(Desktop, MainStartsHiddenWithItsPageLoadedFromTheOwnOrigin) {
  // Before any test shows it.
  EXPECT_FALSE(app().window("main")->is_visible());
  EXPECT_STREQ(webkit_web_view_get_uri(hooks::native_web_view(app(), "main")), "app://localhost/index.html");
  EXPECT_EQ(page("return document.title;"), R"("Fernhollow Companion")");
  EXPECT_EQ(page("return window.isSecureContext;"), "true");
  EXPECT_EQ(page("return typeof window.__SHELL__.core.invoke + ' ' + typeof window.__SHELL__.event.listen;"),
            R"("function function")");
  // The page rendered the status it asked for when it loaded.
  EXPECT_EQ(page("return document.getElementById('dir').textContent;"), R"("not set")");
  EXPECT_EQ(page("return document.getElementById('scan').textContent;"), R"("scanning…")");
}

TEST_F(Desktop, AutostartNamespaceIsReadOnlyAndItsCallsAreRefused) {
  EXPECT_EQ(page("const a = window.__SHELL__.autostart; window.__SHELL__.autostart = null; a.enable = null;"
                 "return window.__SHELL__.autostart === a && typeof a.enable === 'function';"),
            "true");
  for (const char* call : {"enable", "disable", "isEnabled"}) {
    const std::string key = call == std::string("isEnabled") ? "is_enabled" : call;
    EXPECT_NE(refusal("window.__SHELL__.autostart." + std::string(call) + "()").find("plugin:autostart|" + key +
                                                                                     " not allowed"),
              std::string::npos)
        << call;
  }
}

TEST_F(Desktop, ACommandRepliesLaterFromAWorkerThread) {
  EXPECT_EQ(page("return await window.__SHELL__.core.invoke('echo_later', {text: 'hi \"there\"'});"),
            R"({"echo":"hi \"there\""})");
  std::optional<std::thread::id> from = seen().read(&Seen::replied_from);
  ASSERT_TRUE(from.has_value());
  EXPECT_NE(*from, std::this_thread::get_id());
}

TEST_F(Desktop, LateResultsSettleTheirCallsInTheOrderOfTheirAnswers) {
  ASSERT_EQ(page("window.settled = []; return true;"), "true");
  for (const char* key : {"a", "b", "c", "d", "e"}) hold_call(key);

  const std::string text = "\"quoted\" \\ '); throw 1; ('\n\u2028 é";  // for a script, every hazard
  const std::string value = R"({"list":[1,2.5,null,true],"text":)" + json_text(text) + "}";
  answer_held("c", true, value);
  answer_held("a", false, text);
  start_call("now", "'whoami'");  // answered at once
  ASSERT_TRUE(wait_page("window.settled.length", "3"));
  hooks::run_for(1s);
  answer_held("e", true, "{\"half\":");
  answer_held("b", true, "\"\u2028\"");
  ASSERT_TRUE(seen().take_held("d").has_value());  // dropped unanswered
  ASSERT_TRUE(wait_page("window.settled.length", "6"));

  EXPECT_EQ(settled(), settled_text({{"c", value},
                                     {"a", json_text("error: " + text)},
                                     {"now", R"({"window":"main"})"},
                                     {"e", R"("error: command hold replied with invalid JSON")"},
                                     {"b", "\"\u2028\""},
                                     {"d", R"("error: command hold dropped")"}}));
}

TEST_F(Desktop, ResultsAndErrorsThatAreNotUtf8SettleWithTheReplacementCharacter) {
  ASSERT_EQ(page("window.settled = []; return true;"), "true");
  hold_call("error");
  hold_call("value");
  answer_held("error", false, "cannot read bad\xff\xfe name");
  answer_held("value", true, "{\"name\":\"bad\xed\xa0\x80 name\"}");
  ASSERT_TRUE(wait_page("window.settled.length", "2"));
  EXPECT_EQ(settled(), settled_text({{"error", json_text("error: cannot read bad\uFFFD\uFFFD name")},
                                     {"value", "{\"name\":\"bad\uFFFD\uFFFD\uFFFD name\"}"}}));
}

TEST_F(Desktop, RefusedAndFailedCallsRejectWithTheirReason) {
  struct Case {
    std::string call;
    std::string error;  // a part of the rejection
  };
  const std::vector<Case> cases = {
      {"window.__SHELL__.core.invoke('no_such_command')", "command no_such_command not found"},
      {"window.__SHELL__.core.invoke('Get_Status')", "command Get_Status not found"},
      {"window.__SHELL__.core.invoke('echo_later')",
       "invalid args `text` for command `echo_later`: missing required key text"},
      {"window.__SHELL__.core.invoke('echo_later', {text: 5})", "invalid args `text` for command `echo_later`"},
      {"window.__SHELL__.core.invoke('drop')", "command drop dropped"},
      {"window.__SHELL__.core.invoke('plugin:window|close')", "plugin:window|close not allowed"},
      {"window.__SHELL__.core.invoke('plugin:app|exit')", "plugin:app|exit not allowed"},
      {"window.__SHELL__.core.invoke('plugin:window|title')", "command plugin:window|title is not supported"},
      {"window.__SHELL__.core.invoke('plugin:event|listen', {event: 'status'})",
       "invalid args `handler` for command `plugin:event|listen`"},
      {"window.__SHELL__.core.invoke('get_status', 7)", "are not an object"},
      // The message itself: refused at once unless it names its call, and
      // otherwise only acknowledged.
      {"window.webkit.messageHandlers.shell.postMessage({cmd: 'whoami'})", "expected {cmd, args, call}"},
      {"window.webkit.messageHandlers.shell.postMessage({cmd: 'whoami', call: 'x'})", "resolved: null"},
  };
  for (const Case& c : cases) {
    const std::string got = refusal(c.call);
    EXPECT_NE(got.find(c.error), std::string::npos) << c.call << " gave " << got;
  }
  // Every call got its one answer: a program that kept running still replies.
  EXPECT_EQ(page("return (await window.__SHELL__.core.invoke('whoami')).window;"), R"("main")");
}

TEST_F(Desktop, AnotherWindowGetsTheProgramButNotMainsGrants) {
  EXPECT_EQ(page("return (await window.__SHELL__.core.invoke('whoami')).window;", "spare"), R"("spare")");
  EXPECT_NE(refusal("window.__SHELL__.event.listen('status', () => {})", "spare")
                .find("plugin:event|listen not allowed"),
            std::string::npos);
}

TEST_F(Desktop, EventsFromAWorkerReachThePageThenTheProgram) {
  ASSERT_EQ(page("window.got = []; return typeof (await window.__SHELL__.event.listen('status', "
                 "e => window.got.push(e)));"),
            R"("number")");
  const std::size_t program_before = seen().read(&Seen::program_events).size();

  const std::string status = R"({"wow_dir":"/games/World of Warcraft","files":["a","b"],"characters":[],)"
                             R"("last_scan":"2024-01-02 03:04:05","uploaded_total":3,"error":null})";
  std::thread([app = app(), status] { app.emit("status", status); }).join();
  ASSERT_TRUE(wait_page("window.got.length", "1"));
  EXPECT_EQ(page("const e = window.got[0]; return [e.event, e.payload.uploaded_total, typeof e.id];"),
            R"(["status",3,"number"])");
  // The page's own listener rendered it too.
  EXPECT_EQ(page("return document.getElementById('dir').textContent;"), R"("/games/World of Warcraft")");
  EXPECT_EQ(page("return document.getElementById('files').textContent;"), R"("2 Fernhollow.lua files found")");
  ASSERT_TRUE(hooks::run_until([&] { return seen().read(&Seen::program_events).size() == program_before + 1; }, 5s));
  EXPECT_EQ(seen().read(&Seen::program_events).back(), status);

  // After unlisten only the program and the page's own listener hear it.
  ASSERT_EQ(page("await window.__SHELL__.event.unlisten('status', window.got[0].id); return true;"), "true");
  std::thread([app = app()] { app.emit("status", R"({"uploaded_total":4})"); }).join();
  ASSERT_TRUE(wait_page("document.getElementById('total').textContent", R"("4")"));
  EXPECT_EQ(page("return window.got.length;"), "1");

  // Text that is not UTF-8 (an address libcurl decoded) arrives with the
  // replacement character, to the page and to the program alike.
  std::thread([app = app()] {
    app.emit("status", "{\"uploaded_total\":6,\"error\":\"cannot reach https://\xff.example/api\xed\xa0\x80\"}");
  }).join();
  ASSERT_TRUE(wait_page("document.getElementById('total').textContent", R"("6")"));
  EXPECT_EQ(page("return document.getElementById('error').textContent;"),
            json_text("cannot reach https://\uFFFD.example/api\uFFFD\uFFFD\uFFFD"));
  ASSERT_TRUE(hooks::run_until([&] { return seen().read(&Seen::program_events).size() == program_before + 3; }, 5s));
  EXPECT_EQ(seen().read(&Seen::program_events).back(),
            "{\"uploaded_total\":6,\"error\":\"cannot reach https://\uFFFD.example/api\uFFFD\uFFFD\uFFFD\"}");

  // A payload that is not JSON never reaches a page or a listener.
  const std::size_t program_now = seen().read(&Seen::program_events).size();
  std::thread([app = app()] { app.emit("status", "{\"uploaded_total\":5});alert(1);({"); }).join();
  hooks::run_for(200ms);
  EXPECT_EQ(seen().read(&Seen::program_events).size(), program_now);
  EXPECT_EQ(page("return document.getElementById('total').textContent;"), R"("6")");

  // An event for one window takes the same replacement on its way to the page.
  hooks::emit_to(app(), "main", "status", "{\"uploaded_total\":7,\"error\":\"cannot read bad\xff\xfe name\"}");
  ASSERT_TRUE(wait_page("document.getElementById('total').textContent", R"("7")"));
  EXPECT_EQ(page("return document.getElementById('error').textContent;"),
            json_text("cannot read bad\uFFFD\uFFFD name"));
}

TEST_F(Desktop, ThePageCanEmitToTheProgramAndToAWindow) {
  const std::size_t before = seen().read(&Seen::program_events).size();
  EXPECT_EQ(page("return await window.__SHELL__.event.emit('status', {uploaded_total: 9});"), "null");
  ASSERT_TRUE(hooks::run_until([&] { return seen().read(&Seen::program_events).size() == before + 1; }, 5s));
  EXPECT_EQ(seen().read(&Seen::program_events).back(), R"({"uploaded_total":9})");
  ASSERT_TRUE(wait_page("document.getElementById('total').textContent", R"("9")"));

  EXPECT_EQ(page("return await window.__SHELL__.event.emitTo('main', 'status', {uploaded_total: 11});"), "null");
  ASSERT_TRUE(wait_page("document.getElementById('total').textContent", R"("11")"));
  EXPECT_EQ(seen().read(&Seen::program_events).size(), before + 1);  // emit_to is for the window only
}

TEST_F(Desktop, AReloadDropsTheLateResultsOfTheOldDocument) {
  WebKitWebView* view = hooks::native_web_view(app(), "spare");
  const auto reload = [&] {
    ASSERT_EQ(page("window.old = true; return true;", "spare"), "true");
    webkit_web_view_reload(view);
    ASSERT_TRUE(wait_page("window.old === undefined && document.readyState === 'complete'", "true", "spare"));
  };
  // Two fresh documents make the same calls in the same order: a running
  // number alone would give their calls the same ids.
  reload();
  hold_call("old 1", "spare");
  hold_call("old 2", "spare");
  reload();
  ASSERT_EQ(page("window.errors = []; addEventListener('error', e => errors.push(e.message));"
                 "addEventListener('unhandledrejection', e => errors.push(String(e.reason))); return true;",
                 "spare"),
            "true");
  hold_call("new 1", "spare");
  hold_call("new 2", "spare");

  answer_held("old 1", true, R"("old")");
  answer_held("old 2", false, "old failure");
  hooks::run_for(300ms);
  EXPECT_EQ(settled("spare"), "[]");
  answer_held("new 2", true, R"("second")");
  answer_held("new 1", false, "first");
  ASSERT_TRUE(wait_page("window.settled.length", "2", "spare"));
  EXPECT_EQ(settled("spare"), settled_text({{"new 2", R"("second")"}, {"new 1", R"("error: first")"}}));
  EXPECT_EQ(page("return window.errors;", "spare"), "[]");
}

// A status as large as the program's for an account of many characters
// without a link; `total` tells the results apart.
std::string large_status(int total) {
  std::string rows;
  for (int i = 0; i < 300; ++i) {
    if (i > 0) rows += ',';
    rows += R"({"name":"Character)" + std::to_string(i) + R"(-Realm","linked":false,"kept":)" +
            std::to_string(i % 7) + R"(,"uploaded":0,"last_url":null,"note":"no link code yet"})";
  }
  return R"({"wow_dir":"/games/World of Warcraft","api_url":"https://example.invalid/api","files":["a","b"],)"
         R"("characters":[)" + rows + R"(],"last_scan":"2024-01-02 03:04:05","uploaded_total":)" +
         std::to_string(total) + R"(,"error":null})";
}

// The long test, run on its own (ctest -R late_answers). WebKit drops its
// shared JS context after 10 s without use; results given through WebKit's
// message replies after that crashed the program within seconds, or when a
// context went about 10 s later. Here as the program meets it: "Scan now"
// clicked many times while the site holds the upload, all the results at
// once 13 s later, large and some of them errors, then a quiet page but for
// a status event; three times over.
TEST_F(Desktop, LateAnswersToManyLargeCallsSettleInTheirOrderAndTheProgramLivesOn) {
  constexpr int kCycles = 3;
  constexpr int kCalls = 30;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    ASSERT_EQ(page("window.settled = []; return true;"), "true");
    const auto key = [cycle](int i) { return "late " + std::to_string(cycle) + " " + std::to_string(i); };
    for (int i = 0; i < kCalls; ++i) hold_call(key(i));
    hooks::run_for(13s);

    struct Answer {
      std::optional<shell::Reply> reply;
      bool ok;
      std::string body;
    };
    std::vector<Answer> answers;  // the last call first
    std::string expected = "[";   // [key, uploaded_total or error] as they settle
    for (int i = kCalls - 1; i >= 0; --i) {
      const bool ok = i % 4 != 0;
      const std::string total = std::to_string(cycle * 100 + i);
      answers.push_back({seen().take_held(key(i)), ok, ok ? large_status(cycle * 100 + i) : "failed " + key(i)});
      ASSERT_TRUE(answers.back().reply.has_value()) << key(i);
      if (expected.size() > 1) expected += ',';
      expected += "[" + json_text(key(i)) + "," + (ok ? total : json_text("error: " + answers.back().body)) + "]";
    }
    expected += "]";
    std::thread([&answers] {
      for (Answer& a : answers) a.ok ? a.reply->resolve(std::move(a.body)) : a.reply->reject(std::move(a.body));
    }).join();
    answers.clear();
    // No page activity but a status event, as a tray "Scan now" gives it.
    hooks::run_for(std::chrono::seconds(1 + 3 * cycle));
    std::thread([app = app(), cycle] { app.emit("status", large_status(cycle * 100 + 99)); }).join();
    hooks::run_for(std::chrono::seconds(11 - 3 * cycle));

    ASSERT_TRUE(wait_page("window.settled.length", std::to_string(kCalls)));
    EXPECT_EQ(page("return JSON.stringify(window.settled.map(([k, v]) => [k, v.uploaded_total ?? v]));"),
              json_text(expected))
        << "cycle " << cycle;
    EXPECT_EQ(page("return document.getElementById('total').textContent;"),
              json_text(std::to_string(cycle * 100 + 99)));
  }
  EXPECT_EQ(page("return (await window.__SHELL__.core.invoke('whoami')).window;"), R"("main")");
}

TEST_F(Desktop, ThePageCannotLeaveItsOrigin) {
  WebKitWebView* view = hooks::native_web_view(app(), "main");
  const guint toplevels = g_list_length(gtk_window_list_toplevels());
  EXPECT_EQ(page("return window.open('https://example.com/') === null;"), "true");
  page("location.href = 'https://example.com/'; return true;");
  page("const f = document.createElement('iframe'); f.id = 'foreign'; f.src = 'data:text/html,<p>x</p>';"
       "document.body.append(f); return true;");
  hooks::run_for(500ms);
  EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/index.html");
  EXPECT_EQ(g_list_length(gtk_window_list_toplevels()), toplevels);
  // The refused frame stays an empty document of the page's own origin.
  EXPECT_EQ(page("const d = document.getElementById('foreign').contentDocument;"
                 "return d !== null && d.body.textContent === '';"),
            "true");
  page("document.getElementById('foreign').remove(); return true;");
  // Other pages of the own origin are fine (and an unknown one is a 404).
  EXPECT_EQ(page("return (await fetch('app://localhost/index.html')).status;"), "200");
  EXPECT_EQ(page("return (await fetch('app://localhost/missing.css')).status;"), "404");
}

TEST_F(Desktop, ShownTheWindowHasItsSizeAndRendersThePage) {
  show_main();
  ASSERT_TRUE(hooks::run_until([] { return allocated("main", 560, 480); }, 5s));

  // Centred on the screen; no window manager here, so no frame either.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(native("main")));
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk), &screen);
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  EXPECT_EQ(x, screen.x + (screen.width - 560) / 2);
  EXPECT_EQ(y, screen.y + (screen.height - 480) / 2);

  // Not below its minimum size, and no maximum.
  gtk_window_resize(native("main"), 100, 100);
  EXPECT_TRUE(hooks::run_until([] { return allocated("main", 480, 400); }, 5s));
  gtk_window_resize(native("main"), 900, 700);
  ASSERT_TRUE(hooks::run_until([] { return allocated("main", 900, 700); }, 5s));
  gtk_window_resize(native("main"), 560, 480);
  ASSERT_TRUE(hooks::run_until([] { return allocated("main", 560, 480); }, 5s));

  if (gtk_tests::screenshot_path().empty()) GTEST_SKIP() << "no --screenshot= given";
  hooks::run_for(1s);  // let the page paint
  const std::string path = gtk_tests::screenshot_path();
  ASSERT_EQ(std::system(("import -window root '" + path + "'").c_str()), 0);
  // A pixel of the header's padding shows the page's ground colour, #0a1410:
  // the page was drawn, not a blank window.
  const std::string pixel = run_command("convert '" + path + "' -crop 1x1+" + std::to_string(x + 4) + "+" +
                                        std::to_string(y + 4) + " -depth 8 txt:-");
  EXPECT_NE(pixel.find("#0A1410"), std::string::npos) << pixel;
}

TEST_F(Desktop, ZoomKeysAndCtrlWheelDoNotZoomThePage) {
  show_main();
  GtkWindow* main = native("main");
  gtk_window_present(main);
  ASSERT_TRUE(hooks::run_until([&] { return gtk_window_has_toplevel_focus(main); }, 5s));
  ASSERT_EQ(page("window.keys = 0; window.wheels = 0;"
                 "addEventListener('keydown', e => { if (e.ctrlKey) window.keys++; });"
                 "addEventListener('wheel', e => { if (e.ctrlKey) window.wheels++; }); return true;"),
            "true");
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main)), &x, &y);
  // Real input through the X server, as a user gives it.
  ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(x + 200) + " " + std::to_string(y + 200) +
                         " key ctrl+plus ctrl+equal ctrl+KP_Add keydown ctrl click 4 click 4 keyup ctrl")
                            .c_str()),
            0);
  // The page got them, so they did reach the view...
  ASSERT_TRUE(wait_page("window.keys >= 3 && window.wheels >= 1", "true"));
  hooks::run_for(200ms);
  // ...and nothing zoomed.
  EXPECT_EQ(webkit_web_view_get_zoom_level(hooks::native_web_view(app(), "main")), 1.0);
}

TEST_F(Desktop, ACancelledCloseHidesTheWindowAndKeepsItsPage) {
  show_main();
  ASSERT_TRUE(gtk_tests::send_wm_delete(native("main")));
  ASSERT_TRUE(hooks::run_until([] { return !app().window("main")->is_visible(); }, 5s));
  {
    std::lock_guard lock(seen().mutex);
    ASSERT_FALSE(seen().window_events.empty());
    EXPECT_EQ(seen().window_events.back(),
              std::make_pair(std::string("main"), shell::WindowEvent::Kind::CloseRequested));
  }
  ASSERT_TRUE(app().window("main").has_value());
  // The hidden page still hears events.
  std::thread([app = app()] { app.emit("status", R"({"uploaded_total":21})"); }).join();
  EXPECT_TRUE(wait_page("document.getElementById('total').textContent", R"("21")"));
  // And it comes back as it was.
  show_main();
  EXPECT_EQ(page("return document.getElementById('total').textContent;"), R"("21")");
}

// Answers the first file chooser that shows up, from inside its modal loop:
// one tick makes `folder` its current folder, a later one gives `response`.
struct ChooserAnswer {
  std::string folder;
  int response;
  std::string title;  // the chooser's title, once answered
  int ticks = 0;
};

gboolean answer_chooser(gpointer data) {
  auto& answer = *static_cast<ChooserAnswer*>(data);
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* chooser = nullptr;
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
      chooser = GTK_WIDGET(l->data);
    }
  }
  g_list_free(toplevels);
  if (chooser == nullptr) return G_SOURCE_CONTINUE;
  if (answer.ticks++ == 0) {
    answer.title = gtk_window_get_title(GTK_WINDOW(chooser));
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    if (!answer.folder.empty()) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), answer.folder.c_str());
    }
    return G_SOURCE_CONTINUE;
  }
  gtk_dialog_response(GTK_DIALOG(chooser), answer.response);
  return G_SOURCE_REMOVE;
}

TEST_F(Desktop, TheFolderPickerGivesTheChosenFolderOrNothing) {
  char pattern[] = "/tmp/fh-gtk-pick-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;

  // From a page command, on the GTK thread.
  ChooserAnswer chosen{folder, GTK_RESPONSE_ACCEPT, {}};
  g_timeout_add(300, &answer_chooser, &chosen);
  EXPECT_EQ(page("return await window.__SHELL__.core.invoke('pick');"), json_text(folder));
  EXPECT_EQ(chosen.title, "Pick a test folder");

  // From a worker thread; Escape answers "delete event", which is a cancel.
  ChooserAnswer escaped{{}, GTK_RESPONSE_DELETE_EVENT, {}};
  g_timeout_add(300, &answer_chooser, &escaped);
  std::optional<std::optional<std::filesystem::path>> result;
  std::mutex mutex;
  std::thread worker([&] {
    auto picked = app().services().pick_folder("Pick a test folder");
    std::lock_guard lock(mutex);
    result = picked;
  });
  ASSERT_TRUE(hooks::run_until([&] {
    std::lock_guard lock(mutex);
    return result.has_value();
  }, 10s));
  worker.join();
  EXPECT_FALSE(result->has_value());
  std::filesystem::remove(folder);
}

// Last: it takes the spare window away.
TEST_F(Desktop, AnUncancelledCloseDestroysTheWindow) {
  hold_call("closing", "spare");
  ASSERT_TRUE(gtk_tests::send_wm_delete(native("spare")));
  ASSERT_TRUE(hooks::run_until([] { return !app().window("spare").has_value(); }, 5s));
  // A result for the destroyed window's page goes nowhere.
  answer_held("closing", true, "1");
  hooks::run_for(200ms);
  std::lock_guard lock(seen().mutex);
  const auto& events = seen().window_events;
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], std::make_pair(std::string("spare"), shell::WindowEvent::Kind::CloseRequested));
  EXPECT_EQ(events.back(), std::make_pair(std::string("spare"), shell::WindowEvent::Kind::Destroyed));
}

}  // namespace
