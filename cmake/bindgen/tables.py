"""The table language: records of a parsed table, the parser, the known type
names with their C++ spellings, and the checks a table must pass. A fault
stops the generator with "<table>:<line>: <what>" and exit status 1 before
anything is written. The language is described in docs/binding-tables.md.

Divisions, in order:
  Records: the rows and declarations a parsed table holds
  The parser: a table's lines into a Table
  Known types and their C++ spellings
  Walks over declarations: chains, attributes, names, finding a table
  Checks a table must pass
  Loading a table and the tables it uses"""

import os
import re
import sys
from typing import NamedTuple, Optional


# --------------------------------------------------------------------------
# Records
# --------------------------------------------------------------------------


BASIC = ("string", "int", "bool", "real", "any")
LIBRARY = ("xanysequence", "xintsequence", "xstringsequence", "xstringdictionary", "xobject")


class Attr(NamedTuple):
    """One attribute row of a struct, exception or interface."""
    name: str
    type: str
    flag: int                     # 0 or 1, as the descriptor lists it
    readonly: bool                # no setter
    getter: Optional[str]         # the operation the descriptor reads through
    null_default: bool = False    # an any field created null, not uninitialised


class Param(NamedTuple):
    type: str
    name: str


class Op(NamedTuple):
    """One interface operation, in slot order."""
    result: str
    name: str
    params: list                  # [Param]
    line: Optional[int]           # the line "Not implemented" reports
    wire: Optional[str] = None    # the wire name, where not the C++ name
    check: str = "0"              # the proxy's validate flag, or "none"

    @property
    def wire_name(self):
        return self.wire or self.name


class Decl:
    def __init__(self, kind, name, line):
        self.kind = kind          # struct, exception, interface, seq, dict
        self.name = name
        self.line = line
        self.base = None          # exceptions: the base type name
        self.attrs = []           # [Attr]
        self.ops = []             # [Op]
        self.element = None       # collections
        self.creatable = False
        self.delegate = False
        self.holds = None         # interfaces: the op that answers the kept handle
        self.remoted = False      # interfaces: a client proxy is generated
        self.short = False        # exceptions: a description-only constructor
        self.own = False          # platform classes: hand-written members too
        self.module = None
        self.prefix = ""          # model modules: the class prefix
        self.derived = []         # model structs: [(position in attrs, name)]
        self.ctor = None          # model structs: [(field name, as C text)]
        self.first = 0            # unions: the first member's discriminator
        self.shape = None         # arrays: (rows, columns)
        self.entry = None         # model dictionaries: the entry's wire name
        self.model = False        # declared in a model table (even without a prefix)
        self.softcast = "softcast"
        self.zero = False         # model arrays: elements start at 0, not null
        self.reflect = None       # model records: [(name, type or None)], the
                                  # reflection's own order (default: the fields)

    @property
    def cls(self):
        """The C++ class name."""
        return self.prefix + self.name


class Table:
    def __init__(self):
        self.module = None
        self.prefix = None        # model modules: the class prefix
        self.unit = None
        self.uses = []
        self.texts = []           # [(name, text)]
        self.register = []        # [(type name, line)]; empty: every decl once
        self.wire = []            # [(type name, line)]: the wire types, in order
        self.wirens = None        # (prefix, uri), or None for "cadrpc"
        self.wirelocal = "{}"
        self.wirestrip = ""      # platform tables: the class prefix wire names drop
        self.header = None       # platform tables: the hand-written header
        self.split = False       # platform tables: classes of the default output
        self.rttiname = None     # reflection name pattern; None: "<module>::<Type>"
        self.softcast = "softcast"  # model tables: the unchecked downcast's name
        self.decls = []


# --------------------------------------------------------------------------
# The parser
# --------------------------------------------------------------------------


# Table lines that set one word of the table: the word each expects.
ONE_WORD = {"rttiname": "pattern with {}", "wirelocal": "pattern with {}",
            "wirestrip": "prefix", "header": "path"}


def fail(path, lineno, text):
    sys.stderr.write("%s:%d: %s\n" % (path, lineno, text))
    sys.exit(1)


def read_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        sys.stderr.write("bindgen: cannot read table %s: %s\n"
                         % (path, getattr(e, "strerror", None) or e))
        sys.exit(1)


