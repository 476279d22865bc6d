#!/usr/bin/env python3
"""Writes a realistic Fernhollow SavedVariables file for the reader benchmark.

The file has the game's layout: tab indentation, one `["key"] = value,` per
line, `-- [n]` after positional entries. Characters carry a link code and
hundreds of sessions, each a JSON text in a Lua string; the relay table holds
base64 copies of sessions under string keys. Every session key (characters'
and relayed) is distinct, so a ledger of the whole file is as large as a real
one.

It also has the other shapes a real file has: CRLF line ends (every other
character block, and the settings), comment lines, bare-word keys next to
`["…"]` keys, hexadecimal and exponent numbers, decimal escapes (`\\195\\186`,
`\\009`) and a few long strings of 100 KB or more (a debug log, a trace with
decimal escapes and two long raid sessions).

With --json JSON_OUT it also writes the same content as JSON (objects for
string-keyed tables, arrays for positional ones, the same strings and
numbers, tab-indented like the Lua text) for the simdjson comparison.

The output is the same for the same arguments.

usage: gen_savedvariables.py OUT [--json JSON_OUT] [--mb 20] [--seed 1]
"""
import argparse
import base64
import json
import random

REALMS = ["Silvermoon", "Argent Dawn", "Draenor", "Kazzak", "Ravencrest", "Tarren Mill"]
ZONES = ["Nerub-ar Palace", "Liberation of Undermine", "The Stonevault", "Ara-Kara", "Cinderbrew Meadery"]
KINDS = ["raid", "dungeon", "delve", "pvp"]
SYLLABLES = ["ka", "ri", "th", "el", "mor", "an", "dra", "vel", "shi", "ún", "ø", "zar"]


class Hex(int):
    """An integer the Lua text writes in hexadecimal."""


class Exp(float):
    """A float the Lua text writes with an exponent."""


class Dec(str):
    """A string the Lua text writes with decimal escapes for non-ASCII and control bytes."""


class Bare(dict):
    """A string-keyed table whose keys the Lua text writes as bare words where it can."""


class Positional(list):
    """A list whose Lua entries carry the game's `-- [n]` comments."""


def lua_string(text, decimal=False):
    # What the game writes: backslash, quote and line breaks escaped.
    if not decimal:
        return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\r", "\\r") + '"'
    out = ['"']
    for byte in text.encode("utf-8"):
        c = chr(byte)
        if c == "\\":
            out.append("\\\\")
        elif c == '"':
            out.append('\\"')
        elif c == "\n":
            out.append("\\n")
        elif byte < 32 or byte >= 128:
            out.append("\\%03d" % byte)  # three digits: a digit after it stays a digit
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


def lua_number(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, Hex):
        return "0x%X" % int(v)
    if isinstance(v, Exp):
        return "%.16e" % float(v)  # 17 significant digits: the same double
    if isinstance(v, int):
        return "%d" % v
    return repr(float(v))


def is_word(key):
    return key.isascii() and (key[0].isalpha() or key[0] == "_") and all(c.isalnum() or c == "_" for c in key)


class LuaWriter:
    def __init__(self, out):
        self.out = out
        self.crlf = False

    def line(self, text):
        self.out.write(text.encode("utf-8"))
        self.out.write(b"\r\n" if self.crlf else b"\n")

    def scalar(self, v):
        if v is None:
            return "nil"
        if isinstance(v, str):
            return lua_string(v, isinstance(v, Dec))
        return lua_number(v)

    def key(self, k, bare):
        return k if bare and is_word(k) else "[%s]" % lua_string(k)

    def value(self, prefix, v, indent, suffix=","):
        """Writes `prefix` and the value `v` at `indent`, then `suffix`."""
        tabs = "\t" * indent
        if isinstance(v, dict):
            self.line(tabs + prefix + "{")
            bare = isinstance(v, Bare)
            for k, item in v.items():
                crlf = self.crlf
                if isinstance(item, dict) and getattr(item, "crlf", None) is not None:
                    self.crlf = item.crlf
                self.value(self.key(k, bare) + " = ", item, indent + 1)
                self.crlf = crlf
            self.line(tabs + "}" + suffix)
        elif isinstance(v, list):
            self.line(tabs + prefix + "{")
            for n, item in enumerate(v, 1):
                self.value("", item, indent + 1, ", -- [%d]" % n)
            self.line(tabs + "}" + suffix)
        else:
            self.line(tabs + prefix + self.scalar(v) + suffix)


class Table(dict):
    """A string-keyed table with its own line ends (crlf True/False, None: the parent's)."""

    crlf = None


class BareTable(Bare):
    crlf = None


def name(rng):
    return "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 4))).capitalize()


