#!/usr/bin/env python3
"""Turns one module table (<module>.types) into its type bindings.

    bindgen.py <table> <outdir> [--search <dir>]... [--proxies | --wire | --dispatchers]

Writes <outdir>/<module>_i.h and <outdir>/<module>_i.cpp: the classes,
descriptors, factories and collections. With --proxies it writes instead
<outdir>/<module>_proxy.h and <outdir>/<module>_proxy.cpp: for each remoted
interface its client proxy, request builders, proxy factory and interface
wire descriptor, and registerS11nInterfaces_<module> (over
rpc/interfaces/include/rpcinterfaces/proxy.h). With --wire it writes
<outdir>/<module>_wire.h and <outdir>/<module>_wire.cpp: the wire
descriptors of the types on the table's wire lines (getS11nRtti_<Type>, the
writers writeS11n_<Type>, the field setters s11nSet<Field>_<Type>, the entry
descriptors getS11nDictEntry_<Dict>), the module's field-name strings
(s11nFieldNames_<module>) and registerS11n_<module> (over
rpc/interfaces/include/rpcinterfaces/wire.h). Fields are written in attribute
order, an exception's inherited fields first ("Description" of cipXException,
then each base's from the root down). With --dispatchers it writes
<outdir>/<module>_dispatch.h and <outdir>/<module>_dispatch.cpp: for each
remoted interface dispatch<Interface>, which matches an incoming call's name,
reads its arguments by name, calls the operation and stores the result (over
rpc/interfaces/include/rpcinterfaces/dispatch.h). With --platform a
platform table (classes below the adapter, no abstract _i split) gives
<outdir>/<module>_types.h and <outdir>/<module>_types.cpp: the concrete
classes with their fields, getters, wire setters, context constructors and
reflection rows; with --platform-wire <outdir>/<module>_stdwire.h and
<outdir>/<module>_stdwire.cpp: their wire descriptors and
registerS11n_<module> (over platform/soap/include/cipsoap/wirerecord.h).
With --wire a model table (see Model modules) gives
<outdir>/<module>_wire.h and <outdir>/<module>_wire.cpp: the binding family
of each type on its wire lines (getS11nRtti_<Type>, writeContent_<Type>,
setField_<Type>_<Field>, setDiscr_, setElement_, setEntry_, create_,
createCapacity_, toXObject_, getS11nDictEntry_), the field-name strings and
registerModule_<module> (over nd/include/nd/ndwire.h); wire names default to
"mhvx:com.zerith.sorwel.impl.nd.<module>.<Type>_i". Only the standard library is used; CMake
runs this at build time and the outputs are never committed.

Table format: one declaration per line, '#' starts a comment, indentation is
for the reader only.

    module   <name>                      the module (first line)
    unit     <text>                      source text given to "Not implemented"
                                         (default appadapter/appadapter_i/<module>_i)
    use      <module>                    types of another module's table
    text     <name> "<text>"             a module text built at load and destroyed
                                         at exit: const xstring <name>
    struct   <Type>                      a struct; its attributes follow
    exception <Type> : <Base> [short | own]
                                         an exception (base cipXException or
                                         an exception of this or a used module).
                                         short: <Type>_i also has a constructor
                                         from the description alone, every
                                         attribute null; own (platform tables):
                                         the class also expands
                                         XOBJECT_OWN_<Type>, its hand-written
                                         constructors and statics
    interface <Type> [creatable] [delegate] [holds=<op>] [remoted]
                                         an interface; attributes and ops follow.
                                         creatable: the skeleton has _s11n_create;
                                         delegate: also <Type>_delegate, which
                                         forwards every op to a kept target;
                                         holds=: the skeleton is built from a
                                         handle of <op>'s result type, keeps it
                                         attached and answers <op> with a new
                                         reference to it (no default);
                                         remoted: it has a client proxy;
                                         own: as for exceptions (platform
                                         tables, where an interface is a value
                                         with attributes only)
    attr     <Name> <type> <flag> [ro] [get=<op>] [default=null]
                                         one attribute, in declaration order.
                                         ro: no setter (the wire setter stays);
                                         get=: the descriptor reads through <op>;
                                         default=null: an any field starts null
                                         (otherwise uninitialised), a string
                                         field null (otherwise as its flag
                                         says) when created for the deserialiser
    op       <result> <name> [<type> <param>, ...] [line=<n>] [wire=<name>]
             [check=<0|1|none>]
                                         one interface operation, in slot order.
                                         line=: the line its default reports;
                                         wire=: the operation's wire name where
                                         it is not the C++ name (the call is
                                         "<module>-<Interface>-<wire name>");
                                         check=: the flag the proxy validates
                                         the result with (default 0), none for
                                         an any result taken unchecked
    seq      <Type> <element>            a typed sequence
    dict     <Type> <element>            a typed dictionary (string keys)
    register <Type> [<Type>...]          registerTypes_<module> calls these
                                         types' getClassRtti in this order
                                         (repeats allowed); without register
                                         lines it calls every type once, in
                                         declaration order
    wire     <Type> [<Type>...]          the module's wire types (--wire), in
                                         registration order; their field-name
                                         strings follow this order too. No wire
                                         lines: the module has no wire type.
                                         Structs, exceptions, collections and
                                         creatable interfaces that are not
                                         remoted (a descriptor without fields).
                                         A platform table may list
                                         cipXException, the root ("Description")
    wirens   <prefix> <uri>              the wire namespace (default "cadrpc"
                                         and the adapter's URI); platform
                                         tables: "wirens none", the empty
                                         namespace (local names alone)
    wirelocal <pattern>                  a type's local wire name, "{}" standing
                                         for the type name (default "{}")
    wirestrip <prefix>                   platform tables: "{}" stands for the
                                         type name less this prefix
    rttiname <pattern>                   the reflection names, "{}" standing
                                         for the type name less the wirestrip
                                         prefix (default "<module>::<Type>")
    split                                platform tables: the classes are the
                                         default output's (abstract class and
                                         <Type>_i), for types that others
                                         derive from; --platform-wire creates
                                         and sets <Type>_i (structs travel as
                                         values with fields), and --platform
                                         refuses the table
    header   <path>                      platform tables: the hand-written
                                         header that includes the generated
                                         classes (and that their sources include)

Types: string int bool real any, the object model's collections
(xanysequence xintsequence xstringsequence xstringdictionary), cipXException,
or a type of this or a used module. Results may also be void.

Model modules. A table with a prefix line describes model classes (the
neutral-data model library, platform/ndmodel); its output stands on
ndmodel/ndbinding.h instead, and these declarations add to the ones above:

    prefix   [<Prefix>]                  class names are <Prefix><Type> (ND_,
                                         INFO_, or none: the system's own
                                         classes); reflection names stay
                                         "<module>::<Type>". Every attribute is
                                         read-only: the interface has getters,
                                         the implementation <Prefix><Type>_i
                                         the wire setters _s11n_set<Name>, a
                                         field constructor, a context
                                         constructor and _s11n_create (every
                                         field null)
    struct   <Type> [: <Base>]           a struct deriving from a struct of this
                                         or a used model module: its fields come
                                         after the base's; its descriptor lists
                                         only its own attributes
    derived  <Name>                      (in a struct) a bool getter get<Name>,
                                         declared at this place among the
                                         getters, not an attribute; written by
                                         hand in <Prefix><Type>_i_base, which
                                         the implementation derives from. In a
                                         struct with a base: a flag of the base
                                         that the implementation overrides,
                                         written by hand in <Prefix><Type>_i
    softcast <name>                      the name of the unchecked downcast
                                         (default softcast); in a module
                                         table a second name for it, beside
                                         softcast
    ctor     <Name>[:c] ...              (in a struct) the field constructor's
                                         parameters in this order (every own
                                         field once, after the bases'; or
                                         every field of the chain once); :c
                                         takes a string field as a C text
    reflect  <Name>[:<type>] ...         (in a struct or union) the order in which
                                         its reflection descriptor lists its
                                         attributes: own fields left out are not
                                         listed; a name with a basic type is an
                                         attribute without a field, read as null
                                         (tests of the wire bindings' pairing)
    union    <Type> [first=<0|1>]        a union; its attr rows are its members,
                                         selected by the discriminator values
                                         first, first+1, ... (default 0)
    array    <Type> <element> <rows> <columns> [zero]
                                         a fixed-shape array of int or real;
                                         its elements start null (zero: 0)
    seq      <Type> <element>            elements may also be int, string, a
                                         sequence or a union
    dict     <Type> <element> [entry=<Name>]
                                         values may also be int or a union;
                                         entry= names the entry type on the
                                         wire (default <Type>Entry; entry= with
                                         nothing: the empty name)
"""

# Divisions of this file, in order:
#   Table records and parser     Attr, Param, Op, Decl, Table; parse()
#   Type names                   Types: known names and their C++ spellings;
#                                the exception chain and its attributes
#   Header                       gen_header() and one writer per kind
#   Source                       gen_source() and one writer per kind
#   Model modules                tables with a prefix: model classes over
#                                ndmodel/ndbinding.h
#   Proxies                      --proxies: client proxies, request builders,
#                                interface wire descriptors
#   Wire descriptors             --wire: value types' descriptors, writers,
#                                field setters, field names, registration
#   Dispatchers                  --dispatchers: the serving side of the
#                                remoted interfaces
#   Platform classes             --platform, --platform-wire: concrete
#                                classes below the adapter, their wire
#                                descriptors
#   Driver                       table look-up, validation, main()

import os
import re
import sys
from typing import NamedTuple, Optional

# --------------------------------------------------------------------------
# Table records and parser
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


# Table lines that set one word of the table: the word each expects.
ONE_WORD = {"rttiname": "pattern with {}", "wirelocal": "pattern with {}",
            "wirestrip": "prefix", "header": "path"}


def fail(path, lineno, text):
    sys.stderr.write("%s:%d: %s\n" % (path, lineno, text))
    sys.exit(1)


def parse(path):
    t = Table()
    cur = None
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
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
# Type names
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

    def is_collection(self, name):
        d = self.decls.get(name)
        return d is not None and d.kind in ("seq", "dict")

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


# --------------------------------------------------------------------------
# Header
# --------------------------------------------------------------------------

def open_output(t, header=None):
    """A new output's lines and writer, opened with the generated-file note
    and, for a header (the guard's suffix given), its include guard."""
    o = []
    o.append("// Generated from %s.types: do not edit." % t.module)
    if header:
        guard = "MHVX_GEN_%s_%s_H" % (t.module.upper(), header)
        o.append("#ifndef " + guard)
        o.append("#define " + guard)
    return o, o.append


def close_output(o, header=False):
    if header:
        o.append("")
        o.append("#endif")
    return "\n".join(o) + "\n"


def gen_header(t, types):
    o, w = open_output(t, "I")
    w("#include <appadapter_i/binding.h>")
    for u in t.uses:
        w('#include "%s_i.h"' % u)
    w("")
    for d in t.decls:
        w("class %s;" % d.name)
        if d.kind in ("struct", "exception", "interface"):
            w("class %s_i;" % d.name)
    w("")
    for d in ordered(t.decls):
        if d.kind == "struct":
            header_struct(w, d, types)
        elif d.kind == "exception":
            header_exception(w, d, types)
        elif d.kind == "interface":
            header_interface(w, d, types)
        else:
            header_collection(w, d, types)
    for (name, _text) in t.texts:
        w("extern const xstring %s;" % name)
    w("void registerTypes_%s();" % t.module)
    return close_output(o, header=True)


