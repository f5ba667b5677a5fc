#!/usr/bin/env python3
"""Writes a message catalogue: an index and its message files.

The table has one message per line: an identifier (decimal) or a key (in
double quotes), the class letter ("-" for none) and the text, separated by
blanks. With --names, every identifier carries a name after its class letter
("k" and a capital, then letters and digits: kConnectionLost; one per
identifier); the names go only into the header HEADER (the message files are
the same with or without them).  A text may carry a translation after " |> " (text files only).
Lines starting with "#" are notes.  Directives:

  @file NAME FORMAT [hash=H] [version=WORD] [number=F] [third=KIND]
      the following messages go to NAME in FORMAT (compiled, numbered, text);
      KIND is the text file's third line without a translation: blank,
      comment or none
  @raw TEXT        TEXT as one line of the current text file
  @index TEXT      TEXT as one more line of the index

Without @file, identifiers go to one numbered file per file number
("<stem><number>.msg") and keys to "<stem>.cmp".

Usage:
  msgcatgen.py --table T --out DIR --index q7mhvx.ndx [--version W]
               [--names HEADER] [--break KIND:NAME ...]
  msgcatgen.py --hash SIZE KEY...      slot of each key in a table of SIZE
  msgcatgen.py --match A B [A B ...]   1 for each pair of keys naming one message
"""

import argparse
import os
import re
import struct
import sys

HEADER = 92


def fail(text):
    sys.exit("msgcatgen: " + text)


# ---------------------------------------------------------------- keys

def is_alnum(unit):
    return chr(unit).isalnum()


def lower(unit):
    low = chr(unit).lower()
    return ord(low) if len(low) == 1 and ord(low) <= 0xFFFF else unit


def units(text):
    data = text.encode("utf-16-le")
    return [data[i] | data[i + 1] << 8 for i in range(0, len(data), 2)]


def key_hash(key, size):
    """Sum of (11 + 7k) x lower-case unit over the k-th letter or digit,
    modulo size; '%' hides the next unit and a digit after that."""
    u = units(key)
    total, weight, i = 0, 11, 0
    while i < len(u):
        c = u[i]
        if c == ord("%"):
            i += 1
            if i >= len(u):
                break
            nxt = u[i]
            i += 1
            if ord("0") <= nxt <= ord("9"):
                if i >= len(u):
                    break
                i += 1
            continue
        if is_alnum(c):
            weight = (weight + 7) & 0xFFFFFFFF
            total = (total + weight * lower(c)) & 0xFFFFFFFF
        i += 1
    return total % size if size > 0 else 0


def key_match(a, b):
    """Letters and digits compared ignoring case; '%' with one digit after
    it and everything else skipped; no letters at all: identical texts."""
    ua, ub = units(a), units(b)

    def step(u, i):
        while i < len(u):
            if u[i] == ord("%"):
                i += 1
                if i < len(u) and ord("0") <= u[i] <= ord("9"):
                    i += 1
                continue
            if is_alnum(u[i]):
                return i
            i += 1
        return i

    i = j = 0
    compared = False
    while True:
        i, j = step(ua, i), step(ub, j)
        if i >= len(ua) or j >= len(ub):
            if i < len(ua) or j < len(ub):
                return False
            return compared or a == b
        if ua[i] != ub[j] and lower(ua[i]) != lower(ub[j]):
            return False
        compared = True
        i += 1
        j += 1


def proper_key(stored):
    return stored[3:] if stored.startswith("%C") and len(stored) >= 3 else stored


# ---------------------------------------------------------------- table

class Message:
    def __init__(self, ident, key, cls, text, translation, name=None):
        self.ident, self.key, self.cls = ident, key, cls
        self.text, self.translation = text, translation
        self.name = name

    def stored_key(self):
        return self.key if self.cls == "-" else "%C" + self.cls + self.key


class File:
    def __init__(self, name, fmt, options):
        self.name, self.fmt, self.options = name, fmt, options
        self.items = []  # Message, or ("raw", text)


def parse_field(line):
    line = line.lstrip()
    if line.startswith('"'):
        end = line.find('"', 1)
        if end < 0:
            return None, None
        return line[1:end], line[end + 1:]
    parts = line.split(None, 1)
    return (parts[0], parts[1] if len(parts) > 1 else "") if parts else (None, None)


NAME = re.compile(r"k[A-Z][A-Za-z0-9]*$")


