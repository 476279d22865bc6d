#!/usr/bin/python3
"""The whole program, end to end.

Runs the real fernhollow-companion under Xvfb on the private session bus of
dbus-run-session, with its own config and home folders, a game folder with
two accounts and a guild relay, and a fake site on 127.0.0.1. The script is
the tray host: it reads and clicks the dbusmenu, clicks the icon, and closes
the window the way a window manager does (WM_DELETE_WINDOW).

Usage: dbus-run-session -- /usr/bin/python3 e2e_test.py PROGRAM ARTEFACT_DIR STAND_IN SCOPE_PROBE

STAND_IN is a stand-in companion library that ends the process with exit
code 7; SCOPE_PROBE a preload library that reports the program's global scope.
"""

import base64
import ctypes
import http.server
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

import desktop_session  # noqa: E402
from desktop_session import (TITLE, Failure, check, run_path_entries, run_within, start_xvfb,  # noqa: E402
                             stop_xvfb, visible_windows)

APP_ID = "com.fernhollow.companion"
LABELS = ["Open", "Scan now", "fernhollow.gg/account", "Start with Windows", "Quit"]
TIME_TEXT = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$")
OVERALL_LIMIT = 170  # seconds; every wait below has its own, shorter limit
QUIT_SIGNALS = {signal.SIGTERM, signal.SIGINT, signal.SIGHUP}


def pump(seconds):
    """Lets the watcher answer the bus while the script waits."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.02)


def wait_until(predicate, what, limit=15.0):
    """Waits with the bus answered meanwhile."""
    return desktop_session.wait_until(predicate, what, limit, pump)


# ---- the fake site ---------------------------------------------------------------


class FakeSite:
    """Answers the two API calls and records every request with its time."""

    def __init__(self):
        self.requests = []  # (monotonic time, path, parsed body)
        self.lock = threading.Lock()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("content-length", "0"))
                body = json.loads(self.rfile.read(length) or b"null")
                with site.lock:
                    site.requests.append((time.monotonic(), self.path, body))
                    count = len(site.requests)
                if self.path == "/api/chronicle/upload/":
                    self.answer(201, {"id": "s%d" % count, "created": True,
                                      "url": "http://127.0.0.1:%d/s/%d" % (site.port, count)})
                elif self.path == "/api/chronicle/inbox/":
                    self.answer(200, {"guild": {"name": "Oakshield", "xp": 1200}})
                else:
                    self.answer(404, {"detail": "no such page"})

            def answer(self, status, value):
                data = json.dumps(value).encode()
                self.send_response(status)
                self.send_header("content-type", "application/json")
                self.send_header("content-length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def of(self, path):
        with self.lock:
            return [r for r in self.requests if r[1] == path]

    def uploads(self):
        return self.of("/api/chronicle/upload/")

    def inbox_requests(self):
        return self.of("/api/chronicle/inbox/")

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# ---- the game folder -------------------------------------------------------------


def lua_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_saved_variables(path, chars, relay=None):
    """Writes a Fernhollow.lua: chars is name -> (link, {session key: json text})."""
    parts = []
    for name, (link, sessions) in chars.items():
        entries = ", ".join("[%s] = %s" % (lua_string(k), lua_string(v)) for k, v in sessions.items())
        parts.append('[%s] = { ["link"] = %s, ["sessions"] = { %s } }' % (lua_string(name), lua_string(link), entries))
    text = 'FernhollowDB = { ["chars"] = { %s }' % ", ".join(parts)
    if relay:
        entries = ", ".join('[%s] = { ["code"] = %s, ["b64"] = %s, ["from"] = %s }'
                            % (lua_string(k), lua_string(e["code"]), lua_string(e["b64"]), lua_string(e["from"]))
                            for k, e in relay.items())
        text += ', ["relay"] = { %s }' % entries
    text += " }\n"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


RELAYED = {"r": 2, "by": "Bob"}
ANN = {"Ann-Realm": ("CODE1", {"2024:raid:17": '{"a":1}'})}
RELAY = {"x:y": {"code": "CODE1", "b64": base64.b64encode(json.dumps(RELAYED).encode()).decode(), "from": "Bob"}}
CID = {"Cid-Realm": ("CODE2", {"2024:dungeon:3": '{"c":3}'})}


# ---- X ---------------------------------------------------------------------------


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def request_close(display, window):
    """Sends WM_DELETE_WINDOW, as a window manager does when the user closes a window."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise Failure("cannot open display " + display)
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


