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
  run-mode-name a local name bound to a bare number and asked of is_run_mode
                (runmode.h names every run-mode number)
  bare-status   `return <number>;` of a number ctstatus.h names, other than
                0, in a function whose answer is a status: one that returns a name of ctstatus.h (CT_*) or of
                its aliases (UGC_E_*, DBMSOP_E_*, MATH_E_*, CMD_STATUS_*)
                anywhere in its body, or whose comment above it says
                "Answers a status"

and, in every production layer (adapter, appadapter, basictk, cip, coretools,
nd, platform, rpc, wld; not tests, tools or bench, and not platform/win/src
nor winshim/syscall.h, which are the call table itself), on:

  call-table    a direct call of a name the call table has: `::name(`,
                `std::name(`, or `name(` unqualified in a file that does not
                declare a function, lambda or variable of that name itself;
                and the calls that reach files with no entry in the table
                (realpath, fopen, fdopen, ...): add an entry or allow-list.
                The names are read from the wrappers in winshim/syscall.h,
                so an entry added there is guarded at once; a call through
                the table (winshim::sys::name, sys::name) passes.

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
SYSCALL_HEADER = "platform/win/include/winshim/syscall.h"
TABLE_SOURCES = "platform/win/src/"
LAYERS = ("adapter", "appadapter", "basictk", "cip", "coretools", "nd", "platform", "rpc", "wld")
WRAPPERS = "// ---------------------------------------------------------------- wrappers"
# A word before a name that makes `word name(` a call, not a declaration.
CALL_KEYWORDS = {"return", "throw", "else", "do", "case", "co_return", "not", "and", "or"}
# Calls that reach the file system but have no entry in the table: each use
# needs an entry added to the table or an allow-list line with its reason.
OUTSIDE_TABLE = ("realpath", "fopen", "fdopen", "freopen", "popen", "mkstemp", "tmpfile")
STATUS_NAME = re.compile(r"\breturn\s+(CT_|UGC_E_|DBMSOP_E_|MATH_E_|CMD_STATUS_)\w*\s*;")
STATUS_MARK = "Answers a status"
CTSTATUS_HEADER = "coretools/include/coretools/ctstatus.h"
BARE_RETURN = re.compile(r"\breturn\s+(-?\s*\d+)\s*;")
HEAD_SCOPE = re.compile(r"\b(namespace|class|struct|union|enum|extern)\b[^;{}()]*$")
RUN_MODE_ARG = re.compile(r"\bis_run_mode\s*\(\s*([A-Za-z_]\w*)\s*\)")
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
    found += status_findings(text, code, line_of)
    for m in RUN_MODE_ARG.finditer(code):
        name = m.group(1)
        bound = re.search(r"\b" + name + r"\s*=\s*[-+]?\s*(0[xX][0-9a-fA-F]+|\d+)\b|#\s*define\s+"
                          + name + r"\s+[-+]?\s*\d", code)
        if bound:
            found.append((line_of(bound.start()), "run-mode-name",
                          "%s binds a run-mode number to a local name (use runmode.h's)" % name))
    return found


def function_bodies(code):
    """(start, end) of each function body at namespace or class level."""
    bodies, stack = [], []  # stack: "scope", "fn" or "block" per open brace
    for i, ch in enumerate(code):
        if ch == "{":
            if "fn" in stack:
                stack.append("block")
                continue
            head = code[max(0, i - 300):i]
            head = head[max(head.rfind(";"), head.rfind("}"), head.rfind("{")) + 1:]
            if HEAD_SCOPE.search(head):
                stack.append("scope")
            elif re.search(r"\)\s*(const|noexcept|override|final|->\s*[\w:<>*& ]+|\s)*$", head):
                stack.append("fn")
                bodies.append([i, None])
            else:
                stack.append("block")
        elif ch == "}" and stack:
            if stack.pop() == "fn":
                bodies[-1][1] = i
    return [(s, e) for s, e in bodies if e is not None]