def ordered(decls):
    """Classes first, then collections with element collections before them."""
    out = [d for d in decls if d.kind not in ("seq", "dict")]
    colls = [d for d in decls if d.kind in ("seq", "dict")]
    names = {d.name for d in colls}
    done = set()
    while colls:
        for d in colls:
            if d.element not in names or d.element in done:
                out.append(d)
                done.add(d.name)
                colls.remove(d)
                break
        else:
            raise SystemExit("bindgen: collections element each other in a cycle")
    return out


def reflection_decls(w, name, softcast="softcast"):
    w("  static xrttiobject* getClassRtti();")
    w("  static %s* cast(xobject* obj);" % name)
    w("  static %s* softcast(xobject* obj);" % name)
    if softcast != "softcast":
        w("  static %s* %s(xobject* obj);" % (name, softcast))
    w("  xrttiobject* giveRtti() override;")
    w("  void* dyndowncast(const xrttiobject* target) override;")


def accessor_decls(w, attrs, types, pure):
    head, tail = ("virtual ", " = 0;") if pure else ("", " override;")
    for a in attrs:
        w("  %s%s get%s()%s" % (head, types.member(a.type), a.name, tail))
        if not a.readonly:
            w("  %svoid set%s(%s value)%s" % (head, a.name, types.param(a.type), tail))


def impl_decls(w, d, attrs, types, ctor_params, extra=()):
    w("  %s_i(%s);" % (d.name, ", ".join(ctor_params)))
    for e in extra:
        w("  " + e)
    w("  ~%s_i() override;" % d.name)
    w("  static void* _s11n_create(cipS11nContext* ctx);")
    w("  xrttiobject* giveRtti() override;")
    w("  void* dyndowncast(const xrttiobject* target) override;")
    accessor_decls(w, attrs, types, False)
    w(" protected:")
    w("  explicit %s_i(cipS11nContext* ctx);" % d.name)
    w(" public:  // wire parser entry points")
    for a in attrs:
        w("  virtual void _s11n_set%s(%s value);" % (a.name, types.member(a.type)))
    w(" private:")
    for a in attrs:
        w("  %s m%s;" % (types.member(a.type), a.name))


def header_struct(w, d, types):
    w("// ---- struct %s " % d.name + "-" * max(0, 60 - len(d.name)))
    w("class %s : public virtual xobject {" % d.name)
    w(" public:")
    reflection_decls(w, d.name, d.softcast)
    accessor_decls(w, d.attrs, types, True)
    w(" protected:")
    w("  %s() = default;" % d.name)
    w("};")
    w("class %s_i : public virtual %s {" % (d.name, d.name))
    w(" public:")
    impl_decls(w, d, d.attrs, types, field_params(d.attrs, types),
               ["%s_i();  // every field null" % d.name] if d.attrs else [])
    w("};")
    w("")


def header_exception(w, d, types):
    w("// ---- exception %s " % d.name + "-" * max(0, 57 - len(d.name)))
    w("class %s : public virtual %s {" % (d.name, d.base))
    w(" public:")
    reflection_decls(w, d.name, d.softcast)
    accessor_decls(w, d.attrs, types, True)
    w(" protected:")
    w("  %s() = default;" % d.name)
    w("};")
    parent = "" if d.base == "cipXException" else ", public %s_i" % d.base
    w("class %s_i : public virtual %s%s {" % (d.name, d.name, parent))
    w(" public:")
    params = ["xstring description"] + field_params([a for (_o, a) in all_attrs(types, d)], types)
    extra = ["[[noreturn]] void throwSelf() override;"]
    if d.short and all_attrs(types, d):
        extra.insert(0, "explicit %s_i(xstring description);" % d.name)
    impl_decls(w, d, d.attrs, types, params, extra)
    w("};")
    w("")


def field_params(attrs, types):
    """The full-field constructor's parameters, in attribute order."""
    return ["%s %s" % (types.member(a.type), a.name) for a in attrs]


def op_params(o, types):
    return ", ".join("%s %s" % (types.param(p.type), p.name) for p in o.params)


def op_sig(o, types, owner=None):
    """The operation's signature; with `owner`, as that class defines it."""
    name = "%s::%s" % (owner, o.name) if owner else o.name
    return "%s %s(%s)" % (types.result(o.result), name, op_params(o, types))


def held_op(d):
    """The operation that answers an interface skeleton's kept handle, or None."""
    if not d.holds:
        return None
    return next(o for o in d.ops if o.name == d.holds)


def held_member(o):
    return "m" + (o.name[3:] if o.name.startswith("get") else o.name)


def header_interface(w, d, types):
    w("// ---- interface %s " % d.name + "-" * max(0, 57 - len(d.name)))
    w("class %s : public virtual xobject {" % d.name)
    w(" public:")
    reflection_decls(w, d.name, d.softcast)
    for o in d.ops:
        w("  virtual %s = 0;" % op_sig(o, types))
    w(" protected:")
    w("  %s() = default;" % d.name)
    w("};")
    held = held_op(d)
    w("// Skeleton: every operation stops with \"Not implemented\".")
    if held:
        w("// It keeps the %s it is built with and answers %s with it."
          % (held.result, held.name))
    w("class %s_i : public virtual %s {" % (d.name, d.name))
    w(" public:")
    if held:
        w("  explicit %s_i(%s held);" % (d.name, types.member(held.result)))
    else:
        w("  %s_i();" % d.name)
    w("  ~%s_i() override;" % d.name)
    if d.creatable:
        w("  explicit %s_i(cipS11nContext* ctx);" % d.name)
        w("  static void* _s11n_create(cipS11nContext* ctx);")
    w("  static xrttiobject* getClassRtti();")
    w("  xrttiobject* giveRtti() override;")
    w("  void* dyndowncast(const xrttiobject* target) override;")
    for o in d.ops:
        w("  %s override;" % op_sig(o, types))
    if held:
        w(" private:")
        w("  %s %s;" % (types.member(held.result), held_member(held)))
    w("};")
    if d.delegate:
        w("// Forwards every operation, arguments, result and exceptions unchanged,")
        w("// to the target it keeps attached for its whole life.")
        w("class %s_delegate : public virtual %s {" % (d.name, d.name))
        w(" public:")
        w("  explicit %s_delegate(xrchandle<%s> target);" % (d.name, d.name))
        w("  ~%s_delegate() override;" % d.name)
        w("  static xrttiobject* getClassRtti();")
        w("  xrttiobject* giveRtti() override;")
        w("  void* dyndowncast(const xrttiobject* target) override;")
        for o in d.ops:
            w("  %s override;" % op_sig(o, types))
        w(" protected:")
        w("  xrchandle<%s> mTarget;" % d.name)
        w("};")
    w("")


def header_collection(w, d, types):
    kind = "Seq" if d.kind == "seq" else "Dict"
    w("// ---- %s %s " % (d.kind, d.name) + "-" * max(0, 60 - len(d.name)))
    w("class %s : public %sInterface<%s, %s> {" % (d.name, kind, d.name, d.element))
    w(" public:")
    w("  static %s* create();" % d.name)
    w("  static %s* createCapacity(int n);" % d.name)
    reflection_decls(w, d.name, d.softcast)
    w("};")
    impl = "Typed%sImpl<%s, %s>" % (kind, d.name, d.element)
    w("extern template class %s;" % impl)
    w("class %s_i final : public %s {" % (d.name, impl))
    w(" public:")
    w("  %s_i();" % d.name)
    w("  explicit %s_i(int capacity);" % d.name)
    w("  ~%s_i() override;" % d.name)
    w("  static xrttiobject* getClassRtti();")
    w("  void* dyndowncast(const xrttiobject* target) override;")
    w("};")
    w("")


# --------------------------------------------------------------------------
# Source
# --------------------------------------------------------------------------

def gen_source(t, types):
    o, w = open_output(t)
    unit = t.unit or "appadapter/appadapter_i/%s_i" % t.module
    w('#include "%s_i.h"' % t.module)
    w("")
    w('[[maybe_unused]] static const char kUnit[] = "%s";' % unit)
    for (name, text) in t.texts:
        w('const xstring %s("%s");' % (name, text))
    w("")
    for d in t.decls:
        if d.kind == "struct":
            source_struct(w, t, d, types)
        elif d.kind == "exception":
            source_exception(w, t, d, types)
        elif d.kind == "interface":
            source_interface(w, t, d, types)
        else:
            source_collection(w, t, d, types)
    write_register_types(w, t, lambda name: name)
    return close_output(o)


def getters(w, d, types):
    """rttiGet_<Type>_<Attr>: the attribute read through the get operation."""
    for a in d.attrs:
        call = a.getter or ("get" + a.name)
        w("static xany rttiGet_%s_%s(xobject* obj) {" % (d.name, a.name))
        w("  xrchandle<%s> self(%s::cast(obj));" % (d.name, d.name))
        expr = "self->%s()" % call
        if types.is_class(a.type):
            expr += ".get()"
        w("  return %s;" % types.to_any(a.type, expr))
        w("}")


def attr_table(w, d, types):
    if not d.attrs:
        return "nullptr", 0
    w("static const bindAttrRow kAttrs_%s[] = {" % d.name)
    for a in d.attrs:
        w('    {"%s", [] { return static_cast<xrtti*>(%s); }, %d, &rttiGet_%s_%s},'
          % (a.name, types.rtti(a.type), a.flag, d.name, a.name))
    w("};")
    return "kAttrs_%s" % d.name, len(d.attrs)


def rtti_name(t, n):
    """A class type's reflection name: "<module>::<Type>", or the table's
    rttiname pattern with the type name less the wirestrip prefix."""
    if t.rttiname is None:
        return "%s::%s" % (t.module, n)
    return t.rttiname.replace("{}", strip_name(t, n))


def cast_defs(w, t, n):
    """softcast answers null for another type; cast raises for it. Null and
    the uninitialised marker pass through both."""
    w("%s* %s::softcast(xobject* obj) {" % (n, n))
    w("  if (bindPassesThrough(obj)) return xMarkerAs<%s>(obj);" % n)
    w("  return static_cast<%s*>(obj->dyndowncast(getClassRtti()));" % n)
    w("}")
    w("%s* %s::cast(xobject* obj) {" % (n, n))
    w("  %s* p = softcast(obj);" % n)
    w('  if (!p && obj) bindCastFailed("%s", obj);' % rtti_name(t, n))
    w("  return p;")
    w("}")
    if t.softcast != "softcast":
        w("%s* %s::%s(xobject* obj) { return softcast(obj); }" % (n, n, t.softcast))


def reflection_defs(w, t, d, cands):
    """getClassRtti, giveRtti, dyndowncast, cast and softcast of a class type.

    cands: the candidate classes of dyndowncast after the type itself, from the
    root down (exceptions: their ancestors)."""
    n = d.name
    w("xrttiobject* %s::giveRtti() { return getClassRtti(); }" % n)
    w("void* %s::dyndowncast(const xrttiobject* target) {" % n)
    for c in cands:
        w("  if (xrttiMatches(target, %s::getClassRtti())) return static_cast<%s*>(this);" % (c, c))
    w("  if (xrttiMatches(target, getClassRtti())) return static_cast<%s*>(this);" % n)
    w("  if (xrttiMatches(target, cipGetRtti_object())) return static_cast<xobject*>(this);")
    w("  return nullptr;")
    w("}")
    cast_defs(w, t, n)


