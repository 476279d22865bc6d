#!/usr/bin/python3
"""Quits in the first pass of a start, end to end.

Starts the real fernhollow-companion again and again with a game folder set
and a large ledger, under Xvfb on the private session bus of dbus-run-session,
with the fake site on 127.0.0.1, and quits each start at another moment of
its first pass, timed from the tray item's registration (the pass begins as
the item is made): by a quit signal (SIGTERM, SIGINT and SIGHUP in turn) and
by the tray's "Quit". Every quit must end the program with exit code 0 and
leave the settings file whole. A start whose pass set up its site client
while the process ended used to die there (SIGSEGV).

Usage: dbus-run-session -- /usr/bin/python3 quit_test.py PROGRAM ARTEFACT_DIR [STARTS]
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from desktop_session import Failure, check, run_within, start_xvfb, stop_xvfb, wait_until
from e2e_test import (ANN, CID, FakeSite, GLib, TrayHost, Watcher, exit_code_after, pump, temporary_settings,
                      write_saved_variables)

STARTS = 48  # of each kind of quit
LEDGER = 50000  # entries: the first pass copies and keeps them, as a long-used companion does
OVERALL_LIMIT = 600  # seconds


def tight_wait(predicate, what, limit):
    """Asks `predicate` every millisecond, the bus answered meanwhile; gives the time it first held."""
    wait_until(predicate, what, limit, lambda _: (pump(0), time.sleep(0.001)))
    return time.monotonic()


class Starts:
    """Starts the program with one settings file and game folder, each start's output in one log."""

    def __init__(self, program, env, log_path, watcher, site, config_home):
        self.program, self.env, self.watcher, self.site, self.config_home = program, env, watcher, site, config_home
        self.log = open(log_path, "w")
        self.whole = self.settings()

    def settings(self):
        with open(os.path.join(self.config_home, "Fernhollow", "companion.json")) as f:
            return json.load(f)

    def start(self, what):
        print("start: %s" % what, file=self.log, flush=True)
        process = subprocess.Popen([self.program, "--autostart"], env=self.env, stdout=self.log,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        return process, time.monotonic()

    def registered(self, process):
        """Waits for the start's tray item; gives the time it was seen."""
        name = TrayHost(process.pid).name
        seen = tight_wait(lambda: name in self.watcher.registered or process.poll() is not None,
                          "the start registers its tray item", 20)
        if process.poll() is not None:
            raise Failure("the start ended with %s before its tray item; see %s" % (process.poll(), self.log.name))
        return seen

    def inbox_asked(self, since):
        return any(t >= since for t, _, _ in self.site.inbox_requests())

    def ended(self, process, what):
        """The start's exit code after its quit; its settings file must be whole and alone."""
        code = exit_code_after(process, what)
        check(not temporary_settings(self.config_home) and self.settings() == self.whole,
              "%s leaves the settings file whole and no temporary file" % what)
        return code


def spread(first, last, count):
    return [first + (last - first) * i / (count - 1) for i in range(count)]


def run(program, artefacts, starts):
    work = tempfile.mkdtemp(prefix="fh-quit-")
    config_home, home, runtime = (os.path.join(work, d) for d in ("config", "home", "run"))
    for folder in (config_home, home, runtime):
        os.makedirs(folder, mode=0o700)
    wow = os.path.join(work, "World of Warcraft")
    write_saved_variables(os.path.join(wow, "WTF", "Account", "ANN", "SavedVariables", "Fernhollow.lua"), ANN)
    write_saved_variables(os.path.join(wow, "WTF", "Account", "CID", "SavedVariables", "Fernhollow.lua"), CID)
    os.makedirs(os.path.join(wow, "Interface", "AddOns", "Fernhollow"))

    site = FakeSite()
    settings = os.path.join(config_home, "Fernhollow", "companion.json")
    os.makedirs(os.path.dirname(settings))
    # The sessions of the game folder are in the ledger already: each first pass builds its client, sends
    # nothing and asks for the inbox, and the file stays as it is.
    ledger = {"old:%06d" % n: {"at": "2024-01-01 00:00:00", "url": "https://fernhollow.gg/s/%d" % n}
              for n in range(LEDGER)}
    for key in ("2024:raid:17", "2024:dungeon:3"):
        ledger[key] = {"at": "2024-01-01 00:00:00", "url": "https://fernhollow.gg/s/" + key}
    with open(settings, "w") as f:
        json.dump({"wow_dir": wow, "api_url": "http://127.0.0.1:%d/api" % site.port, "uploaded": ledger,
                   "autostart_version": "1.3.0", "autostart_off": True}, f)

    xvfb, display = start_xvfb()
    env = {k: v for k, v in os.environ.items()
           if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "request_method")}
    env.update(DISPLAY=display, XDG_CONFIG_HOME=config_home, HOME=home, XDG_RUNTIME_DIR=runtime,
               GDK_BACKEND="x11", NO_AT_BRIDGE="1", WEBKIT_DISABLE_COMPOSITING_MODE="1")
    watcher = Watcher()
    runs = Starts(program, env, os.path.join(artefacts, "companion-quit.log"), watcher, site, config_home)
    failures = []
    try:
        # Where the first pass lies: from the start to its tray item, and on to its inbox request.
        process, began = runs.start("to find the first pass")
        registered = runs.registered(process) - began
        asked = tight_wait(lambda: runs.inbox_asked(began), "the first pass asks the site for the inbox", 20) - began
        os.kill(process.pid, signal.SIGTERM)
        check(runs.ended(process, "the first start's SIGTERM") == 0, "the first start ends with exit code 0")
        print("the tray item registers %.3f s after the start, the inbox is asked %.3f s after it"
              % (registered, asked), flush=True)

        # Each moment once with a quit signal (SIGTERM, SIGINT and SIGHUP in turn) and once with "Quit".
        signals = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
        for n, after in enumerate(spread(0.0, max(asked - registered, 0.0) + 0.02, starts)):
            for how in (signals[n % len(signals)], "Quit"):
                what = "%s %.3f s after the tray item registered" % (
                    '"Quit"' if how == "Quit" else signal.Signals(how).name, after)
                process, _ = runs.start(what)
                seen = runs.registered(process)
                time.sleep(max(0.0, seen + after - time.monotonic()))
                if how == "Quit":
                    try:
                        TrayHost(process.pid).click("Quit")
                    except GLib.Error as error:  # the program may be going down already
                        print("the click was not answered: %s" % error.message, file=runs.log, flush=True)
                else:
                    os.kill(process.pid, how)
                code = runs.ended(process, what)
                if code != 0:
                    failures.append("%s ended with %s" % (what, code))
        print("%d of %d quits ended with another exit code than 0" % (len(failures), 2 * starts), flush=True)
        check(not failures, "every quit ends the program with exit code 0: " + "; ".join(failures))
    finally:
        runs.log.close()
        stop_xvfb(xvfb)
        site.close()
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    program, artefacts = (os.path.abspath(a) for a in sys.argv[1:3])
    starts = int(sys.argv[3]) if len(sys.argv) == 4 else STARTS
    os.makedirs(artefacts, exist_ok=True)
    return run_within(OVERALL_LIMIT, run, program, artefacts, starts)


if __name__ == "__main__":
    sys.exit(main())
