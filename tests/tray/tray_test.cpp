// The tray on a real session bus (run under dbus-run-session): the test is
// the tray host, on a connection of its own, and reads the item, reads and
// clicks the dbusmenu, clicks the icon and plays the StatusNotifierWatcher.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/gtk.gobject.hpp"
#include "shell/gtk/gtk.loop.hpp"
#include "shell/gtk/gtk.tray.hpp"
#include "shell/shell.hpp"

namespace shell::gtk {
namespace {

using namespace std::chrono_literals;

// Deleter for VariantPtr: each GVariant this file wraps comes from call_finish, get_child_value,
// get_variant or lookup_value, which hand the caller a reference of its own, so it is dropped
// exactly once when the pointer leaves scope.
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// The bus name every test expects the tray to claim: the item prefix, this process's id and 1.
// Owner checks and watcher registrations are compared against it, so the previous test must
// release it before the next test starts.
const std::string kItemName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
// Passed to Tray::create and expected back as the item's Id property.
constexpr const char* kAppId = "com.fernhollow.companion";

// The handlers get an AppHandle; nothing here looks into it.
class NoRuntime final : public Runtime, public Services {
 public:
  // Every member is an inert stub returning nothing, null or an error. The handlers only need an
  // AppHandle to exist, not a working runtime.
  void* find_state(std::type_index) const override { return nullptr; }
  void emit(std::string_view, std::string) override {}
  std::optional<Window> window(std::string_view) override { return std::nullopt; }
  const std::optional<IconImage>& default_window_icon() const override { return icon_; }
  // The one object serves as both Runtime and Services, so services() hands back itself.
  Services& services() override { return *this; }
  base::Status create_tray(TrayConfig) override { return base::error("not here"); }
  CheckItem tray_check(std::string_view) override { return CheckItem(); }
  void exit(int) override {}
  void listen(std::string, std::function<void(const std::string&)>) override {}
  std::optional<std::filesystem::path> pick_folder(std::string_view) override { return std::nullopt; }
  void open_url(std::string_view) override {}
  Autostart* autostart() override { return nullptr; }

 private:
  // Stays empty; it is a member only because default_window_icon returns a reference.
  std::optional<IconImage> icon_;
};

// Runs the default main context until `done` or the time is up.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  // Deadline taken once, so the limit covers the whole wait and not each turn.
  const auto end = std::chrono::steady_clock::now() + limit;
  // done() is tested before the deadline, so a condition already true returns true even with a
  // zero limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // With may_block FALSE the iteration returns false when nothing was ready; the 1 ms sleep
    // keeps an idle wait from spinning the CPU flat out.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return true;
}

void spin_for(std::chrono::milliseconds time) {
  // The condition is never true, so this runs the loop for the whole time. Tests use it to let
  // late events arrive before asserting that nothing more came.
  spin_until([] { return false; }, time);
}

// One menu entry as GetLayout shows it.
struct Row {
  // Taken from the node's first child, the id that Event calls send back.
  int id = 0;
  std::string label;
  std::string type;         // "" for a plain item
  std::string toggle_type;  // "" when no toggle
  // Empty when the layout carries no toggle-state property.
  std::optional<int> toggle_state;
  // A missing "enabled" property counts as enabled, matching the TRUE default in layout().
  bool enabled = true;
};

class TrayTest : public testing::Test {
 protected:
  // The handlers assert on_loop_thread() while this test thread spins the default context, so the
  // suite depends on this call being made once, before any test.
  static void SetUpTestSuite() { own_main_context(); }

  void SetUp() override {
    GError* error = nullptr;
    // On failure this returns null and sets error, so the assertion below only dereferences error
    // when it is set.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(address, nullptr) << error->message;
    // A new connection rather than the shared one, so the host has a unique name of its own. The
    // two flags make it authenticate and greet the bus daemon before use.
    host_ = Ref<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    g_free(address);
    ASSERT_TRUE(host_) << error->message;
  }