def impl_common(w, d, types, attrs):
    n = d.name
    w("xrttiobject* %s_i::giveRtti() { return %s::getClassRtti(); }" % (n, n))
    w("void* %s_i::dyndowncast(const xrttiobject* target) { return %s::dyndowncast(target); }"
      % (n, n))
    w("void* %s_i::_s11n_create(cipS11nContext* ctx) {" % n)
    w("  %s_i* p = new %s_i(ctx);" % (n, n))
    for (_owner, a) in attrs:
        if a.type not in ("string", "any"):
            w("  p->_s11n_set%s(%s);" % (a.name, types.null(a.type)))
    w("  return p;")
    w("}")
    for a in d.attrs:
        an = a.name
        w("%s %s_i::get%s() { return m%s; }" % (types.member(a.type), n, an, an))
        if not a.readonly:
            if a.type == "string":
                w("void %s_i::set%s(const char* value) { m%s = xstring(value); }" % (n, an, an))
            else:
                w("void %s_i::set%s(%s value) { m%s = std::move(value); }"
                  % (n, an, types.member(a.type), an))
        w("void %s_i::_s11n_set%s(%s value) { m%s = std::move(value); }"
          % (n, an, types.member(a.type), an))
    # Fields are members declared in attribute order, so the compiler releases
    # them in reverse declaration order after this body.
    w("%s_i::~%s_i() {}" % (n, n))


def ctx_default(a, types):
    """A field's value in the deserialising constructor."""
    if a.type == "string":
        return "xstring()" if a.flag or a.null_default else "xstring(\"\")"
    if a.type == "any":
        return "xany::null()" if a.null_default else "xany()"
    if types.is_class(a.type):
        return "nullptr"
    return types.null(a.type)


def moved_inits(attrs):
    return ["m%s(std::move(%s))" % (a.name, a.name) for a in attrs]


def ctx_inits(attrs, types):
    return ["m%s(%s)" % (a.name, ctx_default(a, types)) for a in attrs]


def struct_rtti_defs(w, t, d, types, kind, base):
    """The banner, attribute getters and table, and getClassRtti of a struct,
    exception or interface; `base` is the C++ expression of the base's
    descriptor getter, or None."""
    n = d.name
    w("// ---- %s %s " % (kind, n) + "-" * max(0, 66 - len(kind) - len(n)))
    getters(w, d, types)
    arr, cnt = attr_table(w, d, types)
    w("xrttiobject* %s::getClassRtti() {" % n)
    w("  static xrttistruct* cache = nullptr;")
    w('  return bindBuildStruct(cache, "%s", %s, %s, %d);'
      % (rtti_name(t, n), base or "nullptr", arr, cnt))
    w("}")


def source_struct(w, t, d, types):
    n = d.name
    struct_rtti_defs(w, t, d, types, "struct", None)
    reflection_defs(w, t, d, [])
    ps = field_params(d.attrs, types)
    inits = moved_inits(d.attrs)
    w("%s_i::%s_i(%s)%s {}" % (n, n, ", ".join(ps), (" : " + ", ".join(inits)) if inits else ""))
    if d.attrs:
        w("%s_i::%s_i() : %s {}"
          % (n, n, ", ".join("m%s(%s)" % (a.name, types.null(a.type)) for a in d.attrs)))
    cinits = ctx_inits(d.attrs, types)
    w("%s_i::%s_i(cipS11nContext*)%s {}" % (n, n, (" : " + ", ".join(cinits)) if cinits else ""))
    impl_common(w, d, types, [(d, a) for a in d.attrs])
    w("")


def source_exception(w, t, d, types):
    n = d.name
    chain = exc_chain(types, d)
    struct_rtti_defs(w, t, d, types, "exception",
                     "[] { return %s::getClassRtti(); }" % d.base)
    reflection_defs(w, t, d, ["cipXException"] + [c.name for c in chain])
    inherited = [x for (o, x) in all_attrs(types, d) if o is not d]
    ps = ["xstring description"] + field_params([a for (_o, a) in all_attrs(types, d)], types)
    inits = ["cipXException(description)"]
    if d.base != "cipXException":
        args = ["description"] + [a.name for a in inherited]
        inits.append("%s_i(%s)" % (d.base, ", ".join(args)))
    inits += moved_inits(d.attrs)
    w("%s_i::%s_i(%s) : %s {}" % (n, n, ", ".join(ps), ", ".join(inits)))
    if d.short and all_attrs(types, d):
        nulls = [types.null(a.type) for (_o, a) in all_attrs(types, d)]
        w("%s_i::%s_i(xstring description) : %s_i(std::move(description), %s) {}"
          % (n, n, n, ", ".join(nulls)))
    cinits = ["cipXException(ctx)"]
    if d.base != "cipXException":
        cinits.append("%s_i(ctx)" % d.base)
    cinits += ctx_inits(d.attrs, types)
    w("%s_i::%s_i(cipS11nContext* ctx) : %s {}" % (n, n, ", ".join(cinits)))
    impl_common(w, d, types, all_attrs(types, d))
    w("void %s_i::throwSelf() { throw this; }" % n)
    w("")


def source_interface(w, t, d, types):
    n = d.name
    struct_rtti_defs(w, t, d, types, "interface", None)
    reflection_defs(w, t, d, [])
    held = held_op(d)
    if held:
        w("%s_i::%s_i(%s held) : %s(std::move(held)) {}"
          % (n, n, types.member(held.result), held_member(held)))
    else:
        w("%s_i::%s_i() {}" % (n, n))
    w("%s_i::~%s_i() {}" % (n, n))
    if d.creatable:
        w("%s_i::%s_i(cipS11nContext*) {}" % (n, n))
        w("void* %s_i::_s11n_create(cipS11nContext* ctx) { return new %s_i(ctx); }" % (n, n))
    w("xrttiobject* %s_i::getClassRtti() { return %s::getClassRtti(); }" % (n, n))
    w("xrttiobject* %s_i::giveRtti() { return %s::getClassRtti(); }" % (n, n))
    w("void* %s_i::dyndowncast(const xrttiobject* target) { return %s::dyndowncast(target); }"
      % (n, n))
    for o in d.ops:
        # Parameters unnamed: by-value handles are released as the call ends.
        ps = ", ".join(types.param(p.type) for p in o.params)
        if o is held:
            w("%s %s_i::%s(%s) { return %s; }"
              % (types.result(o.result), n, o.name, ps, held_member(o)))
            continue
        w("%s %s_i::%s(%s) {" % (types.result(o.result), n, o.name, ps))
        line = o.line if o.line is not None else "__LINE__"
        w('  bindNotImplemented(kUnit, %s);' % line)
        if o.result != "void":
            w("  return %s;" % types.null(o.result))
        w("}")
    if d.delegate:
        dn = n + "_delegate"
        w("%s::%s(xrchandle<%s> target) : mTarget(std::move(target)) {}" % (dn, dn, n))
        w("%s::~%s() {}" % (dn, dn))
        w("xrttiobject* %s::getClassRtti() { return %s::getClassRtti(); }" % (dn, n))
        w("xrttiobject* %s::giveRtti() { return %s::getClassRtti(); }" % (dn, n))
        w("void* %s::dyndowncast(const xrttiobject* target) { return %s::dyndowncast(target); }"
          % (dn, n))
        for o in d.ops:
            args = ", ".join(p.name if p.type in ("string", "int", "bool", "real")
                             else "std::move(%s)" % p.name for p in o.params)
            ret = "" if o.result == "void" else "return "
            w("%s { %smTarget->%s(%s); }" % (op_sig(o, types, dn), ret, o.name, args))
    w("")


def source_collection(w, t, d, types):
    n = d.name
    kind = "Seq" if d.kind == "seq" else "Dict"
    impl = "Typed%sImpl<%s, %s>" % (kind, n, d.element)
    w("// ---- %s %s " % (d.kind, n) + "-" * max(0, 60 - len(n)))
    w("template class %s;" % impl)
    w("xrttiobject* %s::getClassRtti() {" % n)
    w("  static %s* cache = nullptr;" % ("xrttisequence" if kind == "Seq" else "xrttidictionary"))
    w('  return bind%sRtti<%s>(cache, "%s::%s", [] { return static_cast<xrtti*>(%s); });'
      % (kind, n, t.module, n, types.rtti(d.element)))
    w("}")
    w("xrttiobject* %s::giveRtti() { return getClassRtti(); }" % n)
    w("void* %s::dyndowncast(const xrttiobject* target) {" % n)
    w("  return bindCollectionDowncast(this, target, getClassRtti());")
    w("}")
    cast_defs(w, t, n)
    w("%s* %s::create() { return new %s_i(); }" % (n, n, n))
    w("%s* %s::createCapacity(int n) { return new %s_i(n); }" % (n, n, n))
    w("%s_i::%s_i() {}" % (n, n))
    w("%s_i::%s_i(int capacity) : %s(capacity) {}" % (n, n, impl))
    w("%s_i::~%s_i() {}" % (n, n))
    w("xrttiobject* %s_i::getClassRtti() { return %s::getClassRtti(); }" % (n, n))
    w("void* %s_i::dyndowncast(const xrttiobject* target) { return %s::dyndowncast(target); }"
      % (n, n))
    w("")


# --------------------------------------------------------------------------
# Model modules (tables with a prefix line)
# --------------------------------------------------------------------------

CXX_KEYWORDS = {"default", "delete", "new", "class", "union", "template", "this", "operator",
                "register", "private", "public", "protected", "friend", "virtual", "case",
                "switch", "return", "do", "for", "while", "if", "else", "int", "bool", "double",
                "float", "char", "long", "short", "signed", "unsigned", "void", "auto", "const",
                "static", "struct", "enum", "typedef", "using", "namespace", "goto", "break",
                "continue", "try", "catch", "throw", "true", "false", "sizeof", "volatile"}


def model_param(name):
    p = name[0].lower() + name[1:]
    return p + "_" if p in CXX_KEYWORDS else p


def model_chain(types, d):
    """A struct and its bases, from the root down."""
    chain = []
    while d is not None:
        chain.insert(0, d)
        d = types.decls[d.base] if d.base else None
    return chain


def model_ctor(types, d):
    """The field constructor's parameters [(attr, as C text)]: the bases'
    first, or in the ctor line's order when it names the inherited fields too."""
    if d.ctor is None:
        own = [(a, False) for a in d.attrs]
    else:
        by_name = {a.name: a for c in model_chain(types, d) for a in c.attrs}
        own = [(by_name[n], c) for (n, c) in d.ctor]
        if len(own) > len(d.attrs):
            return own
    base = model_ctor(types, types.decls[d.base]) if d.base else []
    return base + own


def model_param_decl(types, a, as_c):
    return "%s %s" % ("const char*" if as_c else types.member(a.type), model_param(a.name))


def model_reflection_decls(w, cls, softcast="softcast"):
    w("  static xrttiobject* getClassRtti();")
    w("  static %s* cast(xobject* obj);" % cls)
    w("  static %s* %s(xobject* obj);" % (cls, softcast))
    w("  xrttiobject* giveRtti() override;")
    w("  void* dyndowncast(const xrttiobject* target) override;")


def model_getters(w, d, types, pure):
    """The getters in interface order: fields with the derived flags among them."""
    tail = " = 0;" if pure else " override;"
    head = "virtual " if pure else ""
    for i in range(len(d.attrs) + 1):
        for (pos, name) in d.derived:
            if pos == i and pure and not d.base:
                w("  virtual bool get%s() = 0;" % name)
        if i < len(d.attrs):
            a = d.attrs[i]
            w("  %s%s get%s()%s" % (head, types.member(a.type), a.name, tail))


