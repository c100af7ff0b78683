#!/usr/bin/env python3
"""A reader of registry export files ("Windows Registry Editor Version 5.00"),
written apart from the program's own, to check what the program writes.

Prints one line per value, sorted: key path, value name ("" for the default
value), type number and the data bytes in hex, separated by tabs. Exits with 1
and a message on standard error when the file breaks the format; it is strict
where the format is (8-digit dwords, escapes, continuation lines).
"""
import re
import sys


def unquote(text, start):
    """The quoted text that begins at text[start] and the index after it."""
    if text[start] != '"':
        raise ValueError("expected a quote")
    out, i = [], start + 1
    while True:
        c = text[i]
        if c == '"':
            return "".join(out), i + 1
        if c == "\\":
            i += 1
            if text[i] not in '\\"':
                raise ValueError("unknown escape")
            c = text[i]
        out.append(c)
        i += 1


def read(path):
    raw = open(path, "rb").read()
    if raw.startswith(b"\xff\xfe"):
        text, wide = raw[2:].decode("utf-16-le"), True
    else:
        text, wide = raw.decode("utf-8"), False
    if "\r\n" not in text:
        raise ValueError("lines must end in CR LF")
    lines = text.split("\r\n")
    if lines[0] != "Windows Registry Editor Version 5.00" or lines[1] != "":
        raise ValueError("header")
    if lines[-1] != "":
        raise ValueError("the last line has no line end")
    values, key, i = [], None, 2
    while i < len(lines):
        line = lines[i]
        i += 1
        if line == "":
            continue
        if line.startswith("["):
            if not line.endswith("]"):
                raise ValueError("key line: " + line)
            key = line[1:-1]
            if not key.startswith("HKEY_CURRENT_USER"):
                raise ValueError("root: " + key)
            continue
        if key is None:
            raise ValueError("value before any key")
        if line.startswith("@="):
            name, rest = "", line[2:]
        else:
            name, after = unquote(line, 0)
            if line[after] != "=":
                raise ValueError("no '=' after the name")
            rest = line[after + 1:]
        if rest.startswith('"'):
            data, after = unquote(rest, 0)
            if after != len(rest):
                raise ValueError("characters after a text")
            values.append((key, name, 1, (data + "\0").encode("utf-8")))
            continue
        match = re.fullmatch(r"dword:([0-9a-f]{8})", rest)
        if match:
            values.append((key, name, 4, int(match.group(1), 16).to_bytes(4, "little")))
            continue
        match = re.fullmatch(r"hex(?:\(([0-9a-f]+)\))?:(.*)", rest)
        if not match:
            raise ValueError("value: " + rest)
        kind = int(match.group(1), 16) if match.group(1) else 3
        data = match.group(2)
        while data.endswith("\\"):
            following = lines[i]
            i += 1
            if not following.startswith("  "):
                raise ValueError("continuation line without its indent")
            data = data[:-1] + following[2:]
        parts = data.split(",") if data else []
        if any(not re.fullmatch(r"[0-9a-f]{2}", p) for p in parts):
            raise ValueError("hex bytes: " + data)
        payload = bytes(int(p, 16) for p in parts)
        if wide and kind in (1, 2, 7):
            payload = payload.decode("utf-16-le").encode("utf-8")
        values.append((key, name, kind, payload))
    return values


def main():
    try:
        values = read(sys.argv[1])
    except (ValueError, IndexError, UnicodeDecodeError) as error:
        print("unreadable: %s" % error, file=sys.stderr)
        return 1
    for key, name, kind, payload in sorted(values):
        print("%s\t%s\t%d\t%s" % (key, name, kind, payload.hex()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
