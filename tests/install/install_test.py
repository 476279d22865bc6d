#!/usr/bin/python3
"""The installed program, as the desktop finds it.

Installs the build with `cmake --install --prefix` into a temporary folder,
checks that each file is where the desktop looks for it and passes Debian's
validators, then starts the installed program under Xvfb on the private
session bus of dbus-run-session and checks that its window shows and carries
the application id.

Usage: dbus-run-session -- /usr/bin/python3 install_test.py CMAKE BUILD_DIR
"""

import json
import os
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

import gi

gi.require_version("GLib", "2.0")
from gi.repository import GLib  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from desktop_session import TITLE, Failure, check, run_path_entries, start_xvfb, visible_windows, wait_until  # noqa: E402

APP_ID = "com.fernhollow.companion"
ICON_SIZES = (32, 128, 256)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def desktop_entry(path):
    entry = GLib.KeyFile()
    entry.load_from_file(path, GLib.KeyFileFlags.NONE)
    return lambda key: entry.get_string("Desktop Entry", key)


def run(cmake, build, work):
    prefix = os.path.join(work, "prefix with space")
    installed = subprocess.run([cmake, "--install", build, "--prefix", prefix], capture_output=True, text=True)
    check(installed.returncode == 0, "cmake --install succeeds: " + installed.stderr.strip())

    program = os.path.join(prefix, "bin", "fernhollow-companion")
    check(os.access(program, os.X_OK), "the program is in bin/")
    check("" not in run_path_entries(program), "the installed program has no run path entry for the current folder")
    entry = os.path.join(prefix, "share", "applications", APP_ID + ".desktop")
    check(os.path.isfile(entry), "the desktop entry is share/applications/%s.desktop" % APP_ID)
    for size in ICON_SIZES:
        icon = os.path.join(prefix, "share", "icons", "hicolor", "%dx%d" % (size, size), "apps", APP_ID + ".png")
        check(os.path.isfile(icon) and png_size(icon) == (size, size), "the %d px icon is in the hicolor theme" % size)
    metainfo = os.path.join(prefix, "share", "metainfo", APP_ID + ".metainfo.xml")
    check(os.path.isfile(metainfo), "the metainfo file is in share/metainfo")

    validated = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
    check(validated.returncode == 0 and not validated.stdout.strip(),
          "desktop-file-validate accepts the entry without a hint: " + validated.stdout.strip())
    validated = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo], capture_output=True, text=True)
    check(validated.returncode == 0, "appstreamcli accepts the metainfo: " + validated.stdout.strip())

    key = desktop_entry(entry)
    check(shlex.split(key("Exec")) == [program], "the entry runs the installed program")
    check(key("Name") == TITLE and key("Icon") == APP_ID and key("StartupWMClass") == APP_ID,
          "the entry names the program, its icon and its window class")
    check(key("Categories") == "Game;", "the entry sits under Game alone, so a menu lists it once")

    # ---- the installed program starts and shows its window
    config_home, home, runtime = (os.path.join(work, d) for d in ("config", "home", "run"))
    for folder in (config_home, home, runtime):
        os.makedirs(folder, mode=0o700)
    os.makedirs(os.path.join(config_home, "Fernhollow"))
    with open(os.path.join(config_home, "Fernhollow", "companion.json"), "w") as f:
        json.dump({"wow_dir": os.path.join(work, "no game here"), "api_url": "http://127.0.0.1:9/api"}, f)

    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, XDG_CONFIG_HOME=config_home, HOME=home, XDG_RUNTIME_DIR=runtime,
               GDK_BACKEND="x11", NO_AT_BRIDGE="1", WEBKIT_DISABLE_COMPOSITING_MODE="1")
    log = open(os.path.join(work, "companion.log"), "w")
    process = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        def shown():
            if process.poll() is not None:
                raise Failure("the program ended with %s" % process.returncode)
            return visible_windows(display)

        windows = wait_until(shown, "the installed program shows its window", 20)
        wm_class = subprocess.run(["xprop", "-display", display, "-id", str(windows[0]), "WM_CLASS"],
                                  capture_output=True, text=True, timeout=10).stdout.strip()
        check(wm_class == 'WM_CLASS(STRING) = "%s", "%s"' % (APP_ID, APP_ID),
              "the window's class is the application id (%s)" % wm_class)

        autostart = os.path.join(config_home, "autostart", "fernhollow-companion.desktop")
        wait_until(lambda: os.path.exists(autostart), "the first start writes the autostart entry")
        check(shlex.split(desktop_entry(autostart)("Exec")) == [program, "--autostart"],
              "the autostart entry names the installed program")
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
        log.close()
        xvfb.terminate()
        xvfb.wait()


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="fh-install-")
    try:
        run(sys.argv[1], os.path.abspath(sys.argv[2]), work)
    except Failure as failure:
        print("FAIL:", failure, flush=True)
        log = os.path.join(work, "companion.log")
        if os.path.exists(log):
            with open(log) as f:
                print(f.read())
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