def model_header_struct(w, d, types):
    c = d.cls
    base = types.decls[d.base] if d.base else None
    w("// ---- struct %s " % c + "-" * max(0, 60 - len(c)))
    w("class %s : public virtual %s {" % (c, base.cls if base else "xobject"))
    w(" public:")
    model_reflection_decls(w, c, d.softcast)
    model_getters(w, d, types, True)
    w(" protected:")
    w("  %s() = default;" % c)
    w("};")
    iface = c
    if d.derived and not d.base:
        w("// The derived flags, written by hand over the interface's getters.")
        w("class %s_i_base : public virtual %s {" % (c, c))
        w(" public:")
        for (_pos, name) in d.derived:
            w("  bool get%s() override;" % name)
        w(" protected:")
        w("  %s_i_base() = default;" % c)
        w("};")
        iface = c + "_i_base"
    bases = ["public virtual %s" % iface]
    if base:
        bases.append("public virtual %s_i" % base.cls)
    w("class %s_i : %s {" % (c, ", ".join(bases)))
    w(" public:")
    w("  %s_i(%s);" % (c, ", ".join(model_param_decl(types, a, k)
                                   for (a, k) in model_ctor(types, d))))
    w("  explicit %s_i(cipS11nContext* ctx);" % c)
    w("  ~%s_i() override;" % c)
    w("  static void* _s11n_create(cipS11nContext* ctx);")
    w("  xrttiobject* giveRtti() override;")
    w("  void* dyndowncast(const xrttiobject* target) override;")
    model_getters(w, d, types, False)
    if d.derived and d.base:
        w("  // The base's derived flags this class decides anew, written by hand.")
        for (_pos, name) in d.derived:
            w("  bool get%s() override;" % name)
    w(" public:  // wire setters")
    for a in d.attrs:
        w("  virtual void _s11n_set%s(%s value);" % (a.name, types.member(a.type)))
    if d.attrs:
        w(" private:")
    for a in d.attrs:
        w("  %s m%s;" % (types.member(a.type), a.name))
    w("};")
    w("")


def model_header_union(w, d, types):
    c = d.cls
    w("// ---- union %s " % c + "-" * max(0, 61 - len(c)))
    w("// Members by discriminator: %s; a getter of a member the discriminator"
      % ", ".join("%d %s" % (d.first + i, a.name) for i, a in enumerate(d.attrs)))
    w("// does not select answers its kind's null value.")
    w("class %s : public xobject {" % c)
    w(" public:")
    model_reflection_decls(w, c, d.softcast)
    w("  virtual int getDiscr() = 0;")
    model_getters(w, d, types, True)
    w(" protected:")
    w("  %s() = default;" % c)
    w("};")
    w("class %s_i : public %s {" % (c, c))
    w(" public:")
    w("  %s_i();" % c)
    w("  explicit %s_i(cipS11nContext* ctx);" % c)
    w("  ~%s_i() override;" % c)
    w("  static void* _s11n_create(cipS11nContext* ctx);")
    w("  int getDiscr() override;")
    model_getters(w, d, types, False)
    w(" public:  // wire setters")
    w("  virtual void _s11n_setDiscr(int value);")
    for a in d.attrs:
        w("  virtual void _s11n_set%s(%s value);" % (a.name, types.member(a.type)))
    w(" private:")
    w("  int mDiscr = XINT_NULL;")
    for a in d.attrs:
        w("  %s m%s;" % (types.member(a.type), a.name))
    w("};")
    w("")


def model_coll_base(d, types):
    c = d.cls
    if d.kind == "array":
        return "NdArray%%s<%s, %s, %d, %d>" % (c, types.member(d.element), d.shape[0],
                                              d.shape[1])
    kind = "Seq" if d.kind == "seq" else "Dict"
    return "Nd%s%%s<%s, %s>" % (kind, c, types.member(d.element))


def model_header_collection(w, d, types):
    c = d.cls
    w("// ---- %s %s " % (d.kind, c) + "-" * max(0, 60 - len(c)))
    w("class %s : public %s {" % (c, model_coll_base(d, types) % "Interface"))
    w(" public:")
    w("  static %s* create();" % c)
    if d.kind != "array":
        w("  static %s* createCapacity(int n);" % c)
    model_reflection_decls(w, c, d.softcast)
    w("};")
    impl = model_coll_base(d, types) % "Impl"
    w("extern template class %s;" % impl)
    w("class %s_i final : public %s {" % (c, impl))
    w(" public:")
    w("  %s_i();" % c)
    if d.kind != "array":
        w("  explicit %s_i(int capacity);" % c)
    w("  ~%s_i() override;" % c)
    w("};")
    w("")


def gen_model_header(t, types):
    o, w = open_output(t, "I")
    w("#include <ndmodel/ndbinding.h>")
    for u in t.uses:
        w('#include "%s_i.h"' % u)
    w("")
    for d in t.decls:
        w("class %s;" % d.cls)
        if d.kind in ("struct", "union"):
            w("class %s_i;" % d.cls)
    w("")
    for d in ordered(t.decls):
        if d.kind == "struct":
            model_header_struct(w, d, types)
        elif d.kind == "union":
            model_header_union(w, d, types)
        else:
            model_header_collection(w, d, types)
    w("void registerTypes_%s();" % t.module)
    return close_output(o, header=True)


def model_attr_table(w, d, types):
    """The reflection rows: the fields, or the reflect line's order (fields
    left out are not listed; a typed name that is no field reads as null)."""
    by_name = {a.name: a for a in d.attrs}
    rows = d.reflect if d.reflect is not None else [(a.name, None) for a in d.attrs]
    if not rows:
        return "nullptr", 0
    c = d.cls
    w("static const bindAttrRow kAttrs_%s[] = {" % d.name)
    for (name, ty) in rows:
        if ty:
            w('    {"%s", [] { return static_cast<xrtti*>(%s); }, 0, '
              '[](xobject*) { return xany::null(); }},' % (name, types.rtti(ty)))
            continue
        a = by_name[name]
        w('    {"%s", [] { return static_cast<xrtti*>(%s); }, %d, &ndGetAttr<%s, &%s::get%s>},'
          % (a.name, types.rtti(a.type), a.flag, c, c, a.name))
    w("};")
    return "kAttrs_%s" % d.name, len(rows)


def model_casts(w, c, softcast="softcast"):
    w("%s* %s::%s(xobject* obj) { return ndSoftcast<%s>(obj); }" % (c, c, softcast, c))
    w("%s* %s::cast(xobject* obj) { return ndCast<%s>(obj); }" % (c, c, c))
    w("xrttiobject* %s::giveRtti() { return getClassRtti(); }" % c)


def model_impl_members(w, d, types, c):
    for a in d.attrs:
        m = types.member(a.type)
        w("%s %s_i::get%s() { return m%s; }" % (m, c, a.name, a.name))
        w("void %s_i::_s11n_set%s(%s value) { m%s = std::move(value); }"
          % (c, a.name, m, a.name))


def model_source_struct(w, t, d, types):
    c = d.cls
    base = types.decls[d.base] if d.base else None
    w("// ---- struct %s " % c + "-" * max(0, 60 - len(c)))
    arr, cnt = model_attr_table(w, d, types)
    w("xrttiobject* %s::getClassRtti() {" % c)
    w("  static xrttistruct* cache = nullptr;")
    w('  return bindBuildStruct(cache, "%s::%s", %s, %s, %d);'
      % (t.module, d.name, "[] { return %s::getClassRtti(); }" % base.cls if base else "nullptr",
         arr, cnt))
    w("}")
    model_casts(w, c, d.softcast)
    w("void* %s::dyndowncast(const xrttiobject* target) {" % c)
    if base:
        w("  if (xrttiMatches(target, getClassRtti())) return static_cast<%s*>(this);" % c)
        w("  return %s::dyndowncast(target);" % base.cls)
    else:
        w("  return ndRootDowncast<%s>(this, target);" % c)
    w("}")
    params = model_ctor(types, d)
    as_c_of = {a.name: k for (a, k) in params}

    def passed(a, as_c):
        """This constructor's parameter as an ancestor's takes it."""
        arg = model_param(a.name)
        if as_c == as_c_of[a.name]:
            return arg
        return "%s.c_str()" % arg if as_c else "xstring(%s)" % arg

    # Every implementation base is virtual: the most derived class builds each
    # ancestor, the root first, from its share of the parameters.
    ancestors = model_chain(types, d)[:-1]
    inits = ["%s_i(%s)" % (b.cls, ", ".join(passed(a, k) for (a, k) in model_ctor(types, b)))
             for b in ancestors]
    for a in d.attrs:  # members in declaration order, whatever the parameters' order
        as_c = as_c_of[a.name]
        arg = model_param(a.name)
        inits.append("m%s(%s)" % (a.name, "xstring(%s)" % arg if as_c else "std::move(%s)" % arg))
    w("%s_i::%s_i(%s)%s {}" % (c, c, ", ".join(model_param_decl(types, a, k) for (a, k) in params),
                              (" : " + ", ".join(inits)) if inits else ""))
    cinits = ["%s_i(ctx)" % b.cls for b in ancestors] + \
        ["m%s(%s)" % (a.name, types.null(a.type)) for a in d.attrs]
    w("%s_i::%s_i(cipS11nContext*%s)%s {}" % (c, c, " ctx" if base else "",
                                             (" : " + ", ".join(cinits)) if cinits else ""))
    w("%s_i::~%s_i() {}" % (c, c))
    w("void* %s_i::_s11n_create(cipS11nContext* ctx) { return new %s_i(ctx); }" % (c, c))
    w("xrttiobject* %s_i::giveRtti() { return %s::getClassRtti(); }" % (c, c))
    w("void* %s_i::dyndowncast(const xrttiobject* target) { return %s::dyndowncast(target); }"
      % (c, c))
    model_impl_members(w, d, types, c)
    w("")


def model_source_union(w, t, d, types):
    c = d.cls
    w("// ---- union %s " % c + "-" * max(0, 61 - len(c)))
    arr, cnt = model_attr_table(w, d, types)
    w("xrttiobject* %s::getClassRtti() {" % c)
    w("  static xrttiunion* cache = nullptr;")
    w('  return ndUnionRtti(cache, "%s::%s", %s, %d);' % (t.module, d.name, arr, cnt))
    w("}")
    model_casts(w, c, d.softcast)
    w("void* %s::dyndowncast(const xrttiobject* target) {" % c)
    w("  return ndRootDowncast<%s>(this, target);" % c)
    w("}")
    nulls = ["m%s(%s)" % (a.name, types.null(a.type)) for a in d.attrs]
    w("%s_i::%s_i()%s {}" % (c, c, (" : " + ", ".join(nulls)) if nulls else ""))
    w("%s_i::%s_i(cipS11nContext*) : %s_i() {}" % (c, c, c))
    w("%s_i::~%s_i() {}" % (c, c))
    w("void* %s_i::_s11n_create(cipS11nContext* ctx) { return new %s_i(ctx); }" % (c, c))
    w("int %s_i::getDiscr() { return mDiscr; }" % c)
    w("void %s_i::_s11n_setDiscr(int value) { mDiscr = value; }" % c)
    for i, a in enumerate(d.attrs):
        m = types.member(a.type)
        w("%s %s_i::get%s() { return mDiscr == %d ? m%s : %s; }"
          % (m, c, a.name, d.first + i, a.name, types.null(a.type)))
        w("void %s_i::_s11n_set%s(%s value) { m%s = std::move(value); }"
          % (c, a.name, m, a.name))
    w("")


def model_source_collection(w, t, d, types):
    c = d.cls
    w("// ---- %s %s " % (d.kind, c) + "-" * max(0, 60 - len(c)))
    impl = model_coll_base(d, types) % "Impl"
    w("template class %s;" % impl)
    desc = {"seq": ("xrttisequence", "bindSeqRtti"), "dict": ("xrttidictionary", "bindDictRtti"),
            "array": ("xrttiarray", "ndArrayRtti")}[d.kind]
    w("xrttiobject* %s::getClassRtti() {" % c)
    w("  static %s* cache = nullptr;" % desc[0])
    w('  return %s<%s>(cache, "%s::%s", [] { return static_cast<xrtti*>(%s); });'
      % (desc[1], c, t.module, d.name, types.rtti(d.element)))
    w("}")
    model_casts(w, c, d.softcast)
    w("void* %s::dyndowncast(const xrttiobject* target) {" % c)
    w("  return bindCollectionDowncast(this, target, getClassRtti());")
    w("}")
    w("%s* %s::create() { return new %s_i(); }" % (c, c, c))
    w("%s_i::%s_i()%s {}" % (c, c, " : %s(0)" % impl if d.zero else ""))
    if d.kind != "array":
        w("%s* %s::createCapacity(int n) { return new %s_i(n); }" % (c, c, c))
        w("%s_i::%s_i(int capacity) : %s(capacity) {}" % (c, c, impl))
    w("%s_i::~%s_i() {}" % (c, c))
    w("")