def parse(path):
    t = Table()
    cur = None
    for lineno, raw in enumerate(read_lines(path), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        key = words[0]
        if key == "module":
            t.module = words[1]
        elif key == "unit":
            t.unit = words[1]
        elif key == "prefix":
            if len(words) > 2 or (len(words) == 2 and
                                  not re.fullmatch(r"[A-Za-z_]\w*", words[1])):
                fail(path, lineno, "prefix [<Prefix>]")
            t.prefix = words[1] if len(words) == 2 else ""
        elif key == "softcast":
            if len(words) != 2 or not re.fullmatch(r"[A-Za-z_]\w*", words[1]):
                fail(path, lineno, "softcast <name>")
            t.softcast = words[1]
        elif key in ("union", "array", "derived", "ctor", "reflect") or \
                (key in ("struct", "dict") and t.prefix is not None):
            cur = parse_model_row(path, lineno, t, cur, words)
        elif key == "use":
            t.uses.append(words[1])
        elif key == "text":
            m = re.fullmatch(r'text\s+([A-Za-z_]\w*)\s+"([^"\\]*)"', line)
            if not m:
                fail(path, lineno, 'text <name> "<text>" (no quote or backslash inside)')
            t.texts.append((m.group(1), m.group(2)))
        elif key == "struct":
            cur = Decl("struct", words[1], lineno)
            t.decls.append(cur)
        elif key == "exception":
            if len(words) not in (4, 5) or words[2] != ":" or \
                    words[4:] not in ([], ["short"], ["own"]):
                fail(path, lineno,
                     "exception <Type> : <Base> [short] (platform tables: [own])")
            cur = Decl("exception", words[1], lineno)
            cur.base = words[3]
            cur.short = words[4:] == ["short"]
            cur.own = words[4:] == ["own"]
            t.decls.append(cur)
        elif key == "interface":
            cur = Decl("interface", words[1], lineno)
            for w in words[2:]:
                if w == "creatable":
                    cur.creatable = True
                elif w == "delegate":
                    cur.delegate = True
                elif w.startswith("holds="):
                    cur.holds = w[6:]
                elif w == "remoted":
                    cur.remoted = True
                elif w == "own":
                    cur.own = True
                else:
                    fail(path, lineno, "unknown interface option " + w)
            t.decls.append(cur)
        elif key == "register":
            t.register.extend((w, lineno) for w in words[1:])
        elif key == "wire":
            t.wire.extend((w, lineno) for w in words[1:])
        elif key == "wirens":
            if words[1:] == ["none"]:
                t.wirens = ("", "")
            elif len(words) != 3:
                fail(path, lineno, "wirens <prefix> <uri> | wirens none")
            else:
                t.wirens = (words[1], words[2])
        elif key in ONE_WORD:
            what = ONE_WORD[key]
            if len(words) != 2 or ("{}" in what and "{}" not in words[1]):
                fail(path, lineno, "%s <%s>" % (key, what))
            setattr(t, key, words[1])
        elif key == "split":
            if len(words) != 1:
                fail(path, lineno, "split (no arguments)")
            t.split = True
        elif key in ("seq", "dict"):
            if len(words) != 3:
                fail(path, lineno, "%s <Type> <element>" % key)
            d = Decl(key, words[1], lineno)
            d.element = words[2]
            t.decls.append(d)
            cur = None
        elif key == "attr":
            if cur is None or cur.kind not in ("struct", "exception", "interface", "union"):
                fail(path, lineno, "attr outside a struct, exception or interface")
            if len(words) < 4 or words[3] not in ("0", "1"):
                fail(path, lineno, "attr <Name> <type> <flag 0|1> [ro] [get=<op>]")
            getter = None
            null_default = False
            for w in words[4:]:
                if w.startswith("get="):
                    getter = w[4:]
                elif w == "default=null":
                    if words[2] not in ("any", "string"):
                        fail(path, lineno, "default=null is for any and string fields")
                    null_default = True
                elif w != "ro":
                    fail(path, lineno, "unknown attr option " + w)
            cur.attrs.append(Attr(words[1], words[2], int(words[3]), "ro" in words[4:], getter,
                                  null_default))
        elif key == "op":
            if cur is None or cur.kind != "interface":
                fail(path, lineno, "op outside an interface")
            rest = line[2:].strip()
            opts = {}
            while True:
                m = re.search(r"\s(line|wire|check)=(\S+)$", rest)
                if not m:
                    break
                opts[m.group(1)] = m.group(2)
                rest = rest[:m.start()].rstrip()
            if "line" in opts and not opts["line"].isdigit():
                fail(path, lineno, "line=<number>")
            if opts.get("check", "0") not in ("0", "1", "none"):
                fail(path, lineno, "check=<0|1|none>")
            oline = int(opts["line"]) if "line" in opts else None
            head = rest.split(None, 2)
            if len(head) < 2:
                fail(path, lineno, "op <result> <name> [<type> <param>, ...]")
            params = []
            if len(head) == 3:
                for p in head[2].split(","):
                    pw = p.split()
                    if len(pw) != 2:
                        fail(path, lineno, "parameter: <type> <name>")
                    params.append(Param(pw[0], pw[1]))
            if opts.get("check") == "none" and head[0] != "any":
                fail(path, lineno, "check=none is for any results")
            cur.ops.append(Op(head[0], head[1], params, oline, opts.get("wire"),
                              opts.get("check", "0")))
        else:
            fail(path, lineno, "unknown declaration " + key)
    if not t.module:
        fail(path, 1, "missing module line")
    for d in t.decls:
        d.module = t.module
        d.prefix = t.prefix or ""
        d.model = t.prefix is not None
        d.softcast = t.softcast
    return t


def parse_model_row(path, lineno, t, cur, words):
    """The rows that model modules add; answers the declaration that later
    attr rows belong to."""
    key = words[0]
    if t.prefix is None:
        fail(path, lineno, "%s is for model modules (prefix line first)" % key)
    if key == "struct":
        if len(words) not in (2, 4) or (len(words) == 4 and words[2] != ":"):
            fail(path, lineno, "struct <Type> [: <Base>]")
        d = Decl("struct", words[1], lineno)
        d.base = words[3] if len(words) == 4 else None
        t.decls.append(d)
        return d
    if key == "union":
        d = Decl("union", words[1], lineno)
        for w in words[2:]:
            if w in ("first=0", "first=1"):
                d.first = int(w[6:])
            else:
                fail(path, lineno, "union <Type> [first=<0|1>]")
        t.decls.append(d)
        return d
    if key == "array":
        if len(words) not in (5, 6) or not words[3].isdigit() or not words[4].isdigit() or \
                int(words[3]) < 1 or int(words[4]) < 1 or words[5:] not in ([], ["zero"]):
            fail(path, lineno, "array <Type> <element> <rows> <columns> [zero]")
        d = Decl("array", words[1], lineno)
        d.zero = words[5:] == ["zero"]
        d.element = words[2]
        d.shape = (int(words[3]), int(words[4]))
        t.decls.append(d)
        return None
    if key == "dict":
        if len(words) not in (3, 4) or (len(words) == 4 and not words[3].startswith("entry=")):
            fail(path, lineno, "dict <Type> <element> [entry=<Name>]")
        d = Decl("dict", words[1], lineno)
        d.element = words[2]
        d.entry = words[3][6:] if len(words) == 4 else words[1] + "Entry"
        t.decls.append(d)
        return None
    if key == "reflect":
        if cur is None or cur.kind not in ("struct", "union"):
            fail(path, lineno, "reflect outside a struct or union")
        cur.reflect = []
        for w in words[1:]:
            name, _sep, ty = w.partition(":")
            if ty and ty not in ("string", "int", "bool", "real"):
                fail(path, lineno, "reflect <Name>[:<string|int|bool|real>] ...")
            cur.reflect.append((name, ty or None))
        return cur
    if cur is None or cur.kind != "struct":
        fail(path, lineno, "%s outside a struct" % key)
    if key == "derived":
        if len(words) != 2:
            fail(path, lineno, "derived <Name>")
        cur.derived.append((len(cur.attrs), words[1]))
    else:  # ctor
        cur.ctor = []
        for w in words[1:]:
            name, _sep, how = w.partition(":")
            if how not in ("", "c"):
                fail(path, lineno, "ctor <Name>[:c] ...")
            cur.ctor.append((name, how == "c"))
    return cur


# --------------------------------------------------------------------------
# Known types and their C++ spellings
# --------------------------------------------------------------------------


class Types:
    """Every type name known to one generation: basic, library and module."""

    def __init__(self, tables):
        self.decls = {}
        self.tables = {t.module: t for t in tables}
        for t in tables:
            for d in t.decls:
                self.decls[d.name] = d

    def check(self, name, path, lineno, allow_void=False):
        if name in BASIC or name in LIBRARY or name in self.decls or name == "cipXException":
            return
        if allow_void and name == "void":
            return
        fail(path, lineno, "unknown type " + name)

    def is_class(self, name):
        return name not in BASIC and name != "void"

    def cls(self, name):
        """The C++ class of a type (a model module's carries its prefix)."""
        d = self.decls.get(name)
        return d.cls if d is not None else name

    # C++ spellings ---------------------------------------------------------
    def member(self, ty):
        """A field as stored, and as the constructors and the wire take it."""
        return {"string": "xstring", "int": "int", "bool": "unsigned char",
                "real": "double", "any": "xany"}.get(ty) or "xrchandle<%s>" % self.cls(ty)

    def param(self, ty):
        """A value as setters and interface operations take it."""
        return "const char*" if ty == "string" else self.member(ty)

    def result(self, ty):
        return "void" if ty == "void" else self.member(ty)

    def rtti(self, ty):
        if ty in BASIC:
            return "cipGetRtti_%s()" % ty
        if ty == "xobject":
            return "cipGetRtti_object()"
        return "%s::getClassRtti()" % self.cls(ty)

    def null(self, ty):
        return {"int": "XINT_NULL", "bool": "XBOOL_NULL", "real": "XREAL_NULL",
                "string": "xstring()", "any": "xany::null()"}.get(ty) or \
            "xrchandle<%s>()" % self.cls(ty)

    def to_any(self, ty, expr):
        fn = {"string": "bindAnyFromString", "int": "bindAnyFromInt",
              "bool": "bindAnyFromBool", "real": "bindAnyFromReal"}.get(ty)
        if ty == "any":
            return expr
        if fn:
            return "%s(%s)" % (fn, expr)
        return "bindAnyFromObject(%s)" % expr


# --------------------------------------------------------------------------
# Walks over declarations
# --------------------------------------------------------------------------


def exc_chain(types, d):
    """Ancestors of an exception from the root down, excluding cipXException."""
    chain = []
    b = d.base
    while b != "cipXException":
        bd = types.decls[b]
        chain.insert(0, bd)
        b = bd.base
    return chain


def all_attrs(types, d):
    out = []
    for a in exc_chain(types, d):
        out.extend((a, x) for x in a.attrs)
    out.extend((d, x) for x in d.attrs)
    return out


def model_chain(types, d):
    """A struct and its bases, from the root down."""
    chain = []
    while d is not None:
        chain.insert(0, d)
        d = types.decls[d.base] if d.base else None
    return chain


def strip_name(t, n):
    """The type name less the table's wirestrip prefix."""
    if t.wirestrip and n.startswith(t.wirestrip):
        return n[len(t.wirestrip):]
    return n


def remoted(t):
    return [d for d in t.decls if d.kind == "interface" and d.remoted]


def find_table(module, dirs):
    for d in dirs:
        p = os.path.join(d, module + ".types")
        if os.path.exists(p):
            return p
    sys.stderr.write("bindgen: no table for module %s\n" % module)
    sys.exit(1)


# --------------------------------------------------------------------------
# Checks
# --------------------------------------------------------------------------


def validate(path, t, types):
    seen = set()
    for d in t.decls:
        if d.name in seen:
            fail(path, d.line, "duplicate type " + d.name)
        seen.add(d.name)
        for a in d.attrs:
            types.check(a.type, path, d.line)
        for o in d.ops:
            types.check(o.result, path, d.line, allow_void=True)
            for p in o.params:
                types.check(p.type, path, d.line)
        if d.element:
            types.check(d.element, path, d.line)
            if not types.is_class(d.element) and not d.model:
                fail(path, d.line, "collection elements are objects")
        if d.holds:
            o = next((o for o in d.ops if o.name == d.holds), None)
            if o is None or not types.is_class(o.result) or o.params:
                fail(path, d.line, "holds= names an operation without parameters "
                     "that answers an object: " + d.holds)
        if d.remoted:
            for o in d.ops:
                if o.result == "real" or "real" in [p.type for p in o.params]:
                    fail(path, d.line, "remoted operations carry no real: " + o.name)
                if o.result == "xobject":
                    fail(path, d.line, "remoted results name their type: " + o.name)
        if d.short and d.kind != "exception":
            fail(path, d.line, "short is for exceptions")
        if d.kind == "exception" and d.base != "cipXException":
            b = types.decls.get(d.base)
            if b is None or b.kind != "exception":
                fail(path, d.line, "exception base must be an exception: " + d.base)


def validate_register(path, t):
    names = {d.name for d in t.decls}
    for (r, line) in t.register:
        if r not in names:
            fail(path, line, "register names a type not declared here: " + r)
    if t.register:
        listed = {r for (r, _l) in t.register}
        for d in t.decls:
            if d.name not in listed:
                fail(path, d.line, "type missing from the register lines: " + d.name)


def validate_model(path, t, types):
    """What a model module's declarations must satisfy beyond validate()."""
    order = {d.name: i for i, d in enumerate(t.decls)}
    for d in t.decls:
        if d.kind in ("exception", "interface") or d.ops or t.texts:
            fail(path, d.line, "model modules hold structs, unions and collections")
        for a in d.attrs:
            if a.type == "any" or a.getter or a.null_default:
                fail(path, d.line, "model fields are typed and read through their getter: "
                     + a.name)
        if d.kind == "struct" and d.base:
            b = types.decls.get(d.base)
            if b is None or b.kind != "struct" or not b.model:
                fail(path, d.line, "a struct's base is a model struct: " + d.base)
            if b.module == t.module and order[b.name] > order[d.name]:
                fail(path, d.line, "the base is declared before the struct: " + d.base)
            own = {a.name for c in model_chain(types, b) for a in c.attrs}
            for a in d.attrs:
                if a.name in own:
                    fail(path, d.line, "field declared again below its base: " + a.name)
        if d.kind == "struct" and d.ctor is not None:
            names = [n for (n, _c) in d.ctor]
            fields = {a.name: a for a in d.attrs}
            chain = {a.name: a for c in model_chain(types, d) for a in c.attrs}
            if sorted(names) != sorted(fields) and sorted(names) != sorted(chain):
                fail(path, d.line, "ctor lists every own field once (or every field of the chain)")
            fields = chain
            for (n, as_c) in d.ctor:
                if as_c and fields[n].type != "string":
                    fail(path, d.line, ":c is for string fields: " + n)
        if d.reflect is not None:
            fields = {a.name for a in d.attrs}
            for (name, ty) in d.reflect:
                if (ty is None) != (name in fields):
                    fail(path, d.line, "reflect names own fields bare and others typed: " + name)
        if d.kind == "union" and not d.attrs:
            fail(path, d.line, "a union has members")
        if d.kind == "seq" and d.element in ("bool", "real", "any", "xobject"):
            fail(path, d.line, "sequence elements are objects, sequences, int or string")
        if d.kind == "dict":
            e = types.decls.get(d.element)
            if d.element != "int" and (e is None or e.kind not in ("struct", "union")):
                fail(path, d.line, "dictionary values are structs, unions or int")
        if d.kind == "array" and d.element not in ("int", "real"):
            fail(path, d.line, "array elements are int or real")


def validate_wire(path, t, types):
    seen = set()
    for (n, line) in t.wire:
        d = types.decls.get(n)
        if d is None or d.module != t.module:
            fail(path, line, "wire names a type not declared here: " + n)
        if n in seen:
            fail(path, line, "wire lists a type twice: " + n)
        seen.add(n)
        if d.kind == "interface" and (d.remoted or not d.creatable or d.attrs):
            fail(path, line, "a wire interface is creatable, not remoted, without attributes: " + n)


def validate_platform(path, t, types):
    if not t.header or not t.wirens:
        fail(path, 1, "a platform table has a header line and a wirens line")
    for d in t.decls:
        if d.kind not in ("exception", "interface") and not (t.split and d.kind == "struct"):
            fail(path, d.line, "platform tables hold exceptions and interfaces "
                 "(split tables also structs)")
        if d.kind == "interface" and not t.split and \
                (d.ops or d.remoted or d.delegate or d.holds):
            fail(path, d.line, "a platform interface is a value: attributes only")
    seen = set()
    for (n, line) in t.wire:
        d = types.decls.get(n)
        if n != "cipXException" and (d is None or d.module != t.module):
            fail(path, line, "wire names a type not declared here: " + n)
        if n in seen:
            fail(path, line, "wire lists a type twice: " + n)
        seen.add(n)


# --------------------------------------------------------------------------
# Loading
# --------------------------------------------------------------------------


def load(path, search):
    """The table at path and every table it uses, looked up in its own folder
    and then the search folders; answers (table, Types)."""
    t = parse(path)
    dirs = [os.path.dirname(os.path.abspath(path))] + list(search)
    tables = [t]
    pending = list(t.uses)
    loaded = {t.module}
    while pending:
        m = pending.pop()
        if m in loaded:
            continue
        loaded.add(m)
        u = parse(find_table(m, dirs))
        tables.append(u)
        pending.extend(u.uses)
    return t, Types(tables)
