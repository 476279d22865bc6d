#!/usr/bin/env python3
"""Writes a realistic Fernhollow SavedVariables file for the reader benchmark.

The file has the game's layout: tab indentation, one `["key"] = value,` per
line, `-- [n]` after positional entries. Characters carry a link code and
hundreds of sessions, each a JSON text in a Lua string; the relay table holds
base64 copies of sessions. The output is the same for the same arguments.

usage: gen_savedvariables.py OUT [--mb 20] [--seed 1]
"""
import argparse
import base64
import json
import random

REALMS = ["Silvermoon", "Argent Dawn", "Draenor", "Kazzak", "Ravencrest", "Tarren Mill"]
ZONES = ["Nerub-ar Palace", "Liberation of Undermine", "The Stonevault", "Ara-Kara", "Cinderbrew Meadery"]
KINDS = ["raid", "dungeon", "delve", "pvp"]
SYLLABLES = ["ka", "ri", "th", "el", "mor", "an", "dra", "vel", "shi", "ún", "ø", "zar"]


def lua_string(text):
    # What the game writes: backslash, quote and line breaks escaped.
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\r", "\\r") + '"'


def name(rng):
    return "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 4))).capitalize()


def session(rng, char, index):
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
            for _ in range(rng.randint(4, 14))
        ],
        "loot": [{"item": rng.randint(200_000, 230_000), "ilvl": rng.randint(580, 639)}
                 for _ in range(rng.randint(0, 4))],
    }


def write(out, target_bytes, rng):
    size = 0

    def emit(line):
        nonlocal size
        out.write(line)
        out.write("\n")
        size += len(line.encode("utf-8")) + 1

    emit("")
    emit("FernhollowDB = {")
    emit('\t["version"] = 3,')
    emit('\t["settings"] = {')
    emit('\t\t["minimap"] = true,')
    emit('\t\t["scale"] = 0.85,')
    emit('\t\t["hidden"] = false,')
    emit("\t},")
    emit('\t["chars"] = {')
    chars = []
    while size < target_bytes * 0.85:
        char = "%s-%s" % (name(rng), rng.choice(REALMS).replace(" ", ""))
        chars.append(char)
        emit('\t\t[%s] = {' % lua_string(char))
        emit('\t\t\t["link"] = %s,' % lua_string("%04X-%04X" % (rng.getrandbits(16), rng.getrandbits(16))))
        emit('\t\t\t["level"] = %d,' % rng.randint(70, 80))
        emit('\t\t\t["sessions"] = {')
        for i in range(rng.randint(200, 600)):
            key = "%d:%s:%d" % (2024 + i // 300, rng.choice(KINDS), i)
            text = json.dumps(session(rng, char, i), ensure_ascii=False, separators=(",", ":"))
            emit("\t\t\t\t[%s] = %s," % (lua_string(key), lua_string(text)))
        emit("\t\t\t},")
        emit('\t\t\t["seen"] = {')
        for i in range(rng.randint(3, 12)):
            emit("\t\t\t\t%d, -- [%d]" % (1_700_000_000 + rng.randint(0, 10**7), i + 1))
        emit("\t\t\t},")
        emit("\t\t},")
    emit("\t},")
    emit('\t["relay"] = {')
    i = 0
    while size < target_bytes:
        i += 1
        char = rng.choice(chars)
        text = json.dumps(session(rng, char, i), separators=(",", ":"))
        emit("\t\t{")
        emit('\t\t\t["code"] = %s,' % lua_string("%08X" % rng.getrandbits(32)))
        emit('\t\t\t["b64"] = %s,' % lua_string(base64.b64encode(text.encode()).decode()))
        emit('\t\t\t["from"] = %s,' % lua_string(char))
        emit("\t\t}, -- [%d]" % i)
    emit("\t},")
    emit("}")
    emit('FernhollowCharDB = nil')


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--mb", type=float, default=20.0)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    with open(args.out, "w", encoding="utf-8", newline="\n") as out:
        write(out, int(args.mb * 1024 * 1024), random.Random(args.seed))


if __name__ == "__main__":
    main()