def write_register_types(w, t, cls):
    """The module's registrar: builds each descriptor in the table's register order
    (declaration order when the table names none)."""
    w("void registerTypes_%s() {" % t.module)
    for name in ([r for (r, _l) in t.register] or [d.name for d in t.decls]):
        w("  %s::getClassRtti();" % cls(name))
    w("}")


def gen_model_source(t, types):
    o, w = open_output(t)
    w('#include "%s_i.h"' % t.module)
    w("")
    for d in t.decls:
        if d.kind == "struct":
            model_source_struct(w, t, d, types)
        elif d.kind == "union":
            model_source_union(w, t, d, types)
        else:
            model_source_collection(w, t, d, types)
    write_register_types(w, t, types.cls)
    return close_output(o)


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

# --------------------------------------------------------------------------
# Proxies (--proxies)
# --------------------------------------------------------------------------

def remoted(t):
    return [d for d in t.decls if d.kind == "interface" and d.remoted]


def gen_proxy_header(t, types):
    o, w = open_output(t, "PROXY")
    w("#include <rpcinterfaces/proxy.h>")
    w('#include "%s_i.h"' % t.module)
    w("")
    for d in remoted(t):
        n = d.name
        w("// ---- proxy %s " % n + "-" * max(0, 61 - len(n)))
        w("// The local representative of a %s of the peer: every operation is" % n)
        w("// a SOAP call to the object Name at the endpoint Url.")
        w("class %s_proxy : public virtual %s, public virtual cipSoapProxy {" % (n, n))
        w(" public:")
        w("  %s_proxy(const char* url, const char* name);" % n)
        w("  ~%s_proxy() override;" % n)
        w("  void* dyndowncast_i(xrtti* target) override;")
        for op in d.ops:
            w("  %s override;" % op_sig(op, types))
        w("};")
        w("xrcunihandle<xobject> createProxy_%s(const char* url, const char* name);" % n)
        for op in d.ops:
            w("void buildCall_%s_%s(cipXMLSoapCall& call, xrchandle<xanysequence> values);"
              % (n, op.name))
        w("cipS11nRttiProxy* getS11nRtti_%s();" % n)
        w("")
    if remoted(t):
        w("void registerS11nInterfaces_%s();" % t.module)
    return close_output(o, header=True)


def proxy_arg(p, types):
    """An argument as the tagged value the call carries."""
    if p.type == "string":
        return "xany(%s)" % p.name
    if p.type == "bool":
        return "xany::fromBool(%s)" % p.name
    if p.type == "int":
        return "xany(static_cast<std::int32_t>(%s))" % p.name
    if p.type == "real":
        return "xany(%s)" % p.name
    if p.type == "any":
        return p.name
    return "rpcObjectArg(%s)" % p.name


def proxy_body(d, op, types):
    call = "(*this, xAsObject(static_cast<%s*>(this)), &buildCall_%s_%s, {%s})" % (
        d.name, d.name, op.name, ", ".join(proxy_arg(p, types) for p in op.params))
    if op.result == "void":
        return "rpcSendVoid%s;" % call
    send = "rpcSend" + call
    conv = {"bool": "rpcBoolResult", "int": "rpcIntResult",
            "string": "rpcStringResult"}.get(op.result)
    if conv:
        return "return %s(%s, %s);" % (conv, send, op.check)
    if op.result == "any":
        if op.check == "none":
            return "return %s;" % send
        return "return rpcAnyResult(%s, %s);" % (send, op.check)
    return "return rpcObjectResultAs<%s>(%s, %s);" % (op.result, send, op.check)


def gen_proxy_source(t, types):
    o, w = open_output(t)
    w('#include "%s_proxy.h"' % t.module)
    w("")
    for d in remoted(t):
        n = d.name
        w("// ---- proxy %s " % n + "-" * max(0, 61 - len(n)))
        w("%s_proxy::%s_proxy(const char* url, const char* name) : cipSoapProxy(url, name) {}"
          % (n, n))
        w("%s_proxy::~%s_proxy() {}" % (n, n))
        w("void* %s_proxy::dyndowncast_i(xrtti* target) {" % n)
        w("  return rpcProxyDowncast(target, %s::getClassRtti(), static_cast<%s*>(this),"
          % (n, n))
        w("                          static_cast<cipSoapProxy*>(this));")
        w("}")
        for op in d.ops:
            names = ", ".join('"%s"' % p.name for p in op.params)
            w("void buildCall_%s_%s(cipXMLSoapCall& call, xrchandle<xanysequence> values) {"
              % (n, op.name))
            if op.params:
                w("  static const char* const kParams[] = {%s};" % names)
            rtti = "nullptr" if op.result == "void" else types.rtti(op.result)
            w('  rpcBuildCall(call, std::move(values), "%s-%s-%s", %s, %s, %d);'
              % (t.module, n, op.wire_name, rtti, "kParams" if op.params else "nullptr",
                 len(op.params)))
            w("}")
            w("%s {" % op_sig(op, types, n + "_proxy"))
            w("  " + proxy_body(d, op, types))
            w("}")
        w("xrcunihandle<xobject> createProxy_%s(const char* url, const char* name) {" % n)
        w("  return xrcunihandle<xobject>(xAsObject(static_cast<%s*>(new %s_proxy(url, name))));"
          % (n, n))
        w("}")
        w("cipS11nRttiProxy* getS11nRtti_%s() {" % n)
        w("  static cipS11nRttiProxy* cache = nullptr;")
        w("  if (cache) return cache;")
        w("  static const rpcOperation kOps[] = {")
        for op in d.ops:
            w('      {"%s", &buildCall_%s_%s},' % (op.name, n, op.name))
        w("  };")
        w('  cache = rpcBuildProxyRtti(%s::getClassRtti(), "cadrpc:%s", &createProxy_%s, kOps, %d);'
          % (n, n, n, len(d.ops)))
        w("  return cache;")
        w("}")
        w("")
    if remoted(t):
        w("void registerS11nInterfaces_%s() {" % t.module)
        w("  registerS11nUri_cadrpc();")
        for d in remoted(t):
            w('  cipS11nRttiRegisterType(kCadrpcUri, "%s", getS11nRtti_%s());' % (d.name, d.name))
        w("}")
    return close_output(o)


# --------------------------------------------------------------------------
# Wire descriptors (--wire)
# --------------------------------------------------------------------------

def wire_decls(t, types):
    return [types.decls[n] for (n, _l) in t.wire]


def wire_ns(t):
    """(prefix, C++ expression of the URI)."""
    if t.wirens:
        return t.wirens[0], '"%s"' % t.wirens[1]
    if t.prefix is not None:
        return "mhvx", "kMhvxUri"
    return "cadrpc", "kCadrpcUri"


def wire_local(t, d, name=None):
    """A type's local wire name (name: another type name under the same
    pattern, as for a dictionary's entry)."""
    pattern = t.wirelocal
    if t.prefix is not None and pattern == "{}":
        pattern = "com.zerith.sorwel.impl.nd.%s.{}_i" % t.module
    return pattern.replace("{}", d.name if name is None else name)


def field_kind(types, ty):
    """The field kind of Part 'field kinds': string bool int real any object
    sequence dictionary."""
    if ty in ("string", "bool", "int", "real", "any"):
        return ty
    if ty in ("xanysequence", "xstringsequence"):
        return "sequence"
    if ty == "xstringdictionary":
        return "dictionary"
    d = types.decls.get(ty)
    if d is not None and d.kind == "seq":
        return "sequence"
    if d is not None and d.kind == "dict":
        return "dictionary"
    return "object"


def name_slots(t, types):
    """The module's field-name strings in order: [(type, field, text)]."""
    out = []
    for d in wire_decls(t, types):
        if d.kind in ("struct", "exception"):
            out.extend((d.name, a.name, a.name) for a in d.attrs)
        elif d.kind == "union":
            out.append((d.name, "discr", "discr"))
            out.extend((d.name, a.name, a.name) for a in d.attrs)
        elif d.kind == "dict":
            out.append((d.name, "key", "key"))
            out.append((d.name, "value", "value"))
    return out


def name_index(t, types):
    return {(ty, f): i for i, (ty, f, _x) in enumerate(name_slots(t, types))}


def write_field_names(w, t, types):
    """s11nFieldNames_<module>: the module's strings, built on the first call;
    answers their index by (type, field)."""
    slots = name_slots(t, types)
    w("const xstring* s11nFieldNames_%s(int* count) {" % t.module)
    if slots:
        w("  static const xstring kNames[] = {")
        for (ty, _f, text) in slots:
            w('      xstring("%s"),  // %s' % (text, ty))
        w("  };")
    w("  if (count) *count = %d;" % len(slots))
    w("  return %s;" % ("kNames" if slots else "nullptr"))
    w("}")
    w("")
    return name_index(t, types)


def gen_wire_header(t, types):
    o, w = open_output(t, "WIRE")
    w("#include <rpcinterfaces/wire.h>")
    w('#include "%s_i.h"' % t.module)
    for u in t.uses:
        w('#include "%s_wire.h"' % u)
    w("")
    for d in wire_decls(t, types):
        w("cipS11nRtti* getS11nRtti_%s();" % d.name)
        w("void writeS11n_%s(xobject* obj, cipS11nWriter& writer);" % d.name)
        if d.kind == "dict":
            w("cipS11nRttiDictEntry* getS11nDictEntry_%s();" % d.name)
    w("// The module's field-name strings, built on the first call; *count gets")
    w("// their number when count is given.")
    w("const xstring* s11nFieldNames_%s(int* count);" % t.module)
    w("// Binds the module's prefix and registers its wire types in order.")
    w("void registerS11n_%s();" % t.module)
    return close_output(o, header=True)


def setter_def(w, types, d, a, impl=None):
    """s11nSet<Field>_<Type>: the wire reader's setter of one field, on the
    implementation class (default <Type>_i)."""
    impl = impl or "%s_i" % d.name
    head = "static void s11nSet%s_%s" % (a.name, d.name)
    k = field_kind(types, a.type)
    call = "static_cast<%s*>(p)->_s11n_set%s" % (impl, a.name)
    if k == "string":
        w("%s(void* p, xstring& text) { %s(text); }" % (head, call))
    elif k in ("bool", "int", "real"):
        w("%s(void* p, xstring& text) { %s(cipWireParse%s(text)); }"
          % (head, call, k.capitalize()))
    elif k == "any":
        w("%s(void* p, xany value) { %s(std::move(value)); }" % (head, call))
    else:
        w("%s(void* p, xobject* value) {" % head)
        w("  %s(xrchandle<%s>(%s::cast(value)));" % (call, a.type, a.type))
        w("}")


def field_row(types, d, a):
    k = field_kind(types, a.type)
    member = {"any": "value"}.get(k) or ("text" if k in BASIC else "object")
    return '{"%s", {.%s = &s11nSet%s_%s}}' % (a.name, member, a.name, d.name)


def write_field(w, types, a, name_expr, value_expr):
    k = field_kind(types, a.type)
    op = {"string": "setString", "bool": "setBool", "int": "setInt", "real": "setReal",
          "any": "setAny"}.get(k)
    if op:
        w("  writer.%s(%s, %s);" % (op, name_expr, value_expr))
    elif k == "object":
        w("  writer.setObject(%s, xAsObject(%s.get()));" % (name_expr, value_expr))
    elif k == "sequence":
        w("  rpcWireSequenceField(writer, %s, %s);" % (name_expr, value_expr))
    else:
        w("  rpcWireDictionaryField(writer, %s, %s);" % (name_expr, value_expr))


