#!/usr/bin/env python3
"""Holds the production sources to the house's rules: named numbers and statuses, the call table.

A step of `bash mhvx.sh format --check`; its own test (tests/house_rules_test.py,
a CTest entry) runs it over one fixture per rule. Sources are read with
comments and string and character literals blanked.

Map of divisions, in order:
  1. the rules' names and patterns
  2. reading a source (blanking, arguments, lines)
  3. the core's numbers (run-mode, version-sel, lang-mode, run-mode-name)
  4. statuses (bare-status)
  5. the call table (call-table)
  6. hand closes (hand-close)
  7. allowances at the site (allow-marker)
  8. one source, the tree, and the command line

In coretools/ (outside the tests folders) it fails on:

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
                a pointer taken to one (`&::unlink`, `::unlink` as a value,
                `&unlink`); and the calls that reach files with no entry in
                the table (OUTSIDE_TABLE, each with its reason): add an entry
                or allow the site. The names are read from the wrappers in
                winshim/syscall.h, so an entry added there is guarded at
                once; a call through the table (winshim::sys::name,
                sys::name) passes. Also, here and in platform/win/src: a
                std::filesystem call that changes files (qualified, through
                a namespace alias, or named by a using-declaration or
                using-directive), C `remove(path)` with or without `::` or
                `std::`, a raw `syscall(`, and a file stream (std::ifstream,
                ofstream, fstream) over a file.
  hand-close    a descriptor closed by hand: `close(fd)` (unqualified, in a
                file without a close of its own), `::close(fd)`, through the
                table (`sys::close(fd)`, an alias's `ws::close(fd)`) or
                btk's `closeFd(fd)`; here and in platform/win/src apart from
                the table's own syscall.cpp: hold it in winshim::sys::UniqueFd

A line the rules refuse is allowed at its site only, by a comment naming the
rule and the reason, on the line itself or in the comment lines directly
above it (then it covers the first line of code after them):

    // allow(hand-close): the stream record's own close answers its status

A marker allows that one line, for that rule. A marker that allows nothing,
names no rule the check knows or gives no reason is refused (allow-marker),
so an allowance cannot outlive its line.

  python3 tools/checks/house_rules.py [--root DIR]   exit 0 clean, 1 findings
"""

import argparse
import pathlib
import re
import sys

# ---------------------------------------------------------------------------
# 1. the rules' names and patterns
# ---------------------------------------------------------------------------

RULES = ("run-mode", "version-sel", "lang-mode", "run-mode-name", "bare-status", "call-table",
         "hand-close", "allow-marker")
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
# Calls that reach the file system but have no entry in the table, each with
# why it is refused: a use needs an entry added to the table or its site
# allowed with a reason.
_OPENS = "opens a file outside the table (a test cannot fail it)"
_NAMES = "makes or changes a name in a folder outside the table"
_CHANGES = "changes a file's size, mode, owner or times outside the table"
_STREAM = "a C stream over a file: outside the table (a write is failed by a file-size limit)"
_DESCRIPTOR = "a descriptor made outside the table"
OUTSIDE_TABLE = {
    "realpath": "resolves a name in libc over lstat and readlink, outside the table",
    "fopen": _STREAM, "fopen64": _STREAM, "fdopen": _STREAM, "freopen": _STREAM,
    "popen": "starts a shell outside the table", "tmpfile": _OPENS,
    "mkstemp": _OPENS, "mkostemp": _OPENS, "mkstemps": _OPENS, "mkdtemp": _NAMES,
    "creat": _OPENS, "creat64": _OPENS, "open64": _OPENS, "openat64": _OPENS,
    "symlink": _NAMES, "symlinkat": _NAMES, "link": _NAMES, "mkfifo": _NAMES,
    "mkfifoat": _NAMES, "mknod": _NAMES, "mknodat": _NAMES, "mkdirat": _NAMES,
    "renameat": _NAMES, "tmpnam": _NAMES, "tempnam": _NAMES,
    "truncate": _CHANGES, "truncate64": _CHANGES, "fchmod": _CHANGES, "fchmodat": _CHANGES,
    "lchown": _CHANGES, "fchownat": _CHANGES, "utime": _CHANGES, "utimes": _CHANGES,
    "futimes": _CHANGES, "lutimes": _CHANGES, "futimens": _CHANGES, "fallocate": _CHANGES,
    "posix_fallocate": _CHANGES, "fdatasync": "flushes a file outside the table",
    "copy_file_range": "copies file contents outside the table",
    "sendfile": "copies file contents outside the table",
    "dup": _DESCRIPTOR, "dup3": _DESCRIPTOR,
}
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
# `using std::filesystem::remove;` (or through an alias) and
# `using namespace std::filesystem;`: unqualified calls are then the library's.
FS_USING = re.compile(r"\busing\s+(?:::)?(std::filesystem|\w+)::(\w+)\s*;")
FS_USING_NAMESPACE = re.compile(r"\busing\s+namespace\s+(?:::)?(std::filesystem|\w+)\s*;")
UNQUALIFIED_FS_CALL = re.compile(r"(?<![\w.>:])(" + "|".join(FS_CHANGES) + r")\s*\(")
C_REMOVE = re.compile(r"(?<![\w.>:])(::|std::)?remove\s*\(")
RAW_SYSCALL = re.compile(r"(?<![\w.>:])(::)?syscall\s*\(")
FILE_STREAM = re.compile(r"(?<![\w:])(std::(?:basic_)?[io]?fstream)\b")
# Calls and declarations of any name, kept where the name is the table's
# (one pass a file for all the table's names).
IDENT = r"([A-Za-z_]\w*)"
CALLS = re.compile(r"(?<![\w.>:])((?:::|std::)?)" + IDENT + r"\s*\(")
# A name of the table taken as a value: `::name` or `std::name` not called,
# and `&name` (then unqualified) not called.
QUALIFIED_VALUES = re.compile(r"(?<![\w.>:])(::|std::)" + IDENT + r"\b(?!\s*[(:<])")
ADDRESS_OF = re.compile(r"&\s*" + IDENT + r"\b(?!\s*[(:<])")
OWN_DECLARED = re.compile(r"(\w+|(?<!-)>|[*&])\s*(?<![\w:])" + IDENT + r"\s*\(")
OWN_OTHER = re.compile(r"(\w+)::" + IDENT + r"\s*\(|\b" + IDENT + r"\s*=[^=]|&&?\s*" + IDENT
                       + r"\s*[,)]")