  void TearDown() override {
    // Destroying the tray is what lets the name go; the wait below keeps the next test's start()
    // from seeing a stale owner.
    tray_.reset();
    // The name goes back to the bus before the next test claims it again.
    spin_until([&] { return !name_has_owner(kItemName); });
  }

  static IconImage two_pixels() { return IconImage{{1, 2, 3, 4, 5, 6, 7, 8}, 2, 1}; }

  // Five entries, no separators. The fourth, with both flags set, is the one the layout must show
  // as a checkmark in state 1.
  TrayConfig config() {
    TrayConfig c;
    c.icon = two_pixels();
    c.tooltip = "Fernhollow Companion";
    c.menu = {{"open", "Open"},
              {"scan", "Scan now"},
              {"site", "play_test.example/account"},
              {"autostart", "Start with Windows", true, true},
              {"quit", "Quit"}};
    // With this off, Activate is expected to arrive as a Left click instead of opening the menu.
    c.menu_on_left_click = false;
    // Both handlers only record what they get. Tests then wait on chosen_ or clicks_, which are
    // filled while spin_until turns the loop.
    c.on_menu = [this](const AppHandle&, std::string_view id) {
      EXPECT_TRUE(on_loop_thread());
      chosen_.emplace_back(id);
    };
    c.on_click = [this](const AppHandle&, const TrayEvent& event) {
      EXPECT_TRUE(on_loop_thread());
      clicks_.push_back(event);
    };
    return c;
  }

  // Creates the tray and waits until its name is on the bus and its menu
  // answers (libdbusmenu exports the menu a few loop turns later).
  void start(TrayConfig c) {
    // post_to_loop is how the tray gets work back onto the main context, which
    // CheckMarkFollowsTheSetterFromAnyThread relies on.
    auto made = Tray::create(std::move(c), kAppId, &post_to_loop, AppHandle(runtime_));
    ASSERT_TRUE(made) << made.error();
    tray_ = std::move(*made);
    ASSERT_TRUE(spin_until([&] { return name_has_owner(kItemName); }));
    // The menu's Version property is read only as a readiness probe; any answer means the menu
    // object is exported.
    ASSERT_TRUE(spin_until([&] {
      return call(kItemName, "/MenuBar", "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"))
                 .value != nullptr;
    }));
  }

  struct Answer {
    // Null when the call failed; error then holds the message.
    VariantPtr value;
    std::string error;
  };