def names_expr(t, owner, idx, field, types):
    """The expression of one field's name string."""
    if owner.module == t.module:
        return "n[%d]" % idx[(owner.name, field)]
    # A field inherited from another module's exception: that module's string.
    return "s11nFieldNames_%s(nullptr)[%d]" % (owner.module, owner_index(types, owner, field))


def owner_index(types, owner, field):
    # Recomputed from the owner's own table (loaded through its uses).
    tbl = types.tables[owner.module]
    return name_index(tbl, types)[(owner.name, field)]


def wire_record(w, t, d, types, idx):
    n = d.name
    w("// ---- %s %s " % (d.kind, n) + "-" * max(0, 66 - len(d.kind) - len(n)))
    owned = [(d, a) for a in d.attrs]
    chain = exc_chain(types, d) if d.kind == "exception" else []
    walked = [(c, a) for c in chain for a in c.attrs] + owned
    for a in d.attrs:
        setter_def(w, types, d, a)
    # Inherited fields are set through the most-derived implementation too.
    for (c, a) in walked:
        if c is not d:
            setter_def(w, types, d, a)
    if d.kind == "exception":
        w("static void s11nSetDescription_%s(void* p, xstring& text) {" % n)
        w("  static_cast<%s_i*>(p)->_s11n_setDescription(text);" % n)
        w("}")
    w("void writeS11n_%s(xobject* obj, cipS11nWriter& writer) {" % n)
    w("  xrchandle<%s> v(%s::cast(obj));" % (n, n))
    if any(c.module == t.module for (c, _a) in walked):
        w("  const xstring* n = s11nFieldNames_%s(nullptr);" % t.module)
    if d.kind == "exception":
        w("  writer.setString(rpcWireDescriptionName(), v->getDescription());")
    for (c, a) in walked:
        write_field(w, types, a, names_expr(t, c, idx, a.name, types), "v->get%s()" % a.name)
    w("}")
    w("cipS11nRtti* getS11nRtti_%s() {" % n)
    rows = []
    if d.kind == "exception":
        rows.append('{"Description", {.text = &s11nSetDescription_%s}}' % n)
    rows += [field_row(types, d, a) for (_c, a) in walked]
    if rows:
        w("  static const rpcWireField kFields[] = {")
        for r in rows:
            w("      %s," % r)
        w("  };")
    walk = ["cipXException::getClassRtti()"] if d.kind == "exception" else []
    walk += ["%s::getClassRtti()" % c.name for c in chain] + ["%s::getClassRtti()" % n]
    kind = "true" if d.kind == "exception" else "false"
    w("  static const xrtti* const kWalk[] = {%s};" % ", ".join(walk))
    w("  static cipS11nRtti* const desc = rpcWireBuildRecord(")
    w('      %s, kWalk, %d, "%s:%s", %s, %d, &%s_i::_s11n_create,'
      % (kind, len(walk), wire_ns(t)[0], wire_local(t, d), "kFields" if rows else "nullptr",
         len(rows), n))
    w("      &rpcWireToObject<%s_i>, &writeS11n_%s);" % (n, n))
    w("  return desc;")
    w("}")
    w("")


def wire_interface(w, t, d):
    n = d.name
    w("// ---- interface %s " % n + "-" * max(0, 57 - len(n)))
    w("// Travels as a value without fields: the writer only checks the type.")
    w("void writeS11n_%s(xobject* obj, cipS11nWriter&) { xrchandle<%s> v(%s::cast(obj)); }"
      % (n, n, n))
    w("cipS11nRtti* getS11nRtti_%s() {" % n)
    w('  static cipS11nRtti* const desc = rpcWireBuildInterface(%s::getClassRtti(), "%s:%s",'
      % (n, wire_ns(t)[0], wire_local(t, d)))
    w("      &%s_i::_s11n_create, &rpcWireToObject<%s_i>, &writeS11n_%s);" % (n, n, n))
    w("  return desc;")
    w("}")
    w("")


def wire_collection(w, t, d, types, idx):
    n = d.name
    w("// ---- %s %s " % (d.kind, n) + "-" * max(0, 60 - len(n)))
    wire = "%s:%s" % (wire_ns(t)[0], wire_local(t, d))
    if d.kind == "seq":
        w("void writeS11n_%s(xobject* obj, cipS11nWriter& writer) {" % n)
        w("  rpcWireWriteSequence<%s>(obj, writer);" % n)
        w("}")
        w("cipS11nRtti* getS11nRtti_%s() {" % n)
        w('  static cipS11nRtti* const desc = rpcWireBuildSequence<%s>("%s", &writeS11n_%s);'
          % (n, wire, n))
    else:
        w("cipS11nRttiDictEntry* getS11nDictEntry_%s() {" % n)
        w("  static cipS11nRttiDictEntry* const entry = rpcWireBuildEntry(%s);"
          % types.rtti(d.element))
        w("  return entry;")
        w("}")
        w("void writeS11n_%s(xobject* obj, cipS11nWriter& writer) {" % n)
        w("  const xstring* n = s11nFieldNames_%s(nullptr);" % t.module)
        w("  rpcWireWriteDictionary<%s>(obj, writer, n[%d], n[%d]);"
          % (n, idx[(n, "key")], idx[(n, "value")]))
        w("}")
        w("cipS11nRtti* getS11nRtti_%s() {" % n)
        w('  static cipS11nRtti* const desc = rpcWireBuildDictionary<%s>("%s", '
          'getS11nDictEntry_%s(),' % (n, wire, n))
        w("                                                             &writeS11n_%s);" % n)
    w("  return desc;")
    w("}")
    w("")


def gen_wire_source(t, types):
    o, w = open_output(t)
    w('#include "%s_wire.h"' % t.module)
    w("")
    idx = write_field_names(w, t, types)
    for d in wire_decls(t, types):
        if d.kind in ("struct", "exception"):
            wire_record(w, t, d, types, idx)
        elif d.kind == "interface":
            wire_interface(w, t, d)
        else:
            wire_collection(w, t, d, types, idx)
    prefix, uri = wire_ns(t)
    w("void registerS11n_%s() {" % t.module)
    if t.wire:
        w('  cipS11nRttiRegisterUri("%s", %s);' % (prefix, uri))
        for d in wire_decls(t, types):
            w('  cipS11nRttiRegisterType(%s, "%s", getS11nRtti_%s());'
              % (uri, wire_local(t, d), d.name))
    w("}")
    return close_output(o)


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


# --------------------------------------------------------------------------
# Model wire bindings (--wire on a model table)
# --------------------------------------------------------------------------
# The binding family of each wire type of a model module, over nd/ndwire.h:
# getS11nRtti_<Type>, writeContent_<Type>, setField_<Type>_<Field>,
# setDiscr_<Type>, setElement_<Type>, setEntry_<Type>, create_<Type>,
# createCapacity_<Type>, toXObject_<Type>, getS11nDictEntry_<Type>, the
# module's field-name strings and registerModule_<module>. A struct's field
# table is its chain's fields, the root's first; the builder pairs them with
# the reflection attributes, the writer writes them in table order.

def model_fields(types, d):
    """[(declaring decl, attr)] of a struct's chain, or a union's members."""
    if d.kind == "union":
        return [(d, a) for a in d.attrs]
    return [(c, a) for c in model_chain(types, d) for a in c.attrs]


def model_field_kind(types, ty):
    """string int bool real object union array sequence dictionary."""
    if ty in ("string", "int", "bool", "real"):
        return ty
    if ty in ("xintsequence", "xstringsequence"):
        return "sequence"
    if ty == "xstringdictionary":
        return "dictionary"
    k = types.decls[ty].kind
    return {"seq": "sequence", "dict": "dictionary", "union": "union",
            "array": "array"}.get(k, "object")


def model_wire_decls(w, t, types):
    for d in wire_decls(t, types):
        n = d.name
        w("// %s %s" % (d.kind, n))
        w("cipS11nRtti* getS11nRtti_%s();" % n)
        w("void writeContent_%s(xobject* obj, cipS11nWriter& writer);" % n)
        w("xobject* toXObject_%s(void* p);" % n)
        if d.kind in ("struct", "union"):
            for (_c, a) in model_fields(types, d):
                k = model_field_kind(types, a.type)
                arg = "xstring& text" if k in BASIC else "xobject* value"
                w("void setField_%s_%s(void* p, %s);" % (n, a.name, arg))
        if d.kind == "union":
            w("void setDiscr_%s(void* p, int discr);" % n)
        if d.kind in ("seq", "dict", "array"):
            w("void* create_%s(cipS11nContext* ctx);" % n)
        if d.kind in ("seq", "dict"):
            w("void* createCapacity_%s(cipS11nContext* ctx, int capacity);" % n)
        if d.kind == "seq":
            arg = "xstring& text" if d.element in BASIC else "xobject* value"
            w("void setElement_%s(void* seq, int index, %s);" % (n, arg))
        if d.kind == "dict":
            arg = "xstring& text" if d.element in BASIC else "xobject* value"
            w("void setEntry_%s(void* dict, const char* key, %s);" % (n, arg))
            w("cipS11nRttiDictEntry* getS11nDictEntry_%s();" % n)
        if d.kind == "array":
            w("void setElement_%s(void* arr, int row, int column, xstring& text);" % n)


def gen_model_wire_header(t, types):
    o, w = open_output(t, "WIRE")
    w("#include <nd/ndwire.h>")
    w('#include "%s_i.h"' % t.module)
    for u in t.uses:
        w('#include "%s_wire.h"' % u)
    w("")
    model_wire_decls(w, t, types)
    w("// The module's field-name strings, built on the first call; *count gets")
    w("// their number when count is given.")
    w("const xstring* s11nFieldNames_%s(int* count);" % t.module)
    w("// Binds the prefix and registers the module's wire types in order.")
    w("void registerModule_%s();" % t.module)
    return close_output(o, header=True)


PARSE = {"int": "cipWireParseInt", "bool": "cipWireParseBool", "real": "cipWireParseReal"}


def model_value_expr(types, ty, src):
    """A received value (text or object) as the model's setters take it."""
    if ty == "string":
        return src
    if ty in PARSE:
        return "%s(%s)" % (PARSE[ty], src)
    c = types.cls(ty)
    return "xrchandle<%s>(%s::cast(%s))" % (c, c, src)


def model_setter_defs(w, t, d, types):
    n = d.name
    impl = d.cls + "_i"
    for (_c, a) in model_fields(types, d):
        k = model_field_kind(types, a.type)
        if k in BASIC:
            w("void setField_%s_%s(void* p, xstring& text) {" % (n, a.name))
            src = "text"
        else:
            w("void setField_%s_%s(void* p, xobject* value) {" % (n, a.name))
            src = "value"
        w("  static_cast<%s*>(p)->_s11n_set%s(%s);" % (impl, a.name,
                                                   model_value_expr(types, a.type, src)))
        w("}")


def model_write_field(w, t, types, owner, a, idx):
    name = names_expr(t, owner, idx, a.name, types)
    k = model_field_kind(types, a.type)
    op = {"string": "writeString", "int": "writeInt", "bool": "writeBool",
          "real": "writeReal"}.get(k)
    get = "v->get%s()" % a.name
    if op:
        w("  writer.%s(%s, %s);" % (op, name, get))
    else:
        w("  ndWrite%s(writer, %s, %s);" % (k.capitalize(), name, get))


