// The StatusNotifierItem: its properties and methods are served by GDBus on
// the shared session connection, its menu by a DbusmenuServer on the same
// connection. Handlers never run inside a bus callback or a dbusmenu signal:
// each is deferred to an idle callback that holds only a weak reference to
// the tray, so a handler may open a modal loop or end the program.
//
// libdbusmenu exports the menu only once its own asynchronous g_bus_get has
// returned, which can be well after the item's name is on the bus when the
// GTK thread is busy starting up. A host reads the menu as soon as the item
// is registered with the watcher, so the registration waits until the menu
// answers on the bus.
#include "shell/gtk/gtk.tray.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/gtk.gobject.hpp"

namespace shell::gtk {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemTitle = "Fernhollow Companion";

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  </interface>
</node>)xml";

// ---- owning handles for what the tray holds on the bus --------------------------

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, NodeInfoUnref>;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

VariantPtr sink(GVariant* floating) { return VariantPtr(g_variant_ref_sink(floating)); }

// An id of what the tray holds on a connection (an exported object, a
// signal subscription), given back on destruction.
template <auto Release>
class ConnectionId {
 public:
  ConnectionId() = default;
  ConnectionId(Ref<GDBusConnection> bus, guint id) : bus_(std::move(bus)), id_(id) {}
  ConnectionId(ConnectionId&& other) noexcept : bus_(std::move(other.bus_)), id_(std::exchange(other.id_, 0)) {}
  ConnectionId& operator=(ConnectionId&& other) noexcept {
    std::swap(bus_, other.bus_);
    std::swap(id_, other.id_);
    return *this;
  }
  ~ConnectionId() {
    if (id_ != 0) (void)Release(bus_.get(), id_);
  }

 private:
  Ref<GDBusConnection> bus_;
  guint id_ = 0;
};
using Registration = ConnectionId<&g_dbus_connection_unregister_object>;
using Subscription = ConnectionId<&g_dbus_connection_signal_unsubscribe>;

// An id from g_bus_own_name* or g_bus_watch_name*, given back on destruction.
template <void (*Release)(guint)>
class BusId {
 public:
  BusId() = default;
  explicit BusId(guint id) : id_(id) {}
  BusId(BusId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  BusId& operator=(BusId&& other) noexcept {
    std::swap(id_, other.id_);
    return *this;
  }
  ~BusId() {
    if (id_ != 0) Release(id_);
  }

 private:
  guint id_ = 0;
};
using OwnedName = BusId<&g_bus_unown_name>;
using WatchedName = BusId<&g_bus_unwatch_name>;

// ---- values --------------------------------------------------------------------------

// Both sides fit the pixmap's int fields and the pixels fill the image exactly.
bool icon_is_whole(const IconImage& icon) {
  constexpr auto kMaxSide = static_cast<std::uint32_t>(std::numeric_limits<gint>::max());
  if (icon.width == 0 || icon.height == 0 || icon.width > kMaxSide || icon.height > kMaxSide) return false;
  const std::size_t pixels = icon.rgba.size() / 4;
  return icon.rgba.size() % 4 == 0 && pixels % icon.width == 0 && pixels / icon.width == icon.height;
}

// IconPixmap: one image, ARGB32 in network byte order (A, R, G, B per pixel).
VariantPtr icon_pixmap(const IconImage& icon) {
  std::vector<std::uint8_t> argb(icon.rgba.size());
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    argb[i] = icon.rgba[i + 3];
    argb[i + 1] = icon.rgba[i];
    argb[i + 2] = icon.rgba[i + 1];
    argb[i + 3] = icon.rgba[i + 2];
  }
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* image = g_variant_new("(ii@ay)", static_cast<gint>(icon.width), static_cast<gint>(icon.height), bytes);
  return sink(g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &image, 1));
}

// ToolTip: no icon of its own, the text as its title, no description.
VariantPtr tooltip_value(const std::string& text) {
  GVariant* no_pixmaps = g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  return sink(g_variant_new("(s@a(iiay)ss)", "", no_pixmaps, text.c_str(), ""));
}