  // A method call from the host, with the main context run until it returns.
  Answer call(const std::string& dest, const char* path, const char* iface, const char* method, GVariant* params) {
    // Shared ownership lets a reply that arrives after spin_until gave up still write into a live
    // slot instead of a dead stack variable. The heap copy passed as user data is freed by the
    // callback.
    auto answer = std::make_shared<std::optional<Answer>>();
    g_dbus_connection_call(
        host_.get(), dest.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* slot = static_cast<std::shared_ptr<std::optional<Answer>>*>(data);
          GError* error = nullptr;
          GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          **slot = Answer{VariantPtr(value), error ? error->message : ""};
          if (error) g_error_free(error);
          delete slot;
        },
        new std::shared_ptr<std::optional<Answer>>(answer));
    // The wait is longer than the 3000 ms call timeout, so a call that is never answered still
    // yields GIO's timeout error rather than "no answer".
    EXPECT_TRUE(spin_until([&] { return answer->has_value(); }, 10s)) << method << " got no answer";
    return answer->has_value() ? std::move(**answer) : Answer{nullptr, "no answer"};
  }

  Answer item_call(const char* method, GVariant* params) {
    return call(kItemName, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, params);
  }

  bool name_has_owner(const std::string& name) {
    Answer a = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    g_variant_new("(s)", name.c_str()));
    // A failed call leaves FALSE, so an unreachable bus reads as "not owned".
    gboolean owned = FALSE;
    if (a.value) g_variant_get(a.value.get(), "(b)", &owned);
    return owned != FALSE;
  }

  std::vector<Row> layout() {
    // Parent 0, depth -1 for every level and an empty property list for all properties. The reply
    // is (u(ia{sv}av)).
    Answer a = call(kItemName, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    EXPECT_TRUE(a.value) << a.error;
    std::vector<Row> rows;
    if (!a.value) return rows;
    // Child 1 is the root node (ia{sv}av) and its child 2 is the array of boxed children. Only the
    // root's direct children are read; nested submenus are not flattened.
    VariantPtr root(g_variant_get_child_value(a.value.get(), 1));
    VariantPtr children(g_variant_get_child_value(root.get(), 2));
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
      VariantPtr boxed(g_variant_get_child_value(children.get(), i));
      VariantPtr node(g_variant_get_variant(boxed.get()));
      VariantPtr props(g_variant_get_child_value(node.get(), 1));
      Row row;
      g_variant_get_child(node.get(), 0, "i", &row.id);
      const char* text = nullptr;
      // "&s" borrows the string inside props, so it is copied into the row before props is freed
      // at the end of the turn.
      if (g_variant_lookup(props.get(), "label", "&s", &text)) row.label = text;
      if (g_variant_lookup(props.get(), "type", "&s", &text)) row.type = text;
      if (g_variant_lookup(props.get(), "toggle-type", "&s", &text)) row.toggle_type = text;
      gint state = 0;
      if (g_variant_lookup(props.get(), "toggle-state", "i", &state)) row.toggle_state = state;
      gboolean enabled = TRUE;
      if (g_variant_lookup(props.get(), "enabled", "b", &enabled)) row.enabled = enabled != FALSE;
      rows.push_back(row);
    }
    return rows;
  }

  // First row with a matching label. Both "no such row" and "row without toggle-state" give
  // nullopt.
  std::optional<int> mark_of(const std::string& label) {
    for (const Row& row : layout()) {
      if (row.label == label) return row.toggle_state;
    }
    return std::nullopt;
  }

  // Shared because every AppHandle built from it keeps the runtime alive.
  std::shared_ptr<NoRuntime> runtime_ = std::make_shared<NoRuntime>();
  Ref<GDBusConnection> host_;
  std::unique_ptr<Tray> tray_;
  std::vector<std::string> chosen_;
  std::vector<TrayEvent> clicks_;
};

TEST_F(TrayTest, ItemPropertiesDescribeTheIcon) {
  start(config());
  // GetAll returns (a{sv}); child 0 is the property dictionary.
  Answer all = call(kItemName, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                    g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  ASSERT_TRUE(all.value) << all.error;
  VariantPtr props(g_variant_get_child_value(all.value.get(), 0));

  const std::map<std::string, std::string> texts = {{"Category", "ApplicationStatus"},
                                                    {"Id", kAppId},
                                                    {"Title", "Fernhollow Companion"},
                                                    {"Status", "Active"},
                                                    {"IconName", ""}};
  for (const auto& [name, expected] : texts) {
    const char* text = nullptr;
    ASSERT_TRUE(g_variant_lookup(props.get(), name.c_str(), "&s", &text)) << name;
    EXPECT_EQ(text, expected) << name;
  }
  const char* menu = nullptr;
  ASSERT_TRUE(g_variant_lookup(props.get(), "Menu", "&o", &menu));
  EXPECT_STREQ(menu, "/MenuBar");
  gboolean is_menu = TRUE;
  ASSERT_TRUE(g_variant_lookup(props.get(), "ItemIsMenu", "b", &is_menu));
  EXPECT_FALSE(is_menu);

  // The tooltip struct is (icon name, pixmaps, title, description); child 2 is the title.
  VariantPtr tooltip(g_variant_lookup_value(props.get(), "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)")));
  ASSERT_TRUE(tooltip);
  const char* title = nullptr;
  g_variant_get_child(tooltip.get(), 2, "&s", &title);
  EXPECT_STREQ(title, "Fernhollow Companion");

  // RGBA {1,2,3,4} {5,6,7,8} goes out as ARGB {4,1,2,3} {8,5,6,7}.
  VariantPtr pixmaps(g_variant_lookup_value(props.get(), "IconPixmap", G_VARIANT_TYPE("a(iiay)")));
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
  VariantPtr image(g_variant_get_child_value(pixmaps.get(), 0));
  gint width = 0, height = 0;
  g_variant_get_child(image.get(), 0, "i", &width);
  g_variant_get_child(image.get(), 1, "i", &height);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 1);
  VariantPtr bytes(g_variant_get_child_value(image.get(), 2));
  gsize size = 0;
  // Element size 1 reads the ay as raw bytes; size comes back as the byte count, 8 for 2x1 pixels.
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes.get(), &size, 1));
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + size), (std::vector<std::uint8_t>{4, 1, 2, 3, 8, 5, 6, 7}));
}