def model_wire_record(w, t, d, types, idx):
    n, c = d.name, d.cls
    w("// ---- %s %s " % (d.kind, n) + "-" * max(0, 66 - len(d.kind) - len(n)))
    fields = model_fields(types, d)
    model_setter_defs(w, t, d, types)
    if d.kind == "union":
        w("void setDiscr_%s(void* p, int discr) { static_cast<%s_i*>(p)->_s11n_setDiscr(discr); }"
          % (n, c))
    w("void writeContent_%s(xobject* obj, cipS11nWriter& writer) {" % n)
    w("  xrchandle<%s> v(%s::cast(obj));" % (c, c))
    w("  bindNeed(v);")
    if any(o.module == t.module for (o, _a) in fields) or d.kind == "union":
        w("  const xstring* n = s11nFieldNames_%s(nullptr);" % t.module)
    if d.kind == "union":
        w("  const int discr = v->getDiscr();")
        w("  writer.writeInt(n[%d], discr);" % idx[(n, "discr")])
        w("  switch (discr) {")
        for i, a in enumerate(d.attrs):
            w("    case %d:" % (d.first + i))
            model_write_field(w, t, types, d, a, idx)
            w("      break;")
        w("    default:  // selects no member: discr alone")
        w("      break;")
        w("  }")
    elif fields:
        for (o, a) in fields:
            model_write_field(w, t, types, o, a, idx)
    else:
        w("  static_cast<void>(writer);  // no field to write")
    w("}")
    w("xobject* toXObject_%s(void* p) { return static_cast<xobject*>(static_cast<%s_i*>(p)); }"
      % (n, c))
    w("cipS11nRtti* getS11nRtti_%s() {" % n)
    if fields:
        w("  static const cipWireFieldRow kFields[] = {")
        for (_o, a) in fields:
            k = model_field_kind(types, a.type)
            make = "cipWireTextField" if k in BASIC else "cipWireObjectField"
            w('      {"%s", &%s<&setField_%s_%s>},' % (a.name, make, n, a.name))
        w("  };")
        w("  static cipS11nRttiAttribute* table[%d];" % len(fields))
    rows = ("kFields", "table", len(fields)) if fields else ("nullptr", "nullptr", 0)
    wire = "%s:%s" % (wire_ns(t)[0], wire_local(t, d))
    if d.kind == "union":
        w("  static cipS11nRtti* const desc = ndBuildUnion(")
        w('      %s::getClassRtti(), "%s", %s, %s, %d, %d, &%s_i::_s11n_create,'
          % (c, wire, rows[0], rows[1], rows[2], d.first, c))
        w("      &toXObject_%s, &setDiscr_%s, &writeContent_%s);" % (n, n, n))
    else:
        walk = ["%s::getClassRtti()" % b.cls for b in model_chain(types, d)]
        w("  xrtti* const walk[] = {%s};" % ", ".join(walk))
        w("  static cipS11nRtti* const desc = ndBuildStruct(")
        w('      walk, %d, "%s", %s, %s, %d, &%s_i::_s11n_create, &toXObject_%s,'
          % (len(walk), wire, rows[0], rows[1], rows[2], c, n))
        w("      &writeContent_%s);" % n)
    w("  return desc;")
    w("}")
    w("")


def model_wire_collection(w, t, d, types, idx):
    n, c = d.name, d.cls
    w("// ---- %s %s " % (d.kind, n) + "-" * max(0, 66 - len(d.kind) - len(n)))
    wire = "%s:%s" % (wire_ns(t)[0], wire_local(t, d))
    e = d.element
    w("void* create_%s(cipS11nContext*) { return %s::create(); }" % (n, c))
    if d.kind != "array":
        w("void* createCapacity_%s(cipS11nContext*, int capacity) {" % n)
        w("  return %s::createCapacity(capacity);" % c)
        w("}")
    w("xobject* toXObject_%s(void* p) { return static_cast<%s*>(p); }" % (n, c))
    rtti = "%s::getClassRtti()" % c
    if d.kind == "seq":
        arg, src = ("xstring& text", "text") if e in BASIC else ("xobject* value", "value")
        w("void setElement_%s(void* seq, int index, %s) {" % (n, arg))
        w("  static_cast<%s*>(seq)->set(index, %s);" % (c, model_value_expr(types, e, src)))
        w("}")
        w("void writeContent_%s(xobject* obj, cipS11nWriter& writer) {" % n)
        w("  ndWriteSequenceContent<%s>(obj, writer);" % c)
        w("}")
        w("cipS11nRtti* getS11nRtti_%s() {" % n)
        w("  static cipS11nRtti* const desc = rpcWireAttach(")
        w('      new cipS11nRttiSequence(%s, "%s", &create_%s, &toXObject_%s,' % (rtti, wire, n, n))
        w("                              &createCapacity_%s, &setElement_%s)," % (n, n))
        w("      %s, &writeContent_%s);" % (rtti, n))
    elif d.kind == "dict":
        arg, src = ("xstring& text", "text") if e in BASIC else ("xobject* value", "value")
        w("void setEntry_%s(void* dict, const char* key, %s) {" % (n, arg))
        w("  static_cast<%s*>(dict)->set(key, %s);" % (c, model_value_expr(types, e, src)))
        w("}")
        entry = wire_local(t, d, d.entry) if d.entry else ""
        w("cipS11nRttiDictEntry* getS11nDictEntry_%s() {" % n)
        w("  static cipS11nRttiDictEntry* const entry = new cipS11nRttiDictEntry(")
        w('      %s, "%s", "key", "value");' % (types.rtti(e),
                                              "%s:%s" % (wire_ns(t)[0], entry) if entry else ""))
        w("  return entry;")
        w("}")
        w("void writeContent_%s(xobject* obj, cipS11nWriter& writer) {" % n)
        w("  const xstring* n = s11nFieldNames_%s(nullptr);" % t.module)
        w("  ndWriteDictionaryContent<%s>(obj, writer, n[%d], n[%d]);"
          % (c, idx[(n, "key")], idx[(n, "value")]))
        w("}")
        w("cipS11nRtti* getS11nRtti_%s() {" % n)
        w("  static cipS11nRtti* const desc = rpcWireAttach(")
        w('      new cipS11nRttiDictionary(%s, "%s", getS11nDictEntry_%s(), &create_%s,'
          % (rtti, wire, n, n))
        w("                                &toXObject_%s, &createCapacity_%s, &setEntry_%s),"
          % (n, n, n))
        w("      %s, &writeContent_%s);" % (rtti, n))
    else:
        w("void setElement_%s(void* arr, int row, int column, xstring& text) {" % n)
        w("  static_cast<%s*>(arr)->set(row, column, %s(text));" % (c, PARSE[e]))
        w("}")
        w("void writeContent_%s(xobject* obj, cipS11nWriter& writer) {" % n)
        w("  ndWriteArrayContent<%s>(obj, writer);" % c)
        w("}")
        w("cipS11nRtti* getS11nRtti_%s() {" % n)
        w("  static cipS11nRtti* const desc = rpcWireAttach(")
        w('      new cipS11nRttiArray(%s, "%s", &create_%s, &toXObject_%s, &setElement_%s),'
          % (rtti, wire, n, n, n))
        w("      %s, &writeContent_%s);" % (rtti, n))
    w("  return desc;")
    w("}")
    w("")


def gen_model_wire_source(t, types):
    o, w = open_output(t)
    w('#include "%s_wire.h"' % t.module)
    w("")
    idx = write_field_names(w, t, types)
    for d in wire_decls(t, types):
        if d.kind in ("struct", "union"):
            model_wire_record(w, t, d, types, idx)
        else:
            model_wire_collection(w, t, d, types, idx)
    prefix, uri = wire_ns(t)
    w("void registerModule_%s() {" % t.module)
    w('  cipS11nRttiRegisterUri("%s", %s);' % (prefix, uri))
    for d in wire_decls(t, types):
        w('  cipS11nRttiRegisterType(%s, "%s", getS11nRtti_%s());' % (uri, wire_local(t, d), d.name))
        if d.kind == "dict" and d.entry:
            w('  cipS11nRttiRegisterType(%s, "%s", getS11nDictEntry_%s());'
              % (uri, wire_local(t, d, d.entry), d.name))
    w("}")
    return close_output(o)


# --------------------------------------------------------------------------
# Dispatchers (--dispatchers)
# --------------------------------------------------------------------------

def built_seq(types, ty):
    """A typed sequence of structs: built element by element from the value."""
    d = types.decls.get(ty)
    if d is None or d.kind != "seq":
        return False
    e = types.decls.get(d.element)
    return e is not None and e.kind == "struct"


def gen_dispatch_header(t, types):
    o, w = open_output(t, "DISPATCH")
    w("#include <rpcinterfaces/dispatch.h>")
    w('#include "%s_i.h"' % t.module)
    w("")
    for d in remoted(t):
        w("// An incoming call on a %s: false when no operation has the call's name." % d.name)
        w("bool dispatch%s(xrchandle<%s> target, cipXMLSoapCall& call, "
          "cipXMLSoapResponse& response);" % (d.name, d.name))
    return close_output(o, header=True)


def dispatch_op(w, t, d, op, types):
    w('  if (name == "%s-%s-%s") {' % (t.module, d.name, op.wire_name))
    w("    response.setKind(%s);" % ("cipXMLSoapResponseVoid" if op.result == "void"
                                      else "cipXMLSoapResponseValue"))
    kinds = {"string": "cipGetRtti_string()", "bool": "cipGetRtti_bool()",
             "int": "cipGetRtti_int()", "any": "nullptr"}
    for i, p in enumerate(op.params):
        w('    const xany a%d = rpcDispatchArg(call, "%s", %s);'
          % (i, p.name, kinds.get(p.type, "cipGetRtti_object()")))
        if built_seq(types, p.type):
            w("    xrchandle<%s> v%d = rpcDispatchBuiltSequence<%s>(a%d);" % (p.type, i, p.type, i))
    args = []
    for i, p in enumerate(op.params):
        if built_seq(types, p.type):
            args.append("v%d" % i)
            continue
        if p.type == "string":
            w("    const xstring v%d = a%d.toXString();" % (i, i))
            args.append("v%d.c_str()" % i)
        elif p.type == "bool":
            w("    const unsigned char v%d = a%d.toBool();" % (i, i))
            args.append("v%d" % i)
        elif p.type == "int":
            w("    const std::int32_t v%d = a%d.toInt();" % (i, i))
            args.append("v%d" % i)
        elif p.type == "any":
            args.append("a%d" % i)
        else:
            w("    xrchandle<%s> v%d(%s::cast(a%d.toObject()));" % (p.type, i, p.type, i))
            args.append("v%d" % i)
    call = "target->%s(%s)" % (op.name, ", ".join(args))
    if op.result == "void":
        w("    %s;" % call)
    elif op.result == "bool":
        w("    response.setObject(xany::fromBool(%s));" % call)
    elif op.result == "int":
        w("    response.setObject(xany(static_cast<std::int32_t>(%s)));" % call)
    elif op.result in ("string", "any"):
        w("    response.setObject(xany(%s));" % call)
    else:
        w("    const xrchandle<%s> r = %s;" % (op.result, call))
        w("    response.setObject(xany(xAsObject(r.get())));")
    w("    return true;")
    w("  }")


def gen_dispatch_source(t, types):
    o, w = open_output(t)
    w('#include "%s_dispatch.h"' % t.module)
    w("")
    for d in remoted(t):
        n = d.name
        w("// ---- dispatcher %s " % n + "-" * max(0, 56 - len(n)))
        w("bool dispatch%s(xrchandle<%s> target, cipXMLSoapCall& call, "
          "cipXMLSoapResponse& response) {" % (n, n))
        w("  const xstring name = call.getName();")
        for op in d.ops:
            dispatch_op(w, t, d, op, types)
        w("  return false;")
        w("}")
        w("")
    return close_output(o)