def read_table(path, stem, named=False):
    files, extra_index, current = [], [], None
    defaults = {}
    names = {}
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            where = "%s:%d" % (path, number)
            if line.startswith("@file "):
                words = line.split()
                if len(words) < 3 or words[2] not in ("compiled", "numbered", "text"):
                    fail(where + ": @file NAME compiled|numbered|text [options]")
                options = dict(w.split("=", 1) for w in words[3:] if "=" in w)
                current = File(words[1], words[2], options)
                files.append(current)
                continue
            if line.startswith("@raw "):
                if not current or current.fmt != "text":
                    fail(where + ": @raw outside a text file")
                current.items.append(("raw", line[5:]))
                continue
            if line.startswith("@index "):
                extra_index.append(line[7:])
                continue
            quoted = line.lstrip().startswith('"')
            first, rest = parse_field(line)
            cls, rest = parse_field(rest or "")
            if first is None or cls is None:
                fail(where + ": identifier or key, class, text")
            if len(cls) != 1:
                fail(where + ": the class is one letter or -")
            name = None
            if named and not quoted:
                name, rest = parse_field(rest or "")
                if name is None or not NAME.match(name):
                    fail(where + ": identifier, class, name, text")
                if name in names:
                    fail("%s: name %s is %s's already" % (where, name, names[name]))
                names[name] = first
            text = rest.strip() if rest else ""
            translation = None
            if " |> " in text:
                text, translation = text.split(" |> ", 1)
            if quoted:
                msg = Message(None, first, cls, text, translation)
            else:
                try:
                    ident = int(first)
                except ValueError:
                    fail(where + ": not a number: " + first)
                if ident < 0 or ident > 0xFFFFFFFF:
                    fail(where + ": identifier out of range")
                if chr(ident >> 12 & 0xFF) != cls:
                    fail("%s: identifier %d has class %r" % (where, ident, chr(ident >> 12 & 0xFF)))
                if name is not None and ident > 0x7FFFFFFF:
                    fail(where + ": a named identifier fits an int")
                msg = Message(ident, None, cls, text, translation, name)
            target = current
            if target is None:
                if msg.ident is None:
                    name, fmt = stem + ".cmp", "compiled"
                else:
                    name, fmt = "%s%d.msg" % (stem, msg.ident >> 20), "numbered"
                target = defaults.get(name)
                if target is None:
                    target = defaults[name] = File(name, fmt, {})
                    files.append(target)
            if (target.fmt == "numbered") != (msg.ident is not None):
                fail(where + ": numbered files hold identifiers, the others keys")
            target.items.append(msg)
    return files, extra_index


# ---------------------------------------------------------------- writers

def field(value, width):
    text = str(value)
    if len(text) > width:
        fail("header field too wide: " + text)
    return text.ljust(width)


def version_field(number, version, width):
    return field(number if not version else "%s %s" % (number, version), width)