TEST_F(TrayTest, RefusesAnIconThatIsNotWhole) {
  // At 4 bytes per pixel, 2x2 needs 16 bytes, so 15 must fail. Width 0 must fail even with bytes
  // present. create() rejects each before anything reaches the bus.
  const std::vector<IconImage> broken = {
      IconImage{},                                        // no pixels at all
      IconImage{std::vector<std::uint8_t>(15, 0), 2, 2},  // a byte short
      IconImage{std::vector<std::uint8_t>(8, 0), 0, 2},   // no width
  };
  for (const IconImage& icon : broken) {
    TrayConfig c = config();
    c.icon = icon;
    auto made = Tray::create(std::move(c), kAppId, &post_to_loop, AppHandle(runtime_));
    EXPECT_FALSE(made) << icon.width << "x" << icon.height;
  }
}

TEST_F(TrayTest, MenuListsTheItemsInOrderWithTheCheckMark) {
  start(config());
  const std::vector<Row> rows = layout();
  ASSERT_EQ(rows.size(), 5u);
  // The underscore appears doubled because dbusmenu reads a single underscore as a mnemonic
  // marker; the third label must show it literally.
  const std::vector<std::string> labels = {"Open", "Scan now", "play__test.example/account", "Start with Windows",
                                           "Quit"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].label, labels[i]);
    EXPECT_EQ(rows[i].type, "") << "no separators";
    EXPECT_TRUE(rows[i].enabled) << labels[i];
    EXPECT_EQ(rows[i].toggle_type, i == 3 ? "checkmark" : "") << labels[i];
    EXPECT_EQ(rows[i].toggle_state, i == 3 ? std::optional<int>(1) : std::nullopt) << labels[i];
  }
}

TEST_F(TrayTest, ClickedItemsReachTheMenuHandlerByTheirIds) {
  start(config());
  const std::vector<Row> rows = layout();
  ASSERT_EQ(rows.size(), 5u);
  for (const Row& row : rows) {
    // "clicked" with an int32 payload and timestamp 0, sent in layout order, so chosen_ must list
    // the config ids in the same order.
    Answer a = call(kItemName, "/MenuBar", "com.canonical.dbusmenu", "Event",
                    g_variant_new("(isvu)", row.id, "clicked", g_variant_new_int32(0), 0u));
    EXPECT_TRUE(a.value) << a.error;
  }
  ASSERT_TRUE(spin_until([&] { return chosen_.size() == 5; }));
  EXPECT_EQ(chosen_, (std::vector<std::string>{"open", "scan", "site", "autostart", "quit"}));
  // Clicking the check item does not move its mark; the handler does that.
  EXPECT_EQ(mark_of("Start with Windows"), 1);
  // Menu events must not show up as icon clicks.
  EXPECT_TRUE(clicks_.empty());
}

