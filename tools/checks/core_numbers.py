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
  bare-status   `return <number>;` of a number ctstatus.h or pfa.h's PFA_E_*
                names, other than 0, in a function whose answer is a status:
                one that returns a name of ctstatus.h (CT_*), of its aliases
                (UGC_E_*, DBMSOP_E_*, MATH_E_*, CMD_STATUS_*) or PFA_E_*; or
                only numbers, 0 and others those name (never 1); or a
                callee's status, `return f(..);` or a local bound to `f(..)`
                and returned, where f answers a status (found over all the
                core's sources until no more are). 1 is bare only where the
                function returns a name of the core's own space.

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
                the table (winshim::sys::name, sys::name) passes. Also,
                here and in platform/win/src: a std::filesystem call that
                changes files, C `::remove(`/`std::remove(path)`, a raw
                `syscall(`, and a file stream (std::ifstream, ofstream,
                fstream) over a file.
  hand-close    a descriptor closed through the table by hand
                (`sys::close(fd)`, an alias's `ws::close(fd)`, btk's
                `closeFd(fd)`), here and in platform/win/src apart from the
                table's own syscall.cpp: hold it in winshim::sys::UniqueFd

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
STATUS_NAME = re.compile(r"\breturn\s+(CT_|UGC_E_|DBMSOP_E_|MATH_E_|CMD_STATUS_|PFA_E_)\w*\s*;")
# The core's own status space; 1 is bare only where a function answers one
# of these names (the file layer's 1 is read as "error" or "yes" alike).
CORE_STATUS_NAME = re.compile(r"\breturn\s+(CT_|UGC_E_|DBMSOP_E_|MATH_E_|CMD_STATUS_)\w*\s*;")
ANY_RETURN = re.compile(r"\breturn\b([^;]*);")
CALLEE_RETURN = re.compile(r"\breturn\s+(?:\w+::)*(\w+)\s*\(")
RETURN_LOCAL = re.compile(r"\breturn\s+(\w+)\s*;")
LOCAL_FROM_CALL = re.compile(r"\b(\w+)\s*=\s*(?:\w+::)*(\w+)\s*\(")
FUNCTION_NAME = re.compile(r"(?<![\w:])(?:\w+::)*(~?\w+)\s*\(")
CTSTATUS_HEADER = "coretools/include/coretools/ctstatus.h"
PFA_HEADER = "coretools/include/coretools/pfa.h"
BARE_RETURN = re.compile(r"\breturn\s+(-?\s*\d+)\s*;")
HEAD_SCOPE = re.compile(r"\b(namespace|class|struct|union|enum|extern)\b[^;{}()]*$")
RUN_MODE_ARG = re.compile(r"\bis_run_mode\s*\(\s*([A-Za-z_]\w*)\s*\)")
STRUCT_BEFORE = re.compile(r"\bstruct\s*$")
# The table's own namespace and a file's aliases of it: `sys::name(` is a
# call through the table, not a function of the file's own.
TABLE_QUALIFIERS = {"sys"}
TABLE_ALIAS = re.compile(r"\bnamespace\s+(\w+)\s*=\s*(?:::)?winshim::sys\s*;")
FS_ALIAS = re.compile(r"\bnamespace\s+(\w+)\s*=\s*(?:::)?std::filesystem\s*;")
FS_CHANGES = ("remove", "remove_all", "rename", "create_directory", "create_directories",
              "create_hard_link", "create_symlink", "create_directory_symlink", "copy",
              "copy_file", "copy_symlink", "resize_file", "permissions", "last_write_time")
FS_CALL = re.compile(r"(?<![\w:])(std::filesystem|\w+)::(" + "|".join(FS_CHANGES) + r")\s*\(")
C_REMOVE = re.compile(r"(?<![\w.>:])(::|std::)remove\s*\(")
RAW_SYSCALL = re.compile(r"(?<![\w.>:])(::)?syscall\s*\(")
FILE_STREAM = re.compile(r"(?<![\w:])(std::(?:basic_)?[io]?fstream)\b")
# Calls and declarations of any name, kept where the name is the table's
# (one pass a file for all the table's names).
IDENT = r"([A-Za-z_]\w*)"
CALLS = re.compile(r"(?<![\w.>:])((?:::|std::)?)" + IDENT + r"\s*\(")
OWN_DECLARED = re.compile(r"(\w+|[>*&])\s*(?<![\w:])" + IDENT + r"\s*\(")
OWN_OTHER = re.compile(r"(\w+)::" + IDENT + r"\s*\(|\b" + IDENT + r"\s*=[^=]|&&?\s*" + IDENT
                       + r"\s*[,)]")
# The table's definitions: the only files that call the system by name.
TABLE_DEFINITION = "platform/win/src/syscall.cpp"


BRACE = re.compile(r"[{}]")
MAY_START = re.compile(r"[/\"'R]")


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
            # Plain code up to the next character that may start a comment or literal.
            m = MAY_START.search(text, i + 1)
            j = m.start() if m else n
            out.append(text[i:j])
            i = j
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


def findings(code, status_functions):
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
    found += status_findings(code, line_of, status_functions)
    for m in RUN_MODE_ARG.finditer(code):
        name = m.group(1)
        bound = re.search(r"\b" + name + r"\s*=\s*[-+]?\s*(0[xX][0-9a-fA-F]+|\d+)\b|#\s*define\s+"
                          + name + r"\s+[-+]?\s*\d", code)
        if bound:
            found.append((line_of(bound.start()), "run-mode-name",
                          "%s binds a run-mode number to a local name (use runmode.h's)" % name))
    return found


def function_bodies(code):
    """(name, start, end) of each function body at namespace or class level."""
    bodies, stack = [], []  # stack: "scope", "fn" or "block" per open brace
    for brace in BRACE.finditer(code):
        i, ch = brace.start(), brace.group(0)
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
                name = FUNCTION_NAME.search(head)
                bodies.append([name.group(1) if name else "", i, None])
            else:
                stack.append("block")
        elif ch == "}" and stack:
            if stack.pop() == "fn":
                bodies[-1][2] = i
    return [(n, s, e) for n, s, e in bodies if e is not None]


def status_values(root):
    """The numbers ctstatus.h names."""
    text = (root / CTSTATUS_HEADER).read_text()
    values = {int(v) for v in re.findall(r"constexpr int CT_\w+ = (-?\d+);", text)}
    text = (root / PFA_HEADER).read_text()
    return values | {int(v) for v in re.findall(r"\bPFA_E_\w+ = (-?\d+)[,;]", text)}


STATUS_VALUES = set()


def answers_own_status(body):
    """A body that answers a status of its own: a name of ctstatus.h (or an
    alias), or numbers only: 0 and others that ctstatus.h names, none of them
    1 (which answers "yes" or a count as often as it answers a status)."""
    if STATUS_NAME.search(body):
        return True
    answers = [a.strip() for a in ANY_RETURN.findall(body)]
    if not answers or not all(NUMBER.fullmatch(a) for a in answers):
        return False
    values = {int(a.replace(" ", ""), 0) for a in answers}
    return 0 in values and len(values) > 1 and all(v in STATUS_VALUES and v != 1 for v in values)


def passes_on(body, status_functions):
    """A body that answers a callee's status: `return f(..)`, or a local bound
    to `f(..)` and answered, where f answers a status."""
    if any(m.group(1) in status_functions and whole_answer(body, m.end() - 1)
           for m in CALLEE_RETURN.finditer(body)):
        return True
    answered = set(RETURN_LOCAL.findall(body))
    return any(m.group(1) in answered and m.group(2) in status_functions
               for m in LOCAL_FROM_CALL.finditer(body))


def whole_answer(body, open_paren):
    """Whether the call whose '(' is at open_paren is all of its return."""
    depth = 0
    for j in range(open_paren, len(body)):
        if body[j] in "([{":
            depth += 1
        elif body[j] in ")]}":
            depth -= 1
            if depth == 0:
                return body[j + 1:].lstrip().startswith(";")
    return False


def status_functions_of(codes):
    """The names of the functions that answer a status, over all the sources'
    blanked code: those answering their own, then those passing one on."""
    bodies = [(name, code[start:end]) for code in codes for name, start, end in function_bodies(code)]
    found = {name for name, body in bodies if name and answers_own_status(body)}
    rest = [(name, body) for name, body in bodies if name and name not in found]
    while True:
        more = {name for name, body in rest if name not in found and passes_on(body, found)}
        if not more:
            return found
        found |= more


def status_findings(code, line_of, status_functions):
    found = []
    for name, start, end in function_bodies(code):
        body = code[start:end]
        if name not in status_functions and not answers_own_status(body):
            continue
        core = CORE_STATUS_NAME.search(body)
        for m in BARE_RETURN.finditer(body):
            value = int(m.group(1).replace(" ", ""))
            if value != 0 and value in STATUS_VALUES and (value != 1 or core):
                found.append((line_of(start + m.start()), "bare-status",
                              "a bare status %s (name it: ctstatus.h, or pfa.h's PFA_E_*)" % m.group(1)))
    return found


def table_names(root):
    """The call table's names: the wrappers winshim/syscall.h declares."""
    text = (root / SYSCALL_HEADER).read_text()
    code = blank(text[text.index(WRAPPERS):])
    return sorted(set(re.findall(r"^[A-Za-z_][\w\s*:]*?[\s*]([a-z_][a-z0-9_]*)\s*\(", code, re.M)))


def call_table_findings(code, names):
    """Direct calls of the table's names and the file changes outside it (see the module's text)."""
    names = set(names)
    aliases = table_aliases(code)
    # Names the file gives a meaning of its own: a function declared or
    # defined (`type name(`, `Class::name(`, but not `sys::name(`, a call
    # through the table), a variable or lambda (`name =`), a parameter
    # (`&& name)`, `name,`). One pattern for all names, read once a file.
    own = set()
    for m in OWN_DECLARED.finditer(code):
        if m.group(2) in names and m.group(1) not in CALL_KEYWORDS:
            own.add(m.group(2))
    for m in OWN_OTHER.finditer(code):
        if m.group(2) is not None:
            if (m.group(2) in names and m.group(1) not in TABLE_QUALIFIERS
                    and m.group(1) not in aliases):
                own.add(m.group(2))
        elif (m.group(3) or m.group(4)) in names:
            own.add(m.group(3) or m.group(4))
    found = []
    for m in CALLS.finditer(code):
        qualifier, name = m.group(1), m.group(2)
        if name not in names:
            continue
        before = text_before(code, m.start())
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
    found += outside_table_findings(code)
    return found


def text_before(code, offset, reach=400):
    """The code just before offset, without trailing white space."""
    return code[max(0, offset - reach):offset].rstrip()


def table_aliases(code):
    """The file's names for the table's namespace (`namespace ws = winshim::sys;`)."""
    return set(TABLE_ALIAS.findall(code))


def outside_table_findings(code):
    """File changes that bypass the table: std::filesystem, C remove, raw syscall, streams."""
    found = []

    def add(offset, what):
        found.append((code.count("\n", 0, offset) + 1, "call-table", what))

    fs_names = {"std::filesystem"} | set(FS_ALIAS.findall(code))
    for m in FS_CALL.finditer(code):
        if m.group(1) in fs_names or "std::filesystem" in m.group(1):
            add(m.start(), "a std::filesystem::%s call, which changes files outside the call table"
                % m.group(2))
    for m in C_REMOVE.finditer(code):
        if m.group(1) == "std::" and second_argument(code, m.end() - 1) is not None:
            continue  # the algorithm std::remove(first, last, value)
        add(m.start(), "a %sremove call, which removes a file outside the call table"
            % m.group(1))
    for m in RAW_SYSCALL.finditer(code):
        word = re.search(r"(\w+)$", text_before(code, m.start()))
        if not m.group(1) and word and word.group(1) not in CALL_KEYWORDS:
            continue  # a declaration: `long syscall(`
        add(m.start(), "a raw syscall call, which the call table does not see")
    for m in FILE_STREAM.finditer(code):
        add(m.start(), "a %s over a file, which the call table does not see" % m.group(1))
    return found


def hand_close_findings(code):
    """A descriptor closed by hand through the table: UniqueFd owns descriptors."""
    qualifiers = "|".join(["winshim::sys", "sys"] + sorted(table_aliases(code)))
    found = []
    for m in re.finditer(r"(?<![\w.>:])(?:(?:::)?(?:" + qualifiers + r")::|::)close\s*\(|"
                         r"(?<![\w.>])(?:\w+::)?closeFd\s*\(", code):
        word = re.search(r"(\w+)$", text_before(code, m.start()))
        if word and word.group(1) not in CALL_KEYWORDS:
            continue  # a declaration: `int closeFd(`
        found.append((code.count("\n", 0, m.start()) + 1, "hand-close",
                      "a descriptor closed by hand (hold it in winshim::sys::UniqueFd)"))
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
    sources = []
    for layer in LAYERS:
        for source in sorted((root / layer).rglob("*")):
            rel = source.relative_to(root).as_posix()
            if (source.suffix not in SUFFIXES or "tests" in source.relative_to(root).parts
                    or rel == SYSCALL_HEADER or rel == TABLE_DEFINITION):
                continue
            text = source.read_text(encoding="utf-8", errors="replace")
            sources.append((layer, rel, text, blank(text)))
    status_functions = status_functions_of(
        [code for layer, _, _, code in sources if layer == "coretools"])
    failures = 0
    checked = 0
    for layer, rel, text, code in sources:
        checked += 1
        lines = text.splitlines()
        found = hand_close_findings(code)
        if not rel.startswith(TABLE_SOURCES):
            found += call_table_findings(code, names + list(OUTSIDE_TABLE))
        else:
            found += outside_table_findings(code)
        if layer == "coretools":
            found += findings(code, status_functions)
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