def session(rng, char, index, events=None):
    kind = rng.choice(KINDS)
    return {
        "v": 2,
        "char": char,
        "kind": kind,
        "zone": rng.choice(ZONES),
        "start": 1_700_000_000 + index * 3600 + rng.randint(0, 3000),
        "duration": rng.randint(300, 14_400),
        "note": "Pulled \"the boss\" early\nwiped twice" if rng.random() < 0.1 else "",
        "events": [
            {"t": rng.randint(0, 14_400), "what": rng.choice(["kill", "wipe", "loot", "death"]),
             "who": name(rng), "value": round(rng.uniform(0, 5000), 2)}
            for _ in range(events if events is not None else rng.randint(4, 14))
        ],
        "loot": [{"item": rng.randint(200_000, 230_000), "ilvl": rng.randint(580, 639)}
                 for _ in range(rng.randint(0, 4))],
    }


def session_text(rng, char, index, events=None, ascii_only=False):
    return json.dumps(session(rng, char, index, events), ensure_ascii=ascii_only, separators=(",", ":"))


def debug_log(rng, size):
    lines = []
    total = 0
    while total < size:
        text = "%d [%s] %s: %s \"%s\"\tok=%s" % (
            1_700_000_000 + rng.randint(0, 10**7), rng.choice(["info", "warn", "debug"]),
            rng.choice(["scan", "relay", "sync", "ui"]), rng.choice(["queued", "sent", "kept"]),
            name(rng), rng.choice(["true", "false"]))
        lines.append(text)
        total += len(text) + 1
    return "\n".join(lines)


def build(target_bytes, rng):
    """The addon table; its Lua size is estimated as it grows."""
    db = BareTable()
    db.crlf = True
    db["version"] = 3
    db["build"] = Hex(0x2B0F)
    settings = BareTable()
    settings.update({"minimap": True, "scale": Exp(0.85), "hidden": False, "color": Hex(0xFF8800),
                     "flags": Hex(0x1F), "played": Exp(1.7254e9), "tiny": Exp(2.5e-7)})
    db["settings"] = settings
    db["debug"] = Table({"log": debug_log(rng, 150_000), "trace": Dec(debug_log(rng, 100_000) + " ún ø\t")})

    size = 250_000 + 500
    chars = Table()
    db["chars"] = chars
    names = set()
    n = 0
    while size < target_bytes * 0.85:
        while True:
            char = "%s-%s" % (name(rng), rng.choice(REALMS).replace(" ", ""))
            if char not in names:
                break
        names.add(char)
        c = BareTable() if n % 3 == 0 else Table()
        c.crlf = n % 2 == 0
        link = "%04X-%04X" % (rng.getrandbits(16), rng.getrandbits(16))
        c["link"] = link
        c["level"] = rng.randint(70, 80)
        c["realmFlags"] = Hex(rng.getrandbits(12))
        c["gold"] = Exp(rng.randint(1, 10**7) * 1e4)
        c["title"] = Dec(name(rng) + " the Ún\tnamed")
        sessions = Table()
        for i in range(rng.randint(200, 600)):
            key = "%s:%d:%s:%d" % (char, 2024 + i // 300, rng.choice(KINDS), i)
            events = 2400 if n in (1, 7) and i == 5 else None  # two raid logs of 100 KB or more
            text = session_text(rng, char, i, events)
            sessions[key] = text
            size += len(lua_string(key)) + len(lua_string(text)) + 11
        c["sessions"] = sessions
        seen = Positional(1_700_000_000 + rng.randint(0, 10**7) for _ in range(rng.randint(3, 12)))
        c["seen"] = seen
        size += 220 + 25 * len(seen)
        chars[char] = c
        n += 1

    relay = Table()
    db["relay"] = relay
    guild = ["%s-%s" % (name(rng), rng.choice(REALMS).replace(" ", "")) for _ in range(40)]
    i = 0
    while size < target_bytes:
        i += 1
        sender = rng.choice(guild)
        key = "%s:%d:%s:%d" % (sender, 2024 + i // 300, rng.choice(KINDS), i)
        text = session_text(rng, sender, i, ascii_only=True)
        entry = Table()
        entry["code"] = "%08X" % rng.getrandbits(32)
        entry["b64"] = base64.b64encode(text.encode()).decode()
        entry["from"] = sender
        relay[key] = entry
        size += len(lua_string(key)) + len(entry["b64"]) + 90
    return db


def write_lua(out, db):
    w = LuaWriter(out)
    w.crlf = True
    w.line("")
    w.line("-- Fernhollow SavedVariables (written by the game on logout)")
    w.value("FernhollowDB = ", db, 0, "")
    w.crlf = False
    w.line("FernhollowCharDB = nil")


def to_json(v):
    if isinstance(v, dict):
        return {k: to_json(x) for k, x in v.items()}
    if isinstance(v, list):
        return [to_json(x) for x in v]
    if isinstance(v, bool) or v is None:
        return v
    if isinstance(v, str):
        return str(v)
    if isinstance(v, int):
        return int(v)
    return float(v)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--json", dest="json_out")
    parser.add_argument("--mb", type=float, default=20.0)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    db = build(int(args.mb * 1024 * 1024), random.Random(args.seed))
    with open(args.out, "wb") as out:
        write_lua(out, db)
    if args.json_out:
        with open(args.json_out, "w", encoding="utf-8", newline="\n") as out:
            json.dump(to_json(db), out, ensure_ascii=False, indent="\t")
            out.write("\n")


if __name__ == "__main__":
    main()