# A parameter: `Type name,`, `Type* name)`, `int (*name)(int)`.
OWN_PARAMETER = re.compile(r"\b(\w+)[\s*&]+" + IDENT + r"\s*[,)]|\(\s*()\*\s*" + IDENT + r"\s*\)")
# The table's definitions: the only files that call the system by name.
TABLE_DEFINITION = "platform/win/src/syscall.cpp"
# A site's allowance: `allow(rule): reason` in a comment.
ALLOW_MARKER = re.compile(r"\ballow\(([\w-]*)\)\s*:?\s*(.*)")

# ---------------------------------------------------------------------------
# 2. reading a source (blanking, arguments, lines)
# ---------------------------------------------------------------------------

BRACE = re.compile(r"[{}]")
MAY_START = re.compile(r"[/\"'R]")


def blank(text, keep_comments=False):
    """The text with comments and literals replaced by spaces (newlines kept);
    with keep_comments, only the literals."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(text[i:j] if keep_comments else " " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(text[i:j] if keep_comments else re.sub(r"[^\n]", " ", text[i:j]))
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


def text_before(code, offset, reach=400):
    """The code just before offset, without trailing white space."""
    return code[max(0, offset - reach):offset].rstrip()


def line_at(code, offset):
    """The line number (from 1) of an offset."""
    return code.count("\n", 0, offset) + 1


# ---------------------------------------------------------------------------
# 3. the core's numbers (run-mode, version-sel, lang-mode, run-mode-name)
# ---------------------------------------------------------------------------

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


# ---------------------------------------------------------------------------
# 4. statuses (bare-status)
# ---------------------------------------------------------------------------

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


# ---------------------------------------------------------------------------
# 5. the call table (call-table)
# ---------------------------------------------------------------------------

def table_names(root):
    """The call table's names: the wrappers winshim/syscall.h declares."""
    text = (root / SYSCALL_HEADER).read_text()
    code = blank(text[text.index(WRAPPERS):])
    return sorted(set(re.findall(r"^[A-Za-z_][\w\s*:]*?[\s*]([a-z_][a-z0-9_]*)\s*\(", code, re.M)))


def own_names(code, names):
    """The names among `names` the file gives a meaning of its own: a
    function declared or defined (`type name(`, `Class::name(`, but not
    `sys::name(`, a call through the table), a variable or lambda
    (`name =`), a parameter (`Type name,`, `&& name)`). One pattern for all
    names, read once a file."""
    aliases = table_aliases(code)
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
    for m in OWN_PARAMETER.finditer(code):
        name = m.group(2) or m.group(4)
        if name in names and m.group(1) not in CALL_KEYWORDS:
            own.add(name)
    return own


def declared_here(code, offset):
    """Whether the name at offset is declared rather than called or taken:
    `int open(`, `DIR* opendir(`, `struct stat`."""
    before = text_before(code, offset)
    word = re.search(r"(\w+)$", before)
    if word and word.group(1) not in CALL_KEYWORDS:
        return True
    if before.endswith(("*", "&", ">")) and not before.endswith(("->", "&&")):
        return True
    return bool(STRUCT_BEFORE.search(code[max(0, offset - 16):offset]))