// A dbusmenu label marks its mnemonic with '_'; the menu has none, so every
// underscore is doubled to be shown as it stands.
std::string menu_label(std::string_view text) {
  std::string label;
  for (char c : text) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

void set_mark(DbusmenuMenuitem* item, bool on) {
  dbusmenu_menuitem_property_set_int(
      item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
      on ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
}

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Runs `task` from an idle callback of the default main context: later on
// the GTK thread, never inside the callback that asks for it.
void defer(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &run_task, new std::function<void()>(std::move(task)), &delete_task);
}

std::string error_text(const ErrorPtr& error) { return error ? error->message : "unknown error"; }

}  // namespace

struct Tray::State : std::enable_shared_from_this<Tray::State> {
  struct Entry {
    std::string id;
    bool check = false;
    Ref<DbusmenuMenuitem> item;
  };

  State(TrayConfig c, std::string id, PostToLoop post, AppHandle a)
      : config(std::move(c)), item_id(std::move(id)), post_to_loop(std::move(post)), app(std::move(a)) {}

  ~State() {
    for (const Entry& entry : entries) g_signal_handlers_disconnect_by_data(entry.item.get(), this);
    if (menu_server) g_signal_handlers_disconnect_by_data(menu_server.get(), this);
  }

  // ---- the handlers, deferred
  void click(MouseButton button) {
    defer([weak = weak_from_this(), button] {
      std::shared_ptr<State> self = weak.lock();
      if (self && self->config.on_click) {
        self->config.on_click(self->app, TrayEvent{TrayEvent::Kind::Click, button, ButtonState::Up});
      }
    });
  }

  void chosen(std::string id) {
    defer([weak = weak_from_this(), id = std::move(id)] {
      std::shared_ptr<State> self = weak.lock();
      if (self && self->config.on_menu) self->config.on_menu(self->app, id);
    });
  }

  // ---- registration with the watcher: whenever one is there, the name is ours
  // and the menu is on the bus
  void register_with_watcher() {
    if (!name_owned || !watcher_present || !menu_exported) return;
    g_dbus_connection_call(bus.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<State*>(data);
    self->name_owned = true;
    self->register_with_watcher();
  }
  static void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<State*>(data)->name_owned = false;
  }
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<State*>(data);
    self->watcher_present = true;
    self->register_with_watcher();
  }
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<State*>(data)->watcher_present = false;
  }
  // A host that comes after the item may have missed it (a restarted panel
  // can keep its watcher); registering again is harmless for a watcher.
  static void on_host_registered(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                 gpointer data) {
    static_cast<State*>(data)->register_with_watcher();
  }

  // ---- org.kde.StatusNotifierItem
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    const std::string_view name = method;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate") {
      self->click(MouseButton::Left);
    } else if (name == "SecondaryActivate") {
      self->click(MouseButton::Middle);
    } else if (name == "ContextMenu") {
      self->click(MouseButton::Right);
    }
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError** error, gpointer data) {
    auto* self = static_cast<State*>(data);
    const std::string_view name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(self->item_id.c_str());
    if (name == "Title") return g_variant_new_string(kItemTitle);
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "IconName") return g_variant_new_string("");
    if (name == "IconPixmap") return g_variant_ref(self->pixmap.get());
    if (name == "ToolTip") return g_variant_ref(self->tooltip.get());
    if (name == "ItemIsMenu") return g_variant_new_boolean(self->config.menu_on_left_click);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // ---- com.canonical.dbusmenu
  // The server says "layout-updated" right after it exported the menu (and
  // after layout changes); each time, until the menu is known to be there,
  // one call to ourselves tells whether it answers now.
  static void on_layout_updated(DbusmenuServer*, guint, gint, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (self->menu_exported) return;
    g_dbus_connection_call(self->bus.get(), g_dbus_connection_get_unique_name(self->bus.get()), kMenuPath,
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           -1, nullptr, &State::on_menu_probed, new std::weak_ptr<State>(self->weak_from_this()));
  }

  static void on_menu_probed(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<State>> weak(static_cast<std::weak_ptr<State>*>(data));
    VariantPtr answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
    std::shared_ptr<State> self = weak->lock();
    if (!answer || !self || self->menu_exported) return;
    self->menu_exported = true;
    self->register_with_watcher();
  }

  static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* self = static_cast<State*>(data);
    for (const Entry& entry : self->entries) {
      if (entry.item.get() == item) self->chosen(entry.id);
    }
  }

  base::Status build_menu() {
    menu_server = Ref<DbusmenuServer>::adopt(dbusmenu_server_new(kMenuPath));
    menu_root = Ref<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    for (const MenuItem& wanted : config.menu) {
      auto item = Ref<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
      dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL, menu_label(wanted.label).c_str());
      if (!wanted.enabled) dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED, FALSE);
      if (wanted.check) {
        dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
        set_mark(item.get(), wanted.checked);
      }
      if (!dbusmenu_menuitem_child_append(menu_root.get(), item.get())) {
        return base::error("could not append the tray menu item " + wanted.id);
      }
      g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&State::on_item_activated),
                       this);
      entries.push_back(Entry{wanted.id, wanted.check, std::move(item)});
    }
    g_signal_connect(menu_server.get(), DBUSMENU_SERVER_SIGNAL_LAYOUT_UPDATED, G_CALLBACK(&State::on_layout_updated),
                     this);
    dbusmenu_server_set_root(menu_server.get(), menu_root.get());
    return {};
  }

  TrayConfig config;
  std::string item_id;
  PostToLoop post_to_loop;
  AppHandle app;
  std::string bus_name;
  Ref<GDBusConnection> bus;
  NodeInfoPtr node;
  VariantPtr pixmap;
  VariantPtr tooltip;
  Ref<DbusmenuServer> menu_server;
  Ref<DbusmenuMenuitem> menu_root;
  std::vector<Entry> entries;  // in menu order; fixed once the tray is made
  bool name_owned = false;
  bool watcher_present = false;
  bool menu_exported = false;
  // Declared last, so released first: they call back into this object.
  Registration item_object;
  OwnedName name;
  WatchedName watcher;
  Subscription hosts;
};