def write_compiled(f, version, breaks):
    msgs = [m for m in f.items if isinstance(m, Message)]
    seen = []
    for m in msgs:
        for other in seen:
            if key_match(proper_key(other), proper_key(m.stored_key())):
                fail("%s: duplicate key %r" % (f.name, m.key))
        seen.append(m.stored_key())
    size = int(f.options.get("hash", 2 * len(msgs) + 1))
    if size < len(msgs):
        fail(f.name + ": hash size below the message count")
    block, records, used = [], [], set()
    for m in msgs:
        key_off = len(block)
        block += units(m.stored_key()) + [0]
        text_off = len(block)
        block += units(m.text) + [0]
        slot = key_hash(m.key, size)
        while slot in used:
            slot = (slot + 1) % size
        used.add(slot)
        records.append([key_off, text_off, slot])
    if "slot-range" in breaks and records:
        records[-1][2] = size
    if "offset-range" in breaks and records:
        records[-1][1] = len(block) + 5
    if "unterminated" in breaks and block:
        block[-1] = ord("x")
    n, c, e = 2 * len(msgs), len(block), 12 * len(msgs)
    if "huge-count" in breaks:
        c = 0x7FFFFFF0
    word = "9999999" if "bad-version" in breaks else f.options.get("version", version)
    header = ("#compiled " + field(n, 20) + field(c, 20) + field(e, 20) +
              version_field(size, word, 22)).encode("ascii")
    body = struct.pack("<%dH" % len(block), *block)
    entries = b"".join(struct.pack("<iii", *r) for r in records)
    data = header + body + entries
    if "short-text" in breaks:
        data = data[:HEADER + len(body) // 2]
    if "short-entries" in breaks:
        data = data[:len(data) - 6]
    return data


def write_numbered(f, version, breaks):
    msgs = [m for m in f.items if isinstance(m, Message)]
    numbers = {m.ident >> 20 for m in msgs}
    number = int(f.options.get("number", numbers.pop() if len(numbers) == 1 else -1))
    if number < 0 or numbers:
        fail(f.name + ": a numbered file holds the messages of one file number")
    by_msg = {}
    for m in msgs:
        if m.ident & 0xFFF in by_msg:
            fail("%s: message %d twice" % (f.name, m.ident & 0xFFF))
        by_msg[m.ident & 0xFFF] = m
    top = int(f.options.get("max", max(by_msg) if by_msg else 0))
    width = 11  # ten digits and a line feed: the index size does not depend on its values
    x = width * (top + 1)
    text, values = b"", []
    for i in range(top + 1):
        if i in by_msg:
            values.append(len(text) + x + 91)  # the text's file offset - 1
            text += by_msg[i].text.encode("utf-8") + b"\0"
        else:
            values.append(0)
    if "offset-range" in breaks and values:
        values[-1] = x + 91 + len(text) + 100
    if "unterminated" in breaks and text:
        text = text[:-1] + b"x"
    t = 0x7FFFFFF0 if "huge-count" in breaks else len(text)
    word = "9999999" if "bad-version" in breaks else f.options.get("version", version)
    header = ("#ID-based " + field(top, 20) + field(t, 20) + field(x, 20) +
              version_field(number, word, 20) + " \n").encode("ascii")
    index = b"".join(b"%10d\n" % v for v in values)
    data = header + index + text
    if "short-text" in breaks:
        data = data[:HEADER + x + len(text) // 2]
    if "short-index" in breaks:
        data = data[:HEADER + x // 2]
    return data


def write_text(f, version, breaks):
    third = f.options.get("third", "blank")
    lines = ["# " + f.name]
    for item in f.items:
        if isinstance(item, tuple):
            lines.append(item[1])
            continue
        lines.append(item.stored_key())
        lines.append(item.text)
        if item.translation is not None:
            lines.append(item.translation)
        elif third == "blank":
            lines.append("")
        elif third == "comment":
            lines.append("#")
    return ("\n".join(lines) + "\n").encode("utf-8")


WRITERS = {"compiled": write_compiled, "numbered": write_numbered, "text": write_text}


def write_names(path, table, files):
    """The header of named identifiers: one constant per named message, in
    table order, its text as the comment."""
    lines = ["#pragma once",
             "// The message catalogue's identifiers by name, written by msgcatgen.py from",
             "// %s; a name the table does not hold fails the build." % os.path.basename(table),
             "",
             "namespace msgid {",
             "",
             "// A message's identifier. The raisers that format a catalogue message take",
             "// one, so a bare number does not compile there; it reads as the int the",
             "// core's msg_* functions take.",
             "class Id {",
             "public:",
             "    explicit constexpr Id(int id) : mId(id) {}",
             "    constexpr operator int() const { return mId; }",
             "",
             "private:",
             "    int mId;",
             "};",
             ""]
    for f in files:
        for m in f.items:
            if isinstance(m, Message) and m.name is not None:
                # A trailing backslash would continue the comment onto the next line.
                lines.append("inline constexpr Id %s{%d};  // %s"
                             % (m.name, m.ident, m.text.rstrip("\\ ")))
    lines += ["", "}  // namespace msgid", ""]
    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as g:
        g.write("\n".join(lines))


def generate(table, out, index, version, breaks, names_header=None):
    stem = os.path.splitext(os.path.basename(index))[0]
    files, extra_index = read_table(table, stem, names_header is not None)
    names = set()
    for f in files:
        if f.name in names:
            fail("file named twice: " + f.name)
        names.add(f.name)
    os.makedirs(out, exist_ok=True)
    for f in files:
        data = WRITERS[f.fmt](f, version, breaks.get(f.name, set()))
        with open(os.path.join(out, f.name), "wb") as g:
            g.write(data)
    with open(os.path.join(out, index), "w", encoding="utf-8", newline="\n") as g:
        for line in [f.name for f in files] + extra_index:
            g.write(line + "\n")
    if names_header is not None:
        write_names(names_header, table, files)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--table")
    p.add_argument("--out")
    p.add_argument("--index", default="q7mhvx.ndx")
    p.add_argument("--version", default="")
    p.add_argument("--names", metavar="HEADER",
                   help="the table names its identifiers; write their header to HEADER")
    p.add_argument("--break", dest="breaks", action="append", default=[],
                   help="KIND:NAME: short-text, short-entries, short-index, slot-range, "
                        "offset-range, unterminated, huge-count, bad-version")
    p.add_argument("--hash", type=int, metavar="SIZE")
    p.add_argument("--match", nargs="+", metavar="A B")
    p.add_argument("keys", nargs="*")
    args = p.parse_args()
    if args.hash is not None:
        for key in args.keys:
            print(key_hash(key, args.hash))
        return
    if args.match:
        if len(args.match) % 2:
            p.error("--match takes pairs of keys")
        for a, b in zip(args.match[::2], args.match[1::2]):
            print(1 if key_match(a, b) else 0)
        return
    if not args.table or not args.out:
        p.error("--table and --out are needed")
    breaks = {}
    for b in args.breaks:
        kind, _, name = b.partition(":")
        breaks.setdefault(name, set()).add(kind)
    generate(args.table, args.out, args.index, args.version, breaks, args.names)


if __name__ == "__main__":
    main()