TEST_F(TrayTest, IconMethodsReportClicksOfTheirButtons) {
  start(config());
  // Scroll goes first and must record nothing. Activate, SecondaryActivate and ContextMenu must
  // map to Left, Middle and Right, each as one Up click.
  ASSERT_TRUE(item_call("Scroll", g_variant_new("(is)", 3, "vertical")).value);
  ASSERT_TRUE(item_call("Activate", g_variant_new("(ii)", 10, 20)).value);
  ASSERT_TRUE(item_call("SecondaryActivate", g_variant_new("(ii)", 10, 20)).value);
  ASSERT_TRUE(item_call("ContextMenu", g_variant_new("(ii)", 10, 20)).value);
  ASSERT_TRUE(spin_until([&] { return clicks_.size() >= 3; }));
  // Extra time so a stray fourth event would be caught by the size check.
  spin_for(100ms);
  const std::vector<MouseButton> buttons = {MouseButton::Left, MouseButton::Middle, MouseButton::Right};
  ASSERT_EQ(clicks_.size(), buttons.size()) << "Scroll reports nothing";
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    EXPECT_EQ(clicks_[i].kind, TrayEvent::Kind::Click);
    EXPECT_EQ(clicks_[i].button, buttons[i]);
    EXPECT_EQ(clicks_[i].state, ButtonState::Up);
  }
  EXPECT_TRUE(chosen_.empty());
}

TEST_F(TrayTest, CheckMarkFollowsTheSetterFromAnyThread) {
  start(config());
  CheckItem item = tray_->check("autostart");

  // set_checked is called from another thread and joined; the new mark only shows after the loop
  // has been spun.
  std::thread([&] { EXPECT_TRUE(item.set_checked(false)); }).join();
  EXPECT_TRUE(spin_until([&] { return mark_of("Start with Windows") == 0; }));

  // Called on the loop thread. mark_of still turns the loop through call(), so no explicit wait is
  // needed here.
  EXPECT_TRUE(item.set_checked(true));
  EXPECT_EQ(mark_of("Start with Windows"), 1);

  // Both a plain item and an unknown id make set_checked return false.
  EXPECT_FALSE(tray_->check("open").set_checked(true)) << "a plain item has no mark";
  EXPECT_FALSE(tray_->check("nothing").set_checked(true));

  tray_.reset();
  // The CheckItem outlives the tray and must return false rather than touch it.
  EXPECT_FALSE(item.set_checked(false)) << "the tray is gone";
}

// A StatusNotifierWatcher played by the host: it owns the name on demand,
// records every registration and, as a host does, reads the menu of the item
// at once.
class Watcher {
 public:
  explicit Watcher(GDBusConnection* bus) : bus_(bus) {
    // The XML describes the single method the tray is expected to call.
    node_ = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    // Static, so all watchers share one table; user data carries the instance.
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<Watcher*>(data);
          const char* service = nullptr;
          g_variant_get(params, "(&s)", &service);
          // Recorded before replying, so the tray's call never finishes ahead of the record.
          self->registered.emplace_back(service);
          g_dbus_method_invocation_return_value(invocation, nullptr);
          // Reads the menu version from the registering name at once. Success or failure is
          // appended to menu_answered, one entry per registration.
          g_dbus_connection_call(
              self->bus_, self->registered.back().c_str(), "/MenuBar", "org.freedesktop.DBus.Properties", "Get",
              g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000,
              nullptr,
              [](GObject* source, GAsyncResult* result, gpointer watcher) {
                VariantPtr answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
                static_cast<Watcher*>(watcher)->menu_answered.push_back(answer != nullptr);
              },
              self);
        },
        nullptr,
        nullptr,
        {}};
    // Registered at construction, but unreachable by name until appear() takes the well-known
    // name.
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
  }
  // Order matters: pending reads finish first, then the name goes, then the object, then the node
  // info it was built from.
  ~Watcher() {
    // The menu reads still under way call back into this object.
    spin_until([&] { return menu_answered.size() == registered.size(); });
    leave();
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_node_info_unref(node_);
  }

  bool appear() {
    // Reset so a second appear() waits for the new acquisition rather than seeing the last one.
    owned_ = false;
    // The acquired callback sets owned_ through the pointer passed as user data; there is no
    // lost-name callback, so a refused name shows up as a timeout.
    name_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr, &owned_,
        nullptr);
    return spin_until([&] { return owned_; });
  }
  void leave() {
    // exchange zeroes the id, so the destructor's leave() after a test's leave() does nothing.
    if (name_ != 0) g_bus_unown_name(std::exchange(name_, 0));
  }
  // What the watcher says when a host (a panel's tray) registers with it.
  void announce_host() {
    // A null destination broadcasts the signal to every listener on the bus.
    g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierHostRegistered", nullptr, nullptr);
  }

  std::vector<std::string> registered;
  std::vector<bool> menu_answered;  // by registration

 private:
  GDBusConnection* bus_;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
  guint name_ = 0;
  bool owned_ = false;
};