def call_table_findings(code, names, own):
    """Direct calls of the table's names and of the calls outside it, pointers
    taken to them, and the file changes outside it (see the module's text).
    own: the names the file declares itself (own_names)."""
    names = set(names)
    found = []

    def add(offset, qualifier, name, how):
        if name in OUTSIDE_TABLE:
            what = "a %s%s %s, which the call table has no entry for: %s" % (
                qualifier, name, how, OUTSIDE_TABLE[name])
        else:
            what = "a direct %s%s %s (winshim::sys::%s)" % (qualifier, name, how, name)
        found.append((line_at(code, offset), "call-table", what))

    for m in CALLS.finditer(code):
        qualifier, name = m.group(1), m.group(2)
        if name not in names or declared_here(code, m.start()):
            continue
        if not qualifier and name in own:
            continue
        add(m.start(), qualifier, name, "call")
    for m in QUALIFIED_VALUES.finditer(code):
        if m.group(2) in names and not STRUCT_BEFORE.search(text_before(code, m.start(), 16)):
            add(m.start(), m.group(1), m.group(2), "taken as a pointer")
    for m in ADDRESS_OF.finditer(code):
        name = m.group(1)
        if name not in names or name in own:
            continue
        before = text_before(code, m.start())
        if before.endswith("&") or re.search(r"[\w)\]]$", before) and not re.search(
                r"\b(" + "|".join(CALL_KEYWORDS) + r")$", before):
            continue  # `a & name`, `&&`: an operator, not an address
        add(m.start(), "&", name, "taken as a pointer")
    found += outside_table_findings(code, own)
    return found


def table_aliases(code):
    """The file's names for the table's namespace (`namespace ws = winshim::sys;`)."""
    return set(TABLE_ALIAS.findall(code))


def outside_table_findings(code, own=frozenset()):
    """File changes that bypass the table: std::filesystem, C remove, raw
    syscall, streams. own: the names the file declares itself."""
    found = []
    taken = set()

    def add(offset, what):
        taken.add(offset)
        found.append((line_at(code, offset), "call-table", what))

    fs_names = {"std::filesystem"} | set(FS_ALIAS.findall(code))
    for m in FS_CALL.finditer(code):
        if m.group(1) in fs_names or "std::filesystem" in m.group(1):
            add(m.start(), "a std::filesystem::%s call, which changes files outside the call table"
                % m.group(2))
    # Names the file brings in from std::filesystem: then unqualified.
    brought = {m.group(2) for m in FS_USING.finditer(code) if m.group(1) in fs_names}
    if any(m.group(1) in fs_names for m in FS_USING_NAMESPACE.finditer(code)):
        brought |= set(FS_CHANGES)
    for m in UNQUALIFIED_FS_CALL.finditer(code):
        if m.group(1) in brought and m.group(1) not in own and not declared_here(code, m.start()):
            add(m.start(), "a std::filesystem::%s call (named by a using), which changes files"
                " outside the call table" % m.group(1))
    for m in C_REMOVE.finditer(code):
        qualifier = m.group(1) or ""
        if m.start() in taken:
            continue
        if qualifier != "::" and second_argument(code, m.end() - 1) is not None:
            continue  # the algorithm remove(first, last, value)
        if not qualifier and ("remove" in own or declared_here(code, m.start())):
            continue
        add(m.start(), "a %sremove call, which removes a file outside the call table" % qualifier)
    for m in RAW_SYSCALL.finditer(code):
        word = re.search(r"(\w+)$", text_before(code, m.start()))
        if not m.group(1) and word and word.group(1) not in CALL_KEYWORDS:
            continue  # a declaration: `long syscall(`
        add(m.start(), "a raw syscall call, which the call table does not see")
    for m in FILE_STREAM.finditer(code):
        add(m.start(), "a %s over a file, which the call table does not see" % m.group(1))
    return found


# ---------------------------------------------------------------------------
# 6. hand closes (hand-close)
# ---------------------------------------------------------------------------

def hand_close_findings(code, own):
    """A descriptor closed by hand: UniqueFd owns descriptors. own: the names
    the file declares itself (own_names)."""
    qualifiers = "|".join(["winshim::sys", "sys"] + sorted(table_aliases(code)))
    plain_own = "close" in own
    found = []
    for m in re.finditer(r"(?<![\w.>:])((?:(?:::)?(?:" + qualifiers + r")::|::)?)close\s*\(|"
                         r"(?<![\w.>])(?:\w+::)?closeFd\s*\(", code):
        if m.group(1) == "" and plain_own:
            continue  # the file's own close
        word = re.search(r"(\w+)$", text_before(code, m.start()))
        if word and word.group(1) not in CALL_KEYWORDS:
            continue  # a declaration: `int closeFd(`
        found.append((line_at(code, m.start()), "hand-close",
                      "a descriptor closed by hand (hold it in winshim::sys::UniqueFd)"))
    return found


