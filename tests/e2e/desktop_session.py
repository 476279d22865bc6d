"""What the tests of the real program share: their failure, a checked step, a
wait for a condition, a run within a time limit, a private X server and the
program's visible windows on it."""

import os
import signal
import subprocess
import time

TITLE = "Fernhollow Companion"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("ok:", what, flush=True)


def wait_until(predicate, what, limit=15.0, pause=time.sleep):
    """Asks `predicate` every tenth of a second, pausing with `pause`, until it gives a true value."""
    end = time.monotonic() + limit
    while True:
        value = predicate()
        if value:
            print("ok:", what, flush=True)
            return value
        if time.monotonic() > end:
            raise Failure("timed out after %.0f s: %s" % (limit, what))
        pause(0.1)


def run_within(limit, run, *args):
    """Runs run(*args), failing it after limit seconds; prints PASS or FAIL and gives the exit code."""
    def out_of_time(*_):
        raise Failure("the test ran longer than %d s" % limit)

    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(limit)
    try:
        run(*args)
    except Failure as failure:
        print("FAIL:", failure, flush=True)
        return 1
    finally:
        signal.alarm(0)
    print("PASS", flush=True)
    return 0


def start_xvfb():
    """Starts Xvfb on a display number it picks itself; gives the process and the display."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    end = time.monotonic() + 15
    while not number.endswith(b"\n"):
        if time.monotonic() > end:
            raise Failure("Xvfb gave no display number")
        chunk = os.read(read_end, 16)
        if not chunk:
            raise Failure("Xvfb ended before it was ready")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def stop_xvfb(xvfb):
    xvfb.terminate()
    try:
        xvfb.wait(timeout=10)
    except subprocess.TimeoutExpired:
        xvfb.kill()
        xvfb.wait()


def visible_windows(display):
    """The ids of the program's visible windows, found by their title."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE],
                           env=dict(os.environ, DISPLAY=display), capture_output=True, text=True, timeout=10)
    return [int(w) for w in found.stdout.split()]


def run_path_entries(program):
    """The entries of the program file's run paths (DT_RPATH and DT_RUNPATH), from readelf."""
    dynamic = subprocess.run(["readelf", "-d", program], capture_output=True, text=True, timeout=20, check=True)
    entries = []
    for line in dynamic.stdout.splitlines():
        if "(RPATH)" in line or "(RUNPATH)" in line:
            entries += line.split("[", 1)[1].rsplit("]", 1)[0].split(":")
    return entries