TEST_F(TrayTest, RegistersWithEachWatcherThatAppears) {
  // The object exists before the tray starts, but nobody owns the watcher name yet, so nothing
  // must register.
  Watcher watcher(host_.get());
  start(config());
  spin_for(100ms);
  EXPECT_TRUE(watcher.registered.empty()) << "there is no watcher yet";

  ASSERT_TRUE(watcher.appear());
  ASSERT_TRUE(spin_until([&] { return watcher.registered.size() == 1; }));
  EXPECT_EQ(watcher.registered[0], kItemName);

  watcher.leave();
  // Wait until the name is really gone, so the next appear() produces a fresh owner change.
  ASSERT_TRUE(spin_until([&] { return !name_has_owner("org.kde.StatusNotifierWatcher"); }));
  ASSERT_TRUE(watcher.appear());
  ASSERT_TRUE(spin_until([&] { return watcher.registered.size() == 2; }));
  EXPECT_EQ(watcher.registered[1], kItemName);
}

// Each host-registered signal must bring exactly one new registration.
TEST_F(TrayTest, RegistersAgainWhenAHostRegistersAfterTheItem) {
  Watcher watcher(host_.get());
  ASSERT_TRUE(watcher.appear());
  start(config());
  ASSERT_TRUE(spin_until([&] { return watcher.registered.size() == 1; }));

  watcher.announce_host();
  ASSERT_TRUE(spin_until([&] { return watcher.registered.size() == 2; }));
  EXPECT_EQ(watcher.registered[1], kItemName);
  watcher.announce_host();
  ASSERT_TRUE(spin_until([&] { return watcher.registered.size() == 3; }));
}

TEST_F(TrayTest, RegistersWithAWatcherThatIsAlreadyThere) {
  Watcher watcher(host_.get());
  ASSERT_TRUE(watcher.appear());
  // Created without start(), so the registration races the menu export; the test insists the menu
  // already answers when the watcher reads it.
  auto made = Tray::create(config(), kAppId, &post_to_loop, AppHandle(runtime_));
  ASSERT_TRUE(made) << made.error();
  tray_ = std::move(*made);
  ASSERT_TRUE(spin_until([&] { return watcher.menu_answered.size() == 1; }));
  EXPECT_EQ(watcher.registered[0], kItemName);
  EXPECT_TRUE(watcher.menu_answered[0]) << "the menu is on the bus once the item is registered";
  // Time for any duplicate registration to show up.
  spin_for(100ms);
  EXPECT_EQ(watcher.registered.size(), 1u);
}

TEST_F(TrayTest, LeavesTheBusWhenDestroyed) {
  start(config());
  tray_.reset();
  ASSERT_TRUE(spin_until([&] { return !name_has_owner(kItemName); }));
  // The objects are gone from the connection too: a host that still holds
  // the unique name reaches nothing.
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  const std::string unique = g_dbus_connection_get_unique_name(shared);
  g_object_unref(shared);
  EXPECT_FALSE(
      call(unique, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0)).value);
  EXPECT_FALSE(call(unique, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)))
                   .value);
  // Time for a late Activate to be delivered, if any got through.
  spin_for(100ms);
  EXPECT_TRUE(clicks_.empty());
}

}  // namespace
}  // namespace shell::gtk