Tray::Tray(std::shared_ptr<State> state) : state_(std::move(state)) {}
Tray::~Tray() = default;

base::Result<std::unique_ptr<Tray>> Tray::create(TrayConfig config, std::string item_id, PostToLoop post_to_loop,
                                                 AppHandle app) {
  if (!icon_is_whole(config.icon)) return base::error("the tray icon image is empty or does not match its size");

  auto state =
      std::make_shared<State>(std::move(config), std::move(item_id), std::move(post_to_loop), std::move(app));
  state->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  state->pixmap = icon_pixmap(state->config.icon);
  state->tooltip = tooltip_value(state->config.tooltip);

  GError* raw_error = nullptr;
  state->bus = Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (!state->bus) return base::error("could not connect to the session bus: " + error_text(error));

  raw_error = nullptr;
  state->node.reset(g_dbus_node_info_new_for_xml(kIntrospection, &raw_error));
  error.reset(raw_error);
  if (!state->node) return base::error("could not describe the tray icon: " + error_text(error));

  static const GDBusInterfaceVTable vtable{&State::on_method, &State::on_get_property, nullptr, {}};
  raw_error = nullptr;
  const guint object_id = g_dbus_connection_register_object(state->bus.get(), kItemPath, state->node->interfaces[0],
                                                            &vtable, state.get(), nullptr, &raw_error);
  error.reset(raw_error);
  if (object_id == 0) return base::error("could not export the tray icon: " + error_text(error));
  state->item_object = Registration(state->bus, object_id);

  if (base::Status menu = state->build_menu(); !menu) return base::error(menu.error());

  state->name =
      OwnedName(g_bus_own_name_on_connection(state->bus.get(), state->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                             &State::on_name_acquired, &State::on_name_lost, state.get(), nullptr));
  state->watcher = WatchedName(
      g_bus_watch_name_on_connection(state->bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &State::on_watcher_appeared, &State::on_watcher_vanished, state.get(), nullptr));
  state->hosts = Subscription(
      state->bus, g_dbus_connection_signal_subscribe(state->bus.get(), kWatcherName, kWatcherName,
                                                     "StatusNotifierHostRegistered", kWatcherPath, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, &State::on_host_registered,
                                                     state.get(), nullptr));
  return std::unique_ptr<Tray>(new Tray(std::move(state)));
}

CheckItem Tray::check(std::string_view id) {
  const std::vector<State::Entry>& entries = state_->entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].id != id || !entries[i].check) continue;
    return CheckItem([weak = std::weak_ptr<State>(state_), post = state_->post_to_loop, i](bool on) -> base::Status {
      if (weak.expired()) return base::error("the tray is gone");
      post([weak, i, on] {
        if (std::shared_ptr<State> self = weak.lock()) set_mark(self->entries[i].item.get(), on);
      });
      return {};
    });
  }
  return CheckItem();
}

}  // namespace shell::gtk