# ---- the tray host ---------------------------------------------------------------

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
</interface></node>"""


class Watcher:
    """The desktop's StatusNotifierWatcher: records every item that registers."""

    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.registered = []
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.object = self.bus.register_object("/StatusNotifierWatcher", info, self.on_call, None, None)
        owned = []
        self.name = Gio.bus_own_name_on_connection(self.bus, "org.kde.StatusNotifierWatcher",
                                                   Gio.BusNameOwnerFlags.NONE, lambda *_: owned.append(1), None)
        wait_until(lambda: owned, "the test owns the StatusNotifierWatcher name", 10)

    def on_call(self, bus, sender, path, interface, method, params, invocation):
        self.registered.append(params.unpack()[0])
        invocation.return_value(None)


class TrayHost:
    def __init__(self, pid):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.name = "org.kde.StatusNotifierItem-%d-1" % pid

    def _call(self, dest, path, iface, method, params, reply=None):
        return self.bus.call_sync(dest, path, iface, method, params,
                                  GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 5000, None)

    def on_bus(self):
        return self._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          GLib.Variant("(s)", (self.name,)), "(b)").unpack()[0]

    def item(self, method, *args):
        signature = {"Activate": "(ii)", "SecondaryActivate": "(ii)", "ContextMenu": "(ii)"}[method]
        self._call(self.name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                   GLib.Variant(signature, args))

    def property(self, name):
        return self._call(self.name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)").unpack()[0]

    def layout(self):
        _, (_, _, children) = self._call(self.name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                         GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
        return [(node_id, props) for node_id, props, _ in children]

    def menu_id(self, label):
        for node_id, props in self.layout():
            if props.get("label") == label:
                return node_id
        raise Failure("no menu item " + label)

    def mark(self):
        for _, props in self.layout():
            if props.get("label") == "Start with Windows":
                return props.get("toggle-state")
        raise Failure("no check item")

    def click(self, label):
        self._call(self.name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                   GLib.Variant("(isvu)", (self.menu_id(label), "clicked", GLib.Variant("i", 0), 0)))


# ---- the program -----------------------------------------------------------------


class Companion:
    def __init__(self, program, env, log_path, watcher, *args, ignored=(), signal_at_start=None):
        """Starts the program with the signals `ignored` ignored, sends it `signal_at_start` in its first
        moments, and waits until its tray item registers."""
        self.log = open(log_path, "w")

        def ignore():
            for sig in ignored:
                signal.signal(sig, signal.SIG_IGN)

        self.process = subprocess.Popen([program, *args], env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                        start_new_session=True, preexec_fn=ignore)
        if signal_at_start:
            time.sleep(0.05)
            os.kill(self.process.pid, signal_at_start)
        self.host = TrayHost(self.process.pid)
        wait_until(lambda: self.host.name in watcher.registered or self.ended(),
                   "%s %s registers its tray item with the watcher" % (os.path.basename(program), " ".join(args)),
                   20)
        check(self.host.on_bus(), "the item's name is on the bus")

    def running(self):
        return self.process.poll() is None

    def ended(self):
        if self.process.poll() is not None:
            raise Failure("the program ended with %s; see %s" % (self.process.returncode, self.log.name))
        return False

    def quit(self):
        self.host.click("Quit")
        try:
            code = self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end after Quit")
        check(code == 0, "Quit ends the program with exit code 0 (got %s)" % code)

    def kill(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        self.log.close()


def process_stats():
    """(pid, the fields of its /proc stat after the name: state, ppid, pgrp, ...) of every process."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                yield int(entry), f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue


def web_processes(pid):
    """The child processes of pid (WebKit's web and network processes)."""
    return [child for child, fields in process_stats() if int(fields[1]) == pid]


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def group_left(pgid):
    """The living processes of the process group pgid."""
    return [pid for pid, fields in process_stats() if fields[0] != "Z" and int(fields[2]) == pgid]


def blocked_signals(pid):
    """The signals pid blocks, from its SigBlk mask."""
    with open("/proc/%d/status" % pid) as f:
        mask = int(next(line.split()[1] for line in f if line.startswith("SigBlk:")), 16)
    return {sig for sig in signal.Signals if mask & (1 << (sig - 1))}


def temporary_settings(config_home):
    """The temporary files that a save of companion.json under config_home has on its way."""
    folder = os.path.join(config_home, "Fernhollow")
    try:
        return [n for n in os.listdir(folder) if n.startswith("companion.json.tmp-")]
    except FileNotFoundError:
        return []


def save_on_its_way(config_home, limit):
    """Waits up to limit seconds for a save of companion.json under config_home to be on its way; gives
    whether one was seen."""
    end = time.monotonic() + limit
    while not temporary_settings(config_home):
        if time.monotonic() > end:
            return False
        time.sleep(0.001)
    return True


def exit_code_after(process, name, limit=10):
    """The exit code of process, which must end within limit seconds of the signal name."""
    try:
        return process.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        raise Failure("the program did not end within %d s after %s" % (limit, name))


def quit_at_start(program, args, env, log_path, sig, after, name, limit=10):
    """Starts the program, sends it sig `after` seconds later and checks that it then ends within `limit`
    seconds with exit code 0. Gives the process and whether it still ran when the signal came."""
    with open(log_path, "a") as log:
        process = subprocess.Popen([program, *args], env=env, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
    time.sleep(after)
    running = process.poll() is None
    os.kill(process.pid, sig)
    code = exit_code_after(process, name, limit)
    check(code == 0, "%s ends the program with exit code 0 (got %s)" % (name, code))
    return process, running


def quit_while_waiting(program, env, log_path, sig, what):
    """Starts the program, which waits on something outside (what), and signals it 1.5 s later: it must end
    within 3 s with exit code 0."""
    _, waited = quit_at_start(program, [], env, log_path, sig, 1.5,
                              "%s while %s" % (signal.Signals(sig).name, what), 3)
    check(waited, "a start waits while %s" % what)


def check_library_loading(program, stand_in, work, env):
    """The program file opens its own library by its full path, whatever the current folder and the library
    path hold. Started with no display and no bus, the real library ends at once with its own error."""
    check("" not in run_path_entries(program), "the program file has no run path entry for the current folder")
    current, links, alone = (os.path.join(work, d) for d in ("current", "links", "alone"))
    for folder in (current, links, alone):
        os.makedirs(folder)
    shutil.copy(stand_in, current)
    linked = os.path.join(links, "fernhollow-companion")
    os.symlink(program, linked)
    shutil.copy(program, alone)
    alone = os.path.join(alone, os.path.basename(program))
    bare = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    bare["LD_LIBRARY_PATH"] = os.path.dirname(stand_in)
    missing = os.path.join(os.path.dirname(alone), "libfernhollow-companion.so: cannot open shared object file")
    for path, what, error in ((program, "the program file", "cannot open the display"),
                              (linked, "a link to the program file", "cannot open the display"),
                              (alone, "a program file without its library, which names where it looked", missing)):
        ran = subprocess.run([path], cwd=current, env=bare, capture_output=True, text=True, timeout=30)
        check(ran.returncode == 101 and "error while running the companion: " in ran.stderr and error in ran.stderr,
              "%s loads no stand-in from the current folder or the library path (%s: %s)"
              % (what, ran.returncode, ran.stderr.strip()))


def read_json(path):
    with open(path) as f:
        return json.load(f)


def run(program, artefacts, stand_in, scope_probe):
    work = tempfile.mkdtemp(prefix="fh-e2e-")
    config_home, home, runtime = (os.path.join(work, d) for d in ("config", "home", "run"))
    for folder in (config_home, home, runtime):
        os.makedirs(folder, mode=0o700)
    wow = os.path.join(work, "World of Warcraft")
    ann_file = os.path.join(wow, "WTF", "Account", "ANN", "SavedVariables", "Fernhollow.lua")
    cid_file = os.path.join(wow, "WTF", "Account", "CID", "SavedVariables", "Fernhollow.lua")
    write_saved_variables(ann_file, ANN, RELAY)
    write_saved_variables(cid_file, CID)
    addon = os.path.join(wow, "Interface", "AddOns", "Fernhollow")
    os.makedirs(addon)

    site = FakeSite()
    settings = os.path.join(config_home, "Fernhollow", "companion.json")
    os.makedirs(os.path.dirname(settings))
    with open(settings, "w") as f:
        json.dump({"wow_dir": wow, "api_url": "http://127.0.0.1:%d/api" % site.port}, f)
    entry = os.path.join(config_home, "autostart", "fernhollow-companion.desktop")

    xvfb, display = start_xvfb()
    env = {k: v for k, v in os.environ.items()
           if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "request_method")}
    env.update(DISPLAY=display, XDG_CONFIG_HOME=config_home, HOME=home, XDG_RUNTIME_DIR=runtime,
               GDK_BACKEND="x11", NO_AT_BRIDGE="1", WEBKIT_DISABLE_COMPOSITING_MODE="1")
    started = []
    try:
        check_library_loading(program, stand_in, work, env)

        # ---- first start: no --autostart, a fresh settings file
        watcher = Watcher()
        app = Companion(program, env, os.path.join(artefacts, "companion-1.log"), watcher)
        started.append(app)
        host = app.host

        layout = host.layout()  # at once: a host reads the menu as soon as the item registers
        check([props.get("label") for _, props in layout] == LABELS, "the menu holds its five items in order")
        ids = [node_id for node_id, _ in layout]
        check(len(set(ids)) == 5 and all(i > 0 for i in ids), "each menu item has an id of its own")
        check(all("type" not in props for _, props in layout), "the menu has no separators")
        check([props.get("toggle-type", "") for _, props in layout] == ["", "", "", "checkmark", ""],
              "only the start item is a check item")
        check(host.property("ItemIsMenu") is False, "a left click is not a menu click")
        check(host.property("ToolTip")[2] == TITLE, "the tooltip names the program")
        check(host.property("Id") == APP_ID, "the item's Id is the application id")
        width, height, pixels = host.property("IconPixmap")[0]
        check(width > 0 and len(pixels) == width * height * 4, "the icon has whole ARGB pixels")

        # The first start switches start with the system on.
        wait_until(lambda: os.path.exists(entry), "the first start writes the autostart entry")
        with open(entry) as f:
            exec_line = [line[5:] for line in f.read().splitlines() if line.startswith("Exec=")]
        check([shlex.split(e) for e in exec_line] == [[program, "--autostart"]],
              "the entry starts the program with the one argument --autostart")
        check(host.mark() == 1, "the check mark shows start with the system on")

        windows = wait_until(lambda: visible_windows(display), "the window is shown at a start by hand")

        # The first pass sends the three sessions once each and asks for the inbox.
        wait_until(lambda: len(site.uploads()) >= 3 and site.inbox_requests(), "the first pass reaches the site")
        pump(0.5)
        bodies = sorted((json.dumps(b, sort_keys=True) for _, _, b in site.uploads()))
        expected = sorted(json.dumps(b, sort_keys=True) for b in (
            {"code": "CODE1", "session": {"a": 1}}, {"code": "CODE1", "session": RELAYED},
            {"code": "CODE2", "session": {"c": 3}}))
        check(bodies == expected, "each session (the relayed one too) is sent once with its code")
        check(site.inbox_requests()[0][2] == {"codes": ["CODE1", "CODE2"]}, "the inbox is asked for both codes")
        first_pass_end = site.inbox_requests()[-1][0]

        inbox = os.path.join(addon, "Inbox.lua")
        wait_until(lambda: os.path.exists(inbox), "Inbox.lua is written into the addon's folder")
        with open(inbox) as f:
            text = f.read()
        check("FernhollowInbox = " in text and "Oakshield" in text and "1200" in text,
              "Inbox.lua holds the site's answer")

        def ledger():
            try:
                return read_json(settings).get("uploaded", {})
            except (OSError, ValueError):
                return {}

        wait_until(lambda: len(ledger()) == 3, "companion.json holds three ledger entries")
        urls = {b["url"] for b in ledger().values()}
        check(set(ledger()) == {"2024:raid:17", "x:y", "2024:dungeon:3"}, "the ledger is keyed by session key")
        check(all(TIME_TEXT.match(b["at"]) for b in ledger().values()), "each entry has its local time")
        check(all(u.startswith("http://127.0.0.1:%d/s/" % site.port) for u in urls), "each entry has the site's url")
        check(read_json(settings)["autostart_version"] == "1.3.0", "the settings record version 1.3.0")

        # ---- the window: closing hides it, the icon and "Open" bring it back
        request_close(display, windows[0])
        wait_until(lambda: not visible_windows(display), "closing the window hides it")
        pump(0.5)
        check(app.running(), "the program keeps running in the tray")

        host.item("ContextMenu", 0, 0)
        host.item("SecondaryActivate", 0, 0)
        pump(1)
        check(not visible_windows(display), "right and middle clicks leave the window hidden")

        host.item("Activate", 0, 0)
        shown = wait_until(lambda: visible_windows(display), "a left click shows the window")
        check(shown == windows, "it is the same window, hidden and shown, not made anew")
        pump(1)
        subprocess.run(["import", "-display", display, "-window", "root", os.path.join(artefacts, "window.png")],
                       check=True, timeout=20)

        request_close(display, windows[0])
        wait_until(lambda: not visible_windows(display), "closing hides the window again")
        host.click("Open")
        wait_until(lambda: visible_windows(display), '"Open" shows the window')

        # ---- "Scan now" runs a pass at once: a session added since is sent
        before = len(site.uploads())
        write_saved_variables(ann_file, {"Ann-Realm": ("CODE1", {"2024:raid:17": '{"a":1}',
                                                                 "2024:raid:18": '{"a":2}'})}, RELAY)
        host.click("Scan now")
        wait_until(lambda: len(site.uploads()) > before, '"Scan now" sends the new session')
        arrived, _, body = site.uploads()[-1]
        check(body == {"code": "CODE1", "session": {"a": 2}}, "only the new session is sent")
        check(arrived < first_pass_end + 30, "it came before the background pass was due")
        wait_until(lambda: "2024:raid:18" in ledger(), "the new session enters the ledger")

        # ---- "Start with Windows" switches the entry off and on again
        host.click("Start with Windows")
        wait_until(lambda: not os.path.exists(entry), "the first click removes the autostart entry")
        wait_until(lambda: host.mark() == 0, "the check mark goes off")
        wait_until(lambda: read_json(settings)["autostart_off"] is True, "autostart_off becomes true")
        host.click("Start with Windows")
        wait_until(lambda: os.path.exists(entry), "the second click writes the entry again")
        wait_until(lambda: host.mark() == 1, "the check mark comes back on")
        wait_until(lambda: read_json(settings)["autostart_off"] is False, "autostart_off becomes false")

        app.quit()
        app.kill()

        # ---- a start by the session: hidden, tray and scans as usual; a preload library finds GTK in the
        # program's global scope, as GModule's look-ups of the program's own symbols do
        uploads, inbox_asks = len(site.uploads()), len(site.inbox_requests())
        scope_report = os.path.join(work, "scope")
        app = Companion(program, dict(env, LD_PRELOAD=scope_probe, FH_SCOPE_REPORT=scope_report),
                        os.path.join(artefacts, "companion-2.log"), watcher, "--autostart")
        started.append(app)
        with open(scope_report) as f:
            check(f.read() == "global", "the library's GTK is in the program's global scope")
        wait_until(lambda: len(site.inbox_requests()) > inbox_asks, "the background pass runs after --autostart")
        pump(1)
        check(not visible_windows(display), "--autostart keeps the window hidden")
        check(len(site.uploads()) == uploads, "nothing in the ledger is sent again")
        check(app.host.mark() == 1, "the check mark shows the entry")

        # ---- later starts hand over to the running copy and end at once
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        owner_pid = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetConnectionUnixProcessID", GLib.Variant("(s)", (APP_ID,)),
                                  GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        check(owner_pid == app.process.pid, "the running copy owns the application id on the session bus")

        def files_state():
            found = {}
            for folder, _, names in os.walk(config_home):
                for name in names:
                    path = os.path.join(folder, name)
                    info = os.stat(path)
                    with open(path, "rb") as f:
                        found[path] = (info.st_ino, info.st_mtime_ns, f.read())
            return found

        before = files_state()
        registrations = len(watcher.registered)
        for args, shows in ((["--autostart"], False), ([], True)):
            with open(os.path.join(artefacts, "companion-later.log"), "a") as log:
                later = subprocess.run([program, *args], env=env, stdout=log, stderr=subprocess.STDOUT, timeout=20)
            check(later.returncode == 0, "a later start %s ends with exit code 0" % (" ".join(args) or "by hand"))
            check(len(watcher.registered) == registrations, "it makes no tray item of its own")
            if shows:
                wait_until(lambda: visible_windows(display), "a later start by hand shows the running copy's window")
            else:
                pump(1)
                check(not visible_windows(display), "a later start with --autostart leaves the window hidden")
        check(files_state() == before, "later starts change nothing in the config folder")
        check(app.running(), "the running copy goes on")

        # ---- a start that waits ends at once on a quit signal: here on a running copy that does not answer
        os.kill(app.process.pid, signal.SIGSTOP)
        try:
            quit_while_waiting(program, env, os.path.join(artefacts, "companion-waiting.log"), signal.SIGINT,
                               "the running copy is stopped")
        finally:
            os.kill(app.process.pid, signal.SIGCONT)
        check(files_state() == before, "it changes nothing in the config folder")
        check(app.running(), "the running copy goes on")
        app.quit()

        # ... and on a display that does not answer
        stopped_x, stopped_display = start_xvfb()
        stopped_x.send_signal(signal.SIGSTOP)
        try:
            quit_while_waiting(program, dict(env, DISPLAY=stopped_display),
                               os.path.join(artefacts, "companion-waiting.log"), signal.SIGTERM,
                               "the X server is stopped")
        finally:
            stopped_x.send_signal(signal.SIGCONT)
            stopped_x.terminate()
            stopped_x.wait()
        check(files_state() == before and not temporary_settings(config_home),
              "it leaves the settings file whole and no temporary file")

        # ---- a quit signal inherited as ignored stays ignored, from the first moment on
        app = Companion(program, env, os.path.join(artefacts, "companion-ignored.log"), watcher, "--autostart",
                        ignored=(signal.SIGHUP, signal.SIGINT), signal_at_start=signal.SIGHUP)
        started.append(app)
        os.kill(app.process.pid, signal.SIGHUP)
        os.kill(app.process.pid, signal.SIGINT)
        pump(2)
        check(app.running(), "SIGHUP and SIGINT inherited as ignored leave the program running")
        os.kill(app.process.pid, signal.SIGTERM)
        code = exit_code_after(app.process, "SIGTERM with SIGHUP and SIGINT ignored")
        check(code == 0, "SIGTERM then ends it with exit code 0 (got %s)" % code)

        # ---- a signal is a clean quit, also in the middle of a large save
        with open(settings) as f:
            big = json.load(f)
        for n in range(200000):
            big["uploaded"]["old:%06d" % n] = {"at": "2024-01-01 00:00:00", "url": "https://fernhollow.gg/s/%d" % n}
        with open(settings, "w") as f:
            json.dump(big, f)
        sessions = dict(ANN["Ann-Realm"][1])
        for number, sig in enumerate((signal.SIGTERM, signal.SIGINT, signal.SIGHUP)):
            name = signal.Signals(sig).name
            key = "2024:raid:%d" % (50 + number)
            sessions[key] = '{"a":%d}' % (50 + number)
            write_saved_variables(ann_file, {"Ann-Realm": ("CODE1", sessions)}, RELAY)
            app = Companion(program, env, os.path.join(artefacts, "companion-%s.log" % name), watcher, "--autostart")
            started.append(app)
            # Signalled as soon as the save of the new session is seen on its way (or once it is done).
            uploads = lambda: [b for _, _, b in site.uploads() if b["session"] == {"a": 50 + number}]
            wait_until(uploads, "the new session is sent (%s)" % name, 30)
            save_on_its_way(config_home, 5)
            helpers = web_processes(app.process.pid)
            check(all(not blocked_signals(pid) & QUIT_SIGNALS for pid in helpers),
                  "the helpers start with the quit signals open (%s)" % name)
            os.kill(app.process.pid, sig)
            code = exit_code_after(app.process, name)
            check(code == 0, "%s ends the program with exit code 0 (got %s)" % (name, code))
            check(helpers, "the program had WebKit helper processes")
            wait_until(lambda: not any(alive(pid) for pid in helpers), "the helpers end with it (%s)" % name, 10)
            check(not temporary_settings(config_home), "%s leaves no temporary settings file" % name)
            check(key in ledger() and len(ledger()) > 200000, "%s leaves the whole ledger in the file" % name)

        # ---- a signal in the first moments of a start is the clean quit too
        whole = ledger()
        fresh = os.path.join(work, "fresh-config")
        os.makedirs(fresh, mode=0o700)
        for sig, args, config in ((signal.SIGTERM, [], config_home), (signal.SIGINT, ["--autostart"], config_home),
                                  (signal.SIGHUP, [], fresh)):
            name = "%s at the start%s" % (signal.Signals(sig).name, " without settings" if config == fresh else "")
            early, _ = quit_at_start(program, args, dict(env, XDG_CONFIG_HOME=config),
                                     os.path.join(artefacts, "companion-early.log"), sig, 0.05, name)
            wait_until(lambda: not group_left(early.pid), "no process of it is left (%s)" % name, 10)
            check(not temporary_settings(config), "%s leaves no temporary settings file" % name)
            if config == config_home:
                check(ledger() == whole, "%s leaves the settings file whole" % name)

        # ---- a signal while a start saves the game folder it found: the save is finished first
        prefix = os.path.join(work, "wine")
        found = os.path.join(prefix, "dosdevices", "c:", "Program Files (x86)", "World of Warcraft")
        os.makedirs(found)
        finding = os.path.join(work, "finding-config")
        os.makedirs(os.path.join(finding, "Fernhollow"), mode=0o700)
        found_settings = os.path.join(finding, "Fernhollow", "companion.json")
        with open(found_settings, "w") as f:
            json.dump(dict(read_json(settings), wow_dir=None), f)
        with open(os.path.join(artefacts, "companion-found.log"), "w") as log:
            process = subprocess.Popen([program, "--autostart"], env=dict(env, XDG_CONFIG_HOME=finding,
                                                                          WINEPREFIX=prefix),
                                       stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        saving = save_on_its_way(finding, 20)
        os.kill(process.pid, signal.SIGTERM)
        code = exit_code_after(process, "SIGTERM while the start saves the folder it found")
        check(saving, "a start saves the game folder it found")
        check(code == 0, "SIGTERM while the start saves ends it with exit code 0 (got %s)" % code)
        check(not temporary_settings(finding), "it leaves no temporary settings file")
        saved = read_json(found_settings)
        check(saved["wow_dir"] == found and saved["uploaded"] == whole, "the save of the found folder is whole")
    finally:
        for app in started:
            app.kill()
        stop_xvfb(xvfb)
        site.close()
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    program, artefacts, stand_in, scope_probe = (os.path.abspath(a) for a in sys.argv[1:])
    os.makedirs(artefacts, exist_ok=True)
    return run_within(OVERALL_LIMIT, run, program, artefacts, stand_in, scope_probe)


if __name__ == "__main__":
    sys.exit(main())