# ---------------------------------------------------------------------------
# 7. allowances at the site (allow-marker)
# ---------------------------------------------------------------------------

def allowances(text, code):
    """The site markers of a source: ({(line, rule): marker line}, findings
    about the markers themselves). A marker on a line of code covers that
    line; one in a comment with only comments below it up to the code covers
    the first line of code after them."""
    lines, blanked = text.split("\n"), code.split("\n")
    comments = blank(text, keep_comments=True).split("\n")
    allowed, found = {}, []
    for index, line in enumerate(lines):
        for m in ALLOW_MARKER.finditer(line):
            if blanked[index][m.start()] != " " or comments[index][m.start()] == " ":
                continue  # code or a literal's text, not a comment
            number = index + 1
            rule, reason = m.group(1), m.group(2).strip().rstrip("*/").strip()
            if rule not in RULES or rule == "allow-marker":
                found.append((number, "allow-marker", "allow(%s) names no rule of the house's"
                              " (one of: %s)" % (rule, ", ".join(RULES[:-1]))))
                continue
            if len(reason) < 8:
                found.append((number, "allow-marker", "allow(%s) gives no reason" % rule))
                continue
            target = index
            while target < len(lines) and not blanked[target].strip():
                if not lines[target].strip():
                    target = len(lines)  # an empty line: the comment stands alone
                    break
                target += 1
            if target >= len(lines):
                found.append((number, "allow-marker",
                              "allow(%s) stands above no line of code" % rule))
                continue
            allowed[(target + 1, rule)] = number
    return allowed, found


# ---------------------------------------------------------------------------
# 8. one source, the tree, and the command line
# ---------------------------------------------------------------------------

def check_source(rel, text, names, status_functions):
    """The findings of one source checked as the path rel (repository
    relative), after its site allowances: [(line, rule, what)], sorted."""
    layer = rel.split("/", 1)[0]
    code = blank(text)
    names = set(names) | set(OUTSIDE_TABLE)
    own = own_names(code, names)
    found = hand_close_findings(code, own)
    if not rel.startswith(TABLE_SOURCES):
        found += call_table_findings(code, names, own)
    else:
        found += outside_table_findings(code, own)
    if layer == "coretools":
        found += findings(code, status_functions)
    allowed, marker_findings = allowances(text, code)
    kept, used = [], set()
    for line, rule, what in sorted(set(found)):
        if (line, rule) in allowed:
            used.add((line, rule))
        else:
            kept.append((line, rule, what))
    for (line, rule), marker in allowed.items():
        if (line, rule) not in used:
            marker_findings.append((marker, "allow-marker", "allow(%s) allows nothing: line %d"
                                    " breaks no %s rule" % (rule, line, rule)))
    return sorted(kept + marker_findings)


def production_sources(root):
    """(rel, text) of every source the rules hold, in order."""
    for layer in LAYERS:
        for source in sorted((root / layer).rglob("*")):
            rel = source.relative_to(root).as_posix()
            if (source.suffix not in SUFFIXES or "tests" in source.relative_to(root).parts
                    or rel == SYSCALL_HEADER or rel == TABLE_DEFINITION):
                continue
            yield rel, source.read_text(encoding="utf-8", errors="replace")


def load_tables(root):
    """The call table's names; the status values are kept for the checks."""
    STATUS_VALUES.update(status_values(root))
    return table_names(root)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=pathlib.Path(__file__).resolve().parents[2],
                        type=pathlib.Path, help="the repository (default: this file's)")
    args = parser.parse_args()
    root = args.root.resolve()
    names = load_tables(root)
    sources = list(production_sources(root))
    status_functions = status_functions_of(
        [blank(text) for rel, text in sources if rel.startswith("coretools/")])
    failures = 0
    for rel, text in sources:
        lines = text.splitlines()
        for line, rule, what in check_source(rel, text, names, status_functions):
            failures += 1
            original = lines[line - 1] if line <= len(lines) else ""
            print("%s:%d: %s: %s\n    %s" % (rel, line, rule, what, original.strip()))
    if failures:
        print("house rules: %d finding(s); name the number or go through winshim::sys::, or allow"
              " the line at its site: // allow(<rule>): <reason>" % failures)
        return 1
    print("house rules: %d production sources hold their named numbers and the call table's"
          " %d calls" % (len(sources), len(names)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
