#!/usr/bin/env python3
"""Holds the core's production sources to its catalogue of numbers and its call table.

A step of `bash mhvx.sh format --check`. It reads every C++ source and header
under coretools/ outside the tests folders, with comments and string and
character literals blanked, and fails on:

  run-mode      a bare number as is_run_mode's argument (name it in runmode.h)
  version-sel   a bare number as the version selector of pfa_fopen or pfa_open
                (PFA_VERSION_* in pfa.h)
  lang-mode     lang, language or open_mode compared with a bare number other
                than 0 (CT_LANG_* in lang.h, UGC_OPEN_* in ugcfile.h); 0 is
                "unset" or a sign test and stays
  call-table    a direct ::stat, ::chmod, ::write, ::close, ::open, ::unlink or
                ::rename call (winshim::sys:: has each; `struct ::stat` is a
                type, not a call)

Exceptions are in core_numbers.allow beside this file, one a line:
  path | text on the offending line | reason
An entry covers the lines of that file that contain the text. An entry that
covers nothing is reported, without failing, so it can be removed.

  python3 tools/checks/core_numbers.py [--root DIR]   exit 0 clean, 1 findings
"""

import argparse
import pathlib
import re
import sys

SUFFIXES = {".cpp", ".h", ".inc"}

RUN_MODE = re.compile(r"\bis_run_mode\s*\(\s*[-+]?\s*\d")
OPEN_CALL = re.compile(r"\bpfa_f?open\s*\(")
NUMBER = re.compile(r"[-+]?\s*(0[xX][0-9a-fA-F]+|\d+)[uUlL]*")
CMP = r"(==|!=|<=|>=|<|>)"
NAMED = r"\b(lang|language|open_mode)\b"
LANG_MODE = re.compile(
    NAMED + r"\s*" + CMP + r"\s*(-?\s*\d+)\b|(?<![\w.])(-?\d+)\s*" + CMP + r"\s*(?:\w+(?:->|\.))*"
    + NAMED)
SYSCALL = re.compile(r"(?<![\w:])::(stat|chmod|write|close|open|unlink|rename)\s*\(")
STRUCT_BEFORE = re.compile(r"\bstruct\s*$")


def blank(text):
    """The text with comments and literals replaced by spaces (newlines kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i + 2)
            delim = ")" + text[i + 2:k] + '"'
            j = text.find(delim, k)
            j = n if j < 0 else j + len(delim)
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            # A digit separator (1'000, 0xFF'FF) is not a character literal.
            k = i
            while k > 0 and (text[k - 1].isalnum() or text[k - 1] == "'"):
                k -= 1
            if c == "'" and k < i and text[k].isdigit() and i + 1 < n and text[i + 1].isalnum():
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j, n)
            closed = j < n and text[j] == c
            body = text[i + 1:j]
            out.append(c + re.sub(r"[^\n]", " ", body) + (c if closed else ""))
            i = j + 1 if closed else j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def second_argument(code, open_paren):
    """The second top-level argument of the call whose '(' is at open_paren."""
    depth, start, args = 0, open_paren + 1, []
    for j in range(open_paren, len(code)):
        ch = code[j]
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
            if depth == 0:
                args.append(code[start:j])
                break
        elif ch == "," and depth == 1:
            args.append(code[start:j])
            start = j + 1
    return args[1].strip() if len(args) > 1 else None


def findings(path, text):
    code = blank(text)
    starts = [0] + [m.end() for m in re.finditer("\n", code)]

    def line_of(offset):
        lo, hi = 0, len(starts) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if starts[mid] <= offset:
                lo = mid
            else:
                hi = mid - 1
        return lo + 1

    found = []
    for m in RUN_MODE.finditer(code):
        found.append((line_of(m.start()), "run-mode", "a bare number as is_run_mode's argument"))
    for m in OPEN_CALL.finditer(code):
        arg = second_argument(code, m.end() - 1)
        if arg is not None and NUMBER.fullmatch(arg):
            found.append((line_of(m.start()), "version-sel",
                          "a bare version selector to " + m.group(0).rstrip("( ")))
    for m in LANG_MODE.finditer(code):
        number = m.group(3) if m.group(3) is not None else m.group(4)
        if int(number.replace(" ", "")) != 0:
            found.append((line_of(m.start()), "lang-mode",
                          (m.group(1) or m.group(6)) + " compared with a bare number"))
    for m in SYSCALL.finditer(code):
        if STRUCT_BEFORE.search(code[max(0, m.start() - 16):m.start()]):
            continue
        found.append((line_of(m.start()), "call-table",
                      "a direct ::%s call (winshim::sys::%s)" % (m.group(1), m.group(1))))
    return found


def load_allow(path):
    entries = []
    if not path.exists():
        return entries
    for number, raw in enumerate(path.read_text().splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        parts = [p.strip() for p in line.split(" | ")]
        if len(parts) != 3 or not all(parts):
            sys.exit("%s:%d: expected 'path | text | reason'" % (path, number))
        entries.append({"path": parts[0], "text": parts[1], "reason": parts[2], "line": number,
                        "used": False})
    return entries


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=pathlib.Path(__file__).resolve().parents[2],
                        type=pathlib.Path, help="the repository (default: this file's)")
    args = parser.parse_args()
    root = args.root.resolve()
    allow_path = pathlib.Path(__file__).resolve().with_suffix(".allow")
    allow = load_allow(allow_path)

    failures = 0
    sources = sorted(p for p in (root / "coretools").rglob("*")
                     if p.suffix in SUFFIXES and "tests" not in p.relative_to(root).parts)
    for source in sources:
        rel = source.relative_to(root).as_posix()
        text = source.read_text(encoding="utf-8", errors="replace")
        lines = text.splitlines()
        for line, kind, what in findings(rel, text):
            original = lines[line - 1] if line <= len(lines) else ""
            covering = [e for e in allow if e["path"] == rel and e["text"] in original]
            for e in covering:
                e["used"] = True
            if not covering:
                failures += 1
                print("%s:%d: %s: %s\n    %s" % (rel, line, kind, what, original.strip()))
    for e in allow:
        if not e["used"]:
            print("%s:%d: note: allow-list entry covers nothing (%s | %s)" %
                  (allow_path.name, e["line"], e["path"], e["text"]))
    if failures:
        print("core numbers: %d finding(s); name the number or go through winshim::sys::, "
              "or add an allow-list entry with its reason (%s)" % (failures, allow_path.name))
        return 1
    print("core numbers: %d core sources hold their named numbers and the call table"
          % len(sources))
    return 0


if __name__ == "__main__":
    sys.exit(main())