def status_values(root):
    """The numbers ctstatus.h names."""
    text = (root / CTSTATUS_HEADER).read_text()
    return {int(v) for v in re.findall(r"constexpr int CT_\w+ = (-?\d+);", text)}


STATUS_VALUES = set()


def status_findings(text, code, line_of):
    found = []
    for start, end in function_bodies(code):
        body = code[start:end]
        above = text[max(0, start - 600):start]
        marked = STATUS_MARK in above[above.rfind("}") + 1:]
        if not (marked or STATUS_NAME.search(body)):
            continue
        for m in BARE_RETURN.finditer(body):
            value = int(m.group(1).replace(" ", ""))
            if value != 0 and value in STATUS_VALUES:
                found.append((line_of(start + m.start()), "bare-status",
                              "a bare status %s (name it from ctstatus.h)" % m.group(1)))
    return found


def table_names(root):
    """The call table's names: the wrappers winshim/syscall.h declares."""
    text = (root / SYSCALL_HEADER).read_text()
    code = blank(text[text.index(WRAPPERS):])
    return sorted(set(re.findall(r"^[A-Za-z_][\w\s*:]*?[\s*]([a-z_][a-z0-9_]*)\s*\(", code, re.M)))


def call_table_findings(text, names):
    """Direct calls of the table's names (see the module's text)."""
    code = blank(text)
    calls = re.compile(r"(?<![\w.>:])((?:::|std::)?)(" + "|".join(names) + r")\s*\(")
    # Names the file gives a meaning of its own: a function declared or
    # defined (`type name(`, `Class::name(`), a variable or lambda
    # (`name =`), a parameter (`&& name)`, `name,`).
    own = set()
    for name in names:
        declared = any(m.group(1) not in CALL_KEYWORDS for m in re.finditer(
            r"(\w+|[>*&])\s*(?<![\w:])" + name + r"\s*\(", code))
        if declared or re.search(r"\w::" + name + r"\s*\(|\b" + name
                                 + r"\s*=[^=]|&&?\s*" + name + r"\s*[,)]", code):
            own.add(name)
    found = []
    for m in calls.finditer(code):
        qualifier, name = m.group(1), m.group(2)
        before = code[:m.start()].rstrip()
        word = re.search(r"(\w+)$", before)
        if word and word.group(1) not in CALL_KEYWORDS:
            continue  # a declaration: `int open(`
        if before.endswith(("*", "&", ">")) and not before.endswith(("->", "&&")):
            continue  # a declaration: `DIR* opendir(`
        if STRUCT_BEFORE.search(code[max(0, m.start() - 16):m.start()]):
            continue
        if not qualifier and name in own:
            continue
        if name in OUTSIDE_TABLE:
            what = "a %s%s call, which the call table has no entry for" % (qualifier, name)
        else:
            what = "a direct %s%s call (winshim::sys::%s)" % (qualifier, name, name)
        found.append((code.count("\n", 0, m.start()) + 1, "call-table", what))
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

    names = table_names(root)
    STATUS_VALUES.update(status_values(root))
    failures = 0
    checked = 0
    for layer in LAYERS:
        for source in sorted((root / layer).rglob("*")):
            rel = source.relative_to(root).as_posix()
            if (source.suffix not in SUFFIXES or "tests" in source.relative_to(root).parts
                    or rel.startswith(TABLE_SOURCES) or rel == SYSCALL_HEADER):
                continue
            checked += 1
            text = source.read_text(encoding="utf-8", errors="replace")
            lines = text.splitlines()
            found = call_table_findings(text, names + list(OUTSIDE_TABLE))
            if layer == "coretools":
                found += findings(rel, text)
            for line, kind, what in sorted(found):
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
    print("core numbers: %d production sources hold their named numbers and the call table's"
          " %d calls" % (checked, len(names)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