# --------------------------------------------------------------------------
# Platform classes (--platform, --platform-wire)
# --------------------------------------------------------------------------
# Concrete classes below the adapter (no abstract _i split) and their wire
# descriptors. The table's header line names the hand-written header that
# includes the generated class header at the point of its classes; a class
# marked own also expands XOBJECT_OWN_<Class> there (its constructors and
# statics). The generated class source includes "platformrtti.h", a private
# helper of the library that builds it; the wire source builds its
# descriptors with the SOAP library's cipsoap/wirerecord.h.

def strip_name(t, n):
    """The type name less the table's wirestrip prefix."""
    if t.wirestrip and n.startswith(t.wirestrip):
        return n[len(t.wirestrip):]
    return n


def plat_class_name(t, d):
    """The type's name on the wire: the class name less the table's prefix."""
    n = d if isinstance(d, str) else d.name
    return t.wirelocal.replace("{}", strip_name(t, n))


def plat_impl(t, n):
    """The class the wire reader creates and sets: <Type>_i for split tables."""
    return n + "_i" if t.split and n != "cipXException" else n


def plat_wire_name(t, n):
    """The wire name: "<prefix>:<local>", the local name alone without a
    namespace."""
    local = plat_class_name(t, n)
    return "%s:%s" % (t.wirens[0], local) if t.wirens[0] else local


def plat_decls(t):
    return [d for d in t.decls if d.kind in ("exception", "interface")]


def plat_member_init(types, a):
    if a.type in ("int", "bool", "real"):
        return " = %s" % types.null(a.type)
    return ""


def plat_accessors(w, d, types):
    for a in d.attrs:
        w("    %s get%s() const { return m%s; }" % (types.member(a.type), a.name, a.name))
    for a in d.attrs:
        m = types.member(a.type)
        v = "v" if a.type in ("int", "bool", "real") else "std::move(v)"
        w("    void _s11n_set%s(%s v) { m%s = %s; }" % (a.name, m, a.name, v))


def plat_members(w, d, types):
    if d.attrs:
        w("")
        w("private:")
        for a in d.attrs:
            w("    %s m%s%s;" % (types.member(a.type), a.name, plat_member_init(types, a)))


def gen_platform_header(t, types):
    o, w = open_output(t, "PLATFORM")
    w("// Included by %s at the point of its classes, not on its own." % t.header)
    for d in plat_decls(t):
        n = d.name
        w("")
        if d.kind == "exception":
            w("class %s : public %s {" % (n, d.base))
            w("    XOBJECT_EXCEPTION_CLASS(%s)" % n)
            if d.own:
                w("    XOBJECT_OWN_%s" % n)
            w("public:")
            plat_accessors(w, d, types)
            w("")
            w("protected:")
            w("    explicit %s(cipS11nContext* ctx) : %s(ctx) {}" % (n, d.base))
        else:
            w("class %s : public virtual xobject {" % n)
            w("public:")
            w("    %s() = default;" % n)
            w("    static xrttiobject* getClassRtti();")
            w("    xrttiobject* giveRtti() override;")
            w("    void* dyndowncast(const xrttiobject* target) override;")
            w("    static %s* softcast(xobject* obj);" % n)
            w("    static %s* cast(xobject* obj);" % n)
            w("    static %s* _s11n_create(cipS11nContext* ctx);" % n)
            if d.own:
                w("    XOBJECT_OWN_%s" % n)
                w("public:")
            plat_accessors(w, d, types)
        plat_members(w, d, types)
        w("};")
    return close_output(o, header=True)


def gen_platform_source(t, types):
    o, w = open_output(t)
    w('#include "%s"' % t.header)
    w("")
    w('#include "platformrtti.h"')
    for d in plat_decls(t):
        n = d.name
        base = "nullptr" if d.kind == "interface" else "%s::getClassRtti()" % d.base
        rows = ['XPLAT_ATTR(%s, "%s", %s, %d, get%s)' % (n, a.name, types.rtti(a.type), a.flag,
                                                           a.name) for a in d.attrs]
        w("")
        w("XPLAT_RTTI(%s" % ", ".join([n, base] + rows) + ")")
        if d.kind == "exception":
            w("XPLAT_EXCEPTION(%s, %s)" % (n, d.base))
        else:
            w("XPLAT_VALUE(%s)" % n)
    return close_output(o)


def gen_platform_wire_header(t, types):
    o, w = open_output(t, "PLATFORM_WIRE")
    w("// Binds the table's prefix and registers its wire types in order.")
    w("void registerS11n_%s();" % t.module)
    return close_output(o, header=True)


def plat_wire_walk(types, d):
    """(owner name, attr) in wire order: Description first for exceptions."""
    if d.kind != "exception":
        return [(d.name, a) for a in d.attrs]
    out = [("cipXException", Attr("Description", "string", 1, False, None))]
    if d.name == "cipXException":
        return out
    for c in exc_chain(types, d) + [d]:
        out.extend((c.name, a) for a in c.attrs)
    return out


def gen_platform_wire_source(t, types):
    o, w = open_output(t)
    w('#include "%s_stdwire.h"' % t.module)
    w("")
    w('#include "%s"' % t.header)
    w('#include <cipsoap/wirerecord.h>')
    w("")
    w("namespace {")
    w("")
    decls = []
    for (n, _line) in t.wire:
        decls.append(types.decls.get(n) or Decl("exception", n, 0))
    texts = []
    for d in decls:
        for (_c, a) in plat_wire_walk(types, d):
            if a.name not in texts:
                texts.append(a.name)
    w("// Field names, built once.")
    w("const xstring* fieldNames() {")
    w("    static const xstring* const kNames = new xstring[%d]{" % len(texts))
    for x in texts:
        w('        xstring("%s"),' % x)
    w("    };")
    w("    return kNames;")
    w("}")
    for d in decls:
        n = d.name
        walked = plat_wire_walk(types, d)
        w("")
        w("// ---- %s " % n + "-" * max(0, 68 - len(n)))
        for (_c, a) in walked:
            setter_def(w, types, d, a, impl=plat_impl(t, n))
        if not walked:
            w("// Travels without fields: the writer only checks the type.")
            w("void writeS11n_%s(xobject* obj, cipS11nWriter&) { %s::cast(obj); }" % (n, n))
        else:
            w("void writeS11n_%s(xobject* obj, cipS11nWriter& writer) {" % n)
            w("    %s* v = %s::cast(obj);" % (n, n))
            w("    const xstring* n = fieldNames();")
        for (_c, a) in walked:
            write_field(w, types, a, "n[%d]" % texts.index(a.name), "v->get%s()" % a.name)
        if walked:
            w("}")
        w("cipS11nRtti* getS11nRtti_%s() {" % n)
        rows = []
        for (_c, a) in walked:
            k = field_kind(types, a.type)
            maker = {"any": "cipWireValueField"}.get(k) or \
                ("cipWireTextField" if k in BASIC else "cipWireObjectField")
            rows.append('{"%s", &%s<&s11nSet%s_%s>}' % (a.name, maker, a.name, n))
        if d.kind == "exception":
            walk = ["cipXException::getClassRtti()"]
            if n != "cipXException":
                walk += ["%s::getClassRtti()" % c.name for c in exc_chain(types, d)]
                walk.append("%s::getClassRtti()" % n)
            build = "cipS11nRttiException"
        else:
            walk = ["%s::getClassRtti()" % n]
            build = "cipS11nRttiInterface"
        impl = "" if plat_impl(t, n) == n else ", " + plat_impl(t, n)
        w("    static cipS11nRtti* const desc = cipWireBuildRecord<%s, %s%s>("
          % (build, n, impl))
        w('        "%s", {%s},' % (plat_wire_name(t, n), ", ".join(walk)))
        w("        {%s}," % ", ".join(rows))
        w("        &writeS11n_%s);" % n)
        w("    return desc;")
        w("}")
    w("")
    w("}  // namespace")
    w("")
    w("void registerS11n_%s() {" % t.module)
    if t.wirens[0]:
        w('    cipS11nRttiRegisterUri("%s", "%s");' % t.wirens)
    for d in decls:
        w('    cipS11nRttiRegisterType("%s", "%s", getS11nRtti_%s());'
          % (t.wirens[1], plat_class_name(t, d.name), d.name))
    w("}")
    return close_output(o)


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
# Driver
# --------------------------------------------------------------------------

def find_table(module, dirs):
    for d in dirs:
        p = os.path.join(d, module + ".types")
        if os.path.exists(p):
            return p
    sys.stderr.write("bindgen: no table for module %s\n" % module)
    sys.exit(1)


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


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    table, outdir = argv[1], argv[2]
    search = [os.path.dirname(os.path.abspath(table))]
    proxies = False
    wire = False
    dispatchers = False
    platform = None
    i = 3
    while i < len(argv):
        if argv[i] == "--proxies":
            proxies = True
            i += 1
        elif argv[i] == "--wire":
            wire = True
            i += 1
        elif argv[i] == "--dispatchers":
            dispatchers = True
            i += 1
        elif argv[i] in ("--platform", "--platform-wire"):
            platform = argv[i]
            i += 1
        elif argv[i] == "--search":
            if i + 1 >= len(argv):
                sys.stderr.write("bindgen: --search needs a directory\n")
                return 2
            search.append(argv[i + 1])
            i += 2
        else:
            i += 1
    t = parse(table)
    tables = [t]
    pending = list(t.uses)
    loaded = {t.module}
    while pending:
        m = pending.pop()
        if m in loaded:
            continue
        loaded.add(m)
        u = parse(find_table(m, search))
        tables.append(u)
        pending.extend(u.uses)
    types = Types(tables)
    validate(table, t, types)
    validate_register(table, t)
    if platform:
        validate_platform(table, t, types)
        if t.split and platform == "--platform":
            fail(table, 1, "a split table's classes come from the default output")
    else:
        validate_wire(table, t, types)
    if t.prefix is not None:
        validate_model(table, t, types)
    os.makedirs(outdir, exist_ok=True)
    if platform == "--platform":
        outputs = (("%s_types.h" % t.module, gen_platform_header(t, types)),
                   ("%s_types.cpp" % t.module, gen_platform_source(t, types)))
    elif platform:
        outputs = (("%s_stdwire.h" % t.module, gen_platform_wire_header(t, types)),
                   ("%s_stdwire.cpp" % t.module, gen_platform_wire_source(t, types)))
    elif dispatchers:
        outputs = (("%s_dispatch.h" % t.module, gen_dispatch_header(t, types)),
                   ("%s_dispatch.cpp" % t.module, gen_dispatch_source(t, types)))
    elif wire and t.prefix is not None:
        outputs = (("%s_wire.h" % t.module, gen_model_wire_header(t, types)),
                   ("%s_wire.cpp" % t.module, gen_model_wire_source(t, types)))
    elif wire:
        outputs = (("%s_wire.h" % t.module, gen_wire_header(t, types)),
                   ("%s_wire.cpp" % t.module, gen_wire_source(t, types)))
    elif t.prefix is not None and not proxies:
        outputs = (("%s_i.h" % t.module, gen_model_header(t, types)),
                   ("%s_i.cpp" % t.module, gen_model_source(t, types)))
    elif proxies:
        outputs = (("%s_proxy.h" % t.module, gen_proxy_header(t, types)),
                   ("%s_proxy.cpp" % t.module, gen_proxy_source(t, types)))
    else:
        outputs = (("%s_i.h" % t.module, gen_header(t, types)),
                   ("%s_i.cpp" % t.module, gen_source(t, types)))
    for name, text in outputs:
        path = os.path.join(outdir, name)
        old = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                old = f.read()
        if old != text:  # keep the time stamp, so nothing rebuilds needlessly
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
