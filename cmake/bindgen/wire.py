"""--wire: the wire bindings of a module's wire types.

One emitter for the interface modules (structs, exceptions, field-less
interfaces, sequences and dictionaries, over rpcinterfaces/wire.h) and the
model modules (structs, unions, sequences, dictionaries and arrays, over
nd/ndwire.h); a Flavour says where they differ. Every descriptor is built by
the SOAP library's one builder family (cipsoap/wirerecord.h), which pairs a
record's field table with its reflection attributes; writers write the field
table in its order: an exception's "Description" first, then the fields of
its chain from the root down (a model struct: its bases' fields first).

Per wire type <Type>: getS11nRtti_<Type>, the content writer, the field
setters setField_<Type>_<Field>, setDiscr_, setElement_, setEntry_,
getS11nDictEntry_; per module s11nFieldNames_<module> and the registrar.
"""

from output import close_output, open_output
from tables import BASIC, Attr, exc_chain, model_chain


PARSE = {"int": "cipWireParseInt", "bool": "cipWireParseBool", "real": "cipWireParseReal"}


class Flavour:
    """Where the two kinds of module differ."""

    def __init__(self, t, types):
        self.t = t
        self.types = types
        self.model = t.prefix is not None

    # Names and visibility ------------------------------------------------
    @property
    def include(self):
        return "<nd/ndwire.h>" if self.model else "<rpcinterfaces/wire.h>"

    def writer(self, n):
        return ("writeContent_%s" if self.model else "writeS11n_%s") % n

    @property
    def registrar(self):
        return ("registerModule_%s" if self.model else "registerS11n_%s") % self.t.module

    @property
    def local(self):
        """The storage of the setters and callbacks: model modules export them."""
        return "" if self.model else "static "

    # Callbacks -------------------------------------------------------------
    def to_object(self, w, d):
        """The toObject callback of a type, defined first where the kind has one."""
        cls = self.impl(d)
        if not self.model:
            return "&cipWireToObject<%s>" % cls
        w("xobject* toXObject_%s(void* p) { return static_cast<xobject*>(static_cast<%s*>(p)); }"
          % (d.name, cls))
        return "&toXObject_%s" % d.name

    def create(self, w, d):
        """The create (and, for sequences and dictionaries, capacity) callbacks."""
        if d.kind not in ("seq", "dict", "array"):
            return "&%s_i::_s11n_create" % d.cls, None
        if not self.model:
            return ("&cipWireCollectionCreate<%s>" % d.cls,
                    "&cipWireCollectionCreateCapacity<%s>" % d.cls)
        w("void* create_%s(cipS11nContext*) { return %s::create(); }" % (d.name, d.cls))
        if d.kind == "array":
            return "&create_%s" % d.name, None
        w("void* createCapacity_%s(cipS11nContext*, int capacity) {" % d.name)
        w("  return %s::createCapacity(capacity);" % d.cls)
        w("}")
        return "&create_%s" % d.name, "&createCapacity_%s" % d.name

    def impl(self, d):
        """The class the reader creates and sets."""
        return d.cls + ("_i" if d.kind in ("struct", "exception", "interface", "union") else "")

    # Fields ----------------------------------------------------------------
    def fields(self, d):
        """[(declaring decl, attr)] in the field table's order (Description apart)."""
        types = self.types
        if d.kind == "exception":
            return [(c, a) for c in exc_chain(types, d) + [d] for a in c.attrs]
        if d.kind == "struct" and self.model:
            return [(c, a) for c in model_chain(types, d) for a in c.attrs]
        return [(d, a) for a in d.attrs]

    def walk(self, d):
        """The reflection descriptors a record's fields are paired with."""
        if d.kind == "exception":
            return ["cipXException"] + [c.name for c in exc_chain(self.types, d)] + [d.name]
        if d.kind == "struct" and self.model:
            return [c.cls for c in model_chain(self.types, d)]
        return [d.cls]

    def write_field(self, w, name, a):
        write_field(w, self.types, self.model, name, a)

    def write_items(self, w, d, names):
        """A collection writer's body."""
        helper = {"seq": "SequenceContent" if self.model else "Sequence",
                  "dict": "DictionaryContent" if self.model else "Dictionary",
                  "array": "ArrayContent"}[d.kind]
        fn = ("ndWrite%s" if self.model else "rpcWireWrite%s") % helper
        w("  %s<%s>(obj, writer%s);" % (fn, d.cls, "".join(", " + x for x in names)))


def field_kind(types, ty):
    """string bool int real any object union array sequence dictionary."""
    if ty in BASIC:
        return ty
    if ty in ("xanysequence", "xintsequence", "xstringsequence"):
        return "sequence"
    if ty == "xstringdictionary":
        return "dictionary"
    d = types.decls.get(ty)
    if d is None:
        return "object"
    return {"seq": "sequence", "dict": "dictionary", "union": "union",
            "array": "array"}.get(d.kind, "object")


def value_expr(types, ty, src):
    """A received text or object as a setter of the field's type takes it."""
    if ty == "string":
        return src
    if ty in PARSE:
        return "%s(%s)" % (PARSE[ty], src)
    if ty == "any":
        return "std::move(%s)" % src
    c = types.cls(ty)
    return "xrchandle<%s>(%s::cast(%s))" % (c, c, src)


def setter_arg(types, ty):
    """(parameter, its name) of a setter of a value of type ty."""
    k = field_kind(types, ty)
    if k == "any":
        return "xany value", "value"
    if k in BASIC:
        return "xstring& text", "text"
    return "xobject* value", "value"


def field_maker(types, ty):
    k = field_kind(types, ty)
    if k == "any":
        return "cipWireValueField"
    return "cipWireTextField" if k in BASIC else "cipWireObjectField"


# --------------------------------------------------------------------------
# Parts shared with the platform tables' wire output
# --------------------------------------------------------------------------


def write_field(w, types, model, name, a):
    """One field of a record under name, by its kind (the value is v)."""
    k = field_kind(types, a.type)
    get = "v->get%s()" % a.name
    op = {"string": "setString", "bool": "setBool", "int": "setInt", "real": "setReal",
          "any": "setAny"}.get(k)
    if op:
        w("  writer.%s(%s, %s);" % (op, name, get))
    elif model:
        w("  ndWrite%s(writer, %s, %s);" % (k.capitalize(), name, get))
    elif k == "object":
        w("  writer.setObject(%s, xAsObject(%s.get()));" % (name, get))
    else:
        w("  rpcWire%sField(writer, %s, %s);" % (k.capitalize(), name, get))


def setter_def(w, types, storage, name, impl, a):
    """The reader's setter of one field: name(void* p, text or object)."""
    arg, src = setter_arg(types, a.type)
    w("%svoid %s(void* p, %s) {" % (storage, name, arg))
    w("  static_cast<%s*>(p)->_s11n_set%s(%s);" % (impl, a.name, value_expr(types, a.type, src)))
    w("}")


def record_descriptor(w, kind, wire, walk, rows, create, to_object, writer):
    """The body of a record's descriptor getter: its field table and the
    builder's call. rows: [(field name, maker, setter)]."""
    if rows:
        w("  static const cipWireFieldRow kFields[] = {")
        for (name, make, setter) in rows:
            w('      {"%s", &%s<&%s>},' % (name, make, setter))
        w("  };")
    w("  static xrtti* const kWalk[] = {%s};" % ", ".join("%s::getClassRtti()" % c for c in walk))
    w("  static cipS11nRtti* const desc = cipWireBuildRecord(")
    w('      cipWireRecordKind::%s, kWalk, %d, "%s", %s, %d, %s, %s, %s);'
      % (kind, len(walk), wire, "kFields" if rows else "nullptr", len(rows), create, to_object,
         writer))
    w("  return desc;")


# --------------------------------------------------------------------------
# Names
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


def wire_name(t, d, name=None):
    return "%s:%s" % (wire_ns(t)[0], wire_local(t, d, name))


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


def names_expr(t, types, idx, owner, field):
    """The expression of one field's name string."""
    if owner.module == t.module:
        return "n[%d]" % idx[(owner.name, field)]
    # A field inherited from another module's type: that module's string.
    return "s11nFieldNames_%s(nullptr)[%d]" % (
        owner.module, name_index(types.tables[owner.module], types)[(owner.name, field)])


def write_field_names(w, t, types):
    """s11nFieldNames_<module>: the module's strings, built on the first call."""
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


# --------------------------------------------------------------------------
# Header
# --------------------------------------------------------------------------


def gen_wire_header(t, types):
    f = Flavour(t, types)
    o, w = open_output(t, "WIRE")
    w("#include %s" % f.include)
    w('#include "%s_i.h"' % t.module)
    for u in t.uses:
        w('#include "%s_wire.h"' % u)
    w("")
    for d in wire_decls(t, types):
        n = d.name
        if f.model:
            w("// %s %s" % (d.kind, n))
        w("cipS11nRtti* getS11nRtti_%s();" % n)
        w("void %s(xobject* obj, cipS11nWriter& writer);" % f.writer(n))
        if d.kind == "dict":
            w("cipS11nRttiDictEntry* getS11nDictEntry_%s();" % n)
        if f.model:
            model_callback_decls(w, f, d)
    w("// The module's field-name strings, built on the first call; *count gets")
    w("// their number when count is given.")
    w("const xstring* s11nFieldNames_%s(int* count);" % t.module)
    w("// Binds the module's prefix and registers its wire types in order.")
    w("void %s();" % f.registrar)
    return close_output(o, header=True)


def model_callback_decls(w, f, d):
    """A model module exports its types' callbacks."""
    n = d.name
    w("xobject* toXObject_%s(void* p);" % n)
    if d.kind in ("struct", "union"):
        for (_c, a) in f.fields(d):
            w("void setField_%s_%s(void* p, %s);" % (n, a.name, setter_arg(f.types, a.type)[0]))
    if d.kind == "union":
        w("void setDiscr_%s(void* p, int discr);" % n)
    if d.kind in ("seq", "dict", "array"):
        w("void* create_%s(cipS11nContext* ctx);" % n)
    if d.kind in ("seq", "dict"):
        w("void* createCapacity_%s(cipS11nContext* ctx, int capacity);" % n)
    if d.kind == "seq":
        w("void setElement_%s(void* seq, int index, %s);" % (n, setter_arg(f.types, d.element)[0]))
    if d.kind == "dict":
        w("void setEntry_%s(void* dict, const char* key, %s);"
          % (n, setter_arg(f.types, d.element)[0]))
    if d.kind == "array":
        w("void setElement_%s(void* arr, int row, int column, xstring& text);" % n)


# --------------------------------------------------------------------------
# Source
# --------------------------------------------------------------------------


def banner(w, d):
    w("// ---- %s %s " % (d.kind, d.name) + "-" * max(0, 66 - len(d.kind) - len(d.name)))


def wire_record(w, f, d, idx):
    """A struct, exception, union or field-less interface."""
    t, types, n = f.t, f.types, d.name
    banner(w, d)
    fields = f.fields(d)
    impl = f.impl(d)
    for (_c, a) in fields:
        setter_def(w, types, f.local, "setField_%s_%s" % (n, a.name), impl, a)
    rows = []
    if d.kind == "exception":
        desc_setter = "setField_%s_Description" % n
        setter_def(w, types, f.local, desc_setter, impl, description_attr())
        rows.append(("Description", "cipWireTextField", desc_setter))
    rows += [(a.name, field_maker(types, a.type), "setField_%s_%s" % (n, a.name))
             for (_c, a) in fields]
    if d.kind == "union":
        w("%svoid setDiscr_%s(void* p, int discr) { static_cast<%s*>(p)->_s11n_setDiscr(discr); }"
          % (f.local, n, impl))
    writer = f.writer(n)
    if d.kind == "interface":
        w("// Travels as a value without fields: the writer only checks the type.")
        w("void %s(xobject* obj, cipS11nWriter&) { xrchandle<%s> v(%s::cast(obj)); }"
          % (writer, n, n))
    else:
        write_record(w, f, d, fields, idx)
    to_object = f.to_object(w, d)
    create, _capacity = f.create(w, d)
    w("cipS11nRtti* getS11nRtti_%s() {" % n)
    if d.kind == "union":
        if rows:
            w("  static const cipWireFieldRow kFields[] = {")
            for (name, make, setter) in rows:
                w('      {"%s", &%s<&%s>},' % (name, make, setter))
            w("  };")
        w("  static cipS11nRtti* const desc = cipWireBuildUnion(")
        w('      %s::getClassRtti(), "%s", kFields, %d, %d, %s, %s, &setDiscr_%s, &%s);'
          % (d.cls, wire_name(t, d), len(rows), d.first, create, to_object, n, writer))
        w("  return desc;")
    else:
        kind = "Exception" if d.kind == "exception" else "Value"
        record_descriptor(w, kind, wire_name(t, d), f.walk(d), rows, create, to_object,
                          "&" + writer)
    w("}")
    w("")


def description_attr():
    return Attr("Description", "string", 1, False, None)


def write_record(w, f, d, fields, idx):
    t, n = f.t, d.name
    w("void %s(xobject* obj, cipS11nWriter& writer) {" % f.writer(n))
    w("  xrchandle<%s> v(%s::cast(obj));" % (d.cls, d.cls))
    if f.model:
        w("  bindNeed(v);")
    if any(c.module == t.module for (c, _a) in fields) or d.kind == "union":
        w("  const xstring* n = s11nFieldNames_%s(nullptr);" % t.module)
    if d.kind == "exception":
        w("  writer.setString(rpcWireDescriptionName(), v->getDescription());")
    if d.kind == "union":
        w("  const int discr = v->getDiscr();")
        w("  writer.setInt(n[%d], discr);" % idx[(n, "discr")])
        w("  switch (discr) {")
        for i, a in enumerate(d.attrs):
            w("    case %d:" % (d.first + i))
            f.write_field(w, names_expr(t, f.types, idx, d, a.name), a)
            w("      break;")
        w("    default:  // selects no member: discr alone")
        w("      break;")
        w("  }")
    elif fields:
        for (c, a) in fields:
            f.write_field(w, names_expr(t, f.types, idx, c, a.name), a)
    else:
        w("  static_cast<void>(writer);  // no field to write")
    w("}")


def wire_collection(w, f, d, idx):
    t, types, n, c = f.t, f.types, d.name, d.cls
    banner(w, d)
    e = d.element
    rtti = "%s::getClassRtti()" % c
    create, capacity = f.create(w, d)
    to_object = f.to_object(w, d)
    if d.kind == "seq":
        arg, src = setter_arg(types, e)
        w("%svoid setElement_%s(void* seq, int index, %s) {" % (f.local, n, arg))
        w("  static_cast<%s*>(seq)->set(index, %s);" % (c, value_expr(types, e, src)))
        w("}")
    elif d.kind == "dict":
        arg, src = setter_arg(types, e)
        w("%svoid setEntry_%s(void* dict, const char* key, %s) {" % (f.local, n, arg))
        w("  static_cast<%s*>(dict)->set(key, %s);" % (c, value_expr(types, e, src)))
        w("}")
        entry = wire_name(t, d, d.entry) if d.entry else ""
        w("cipS11nRttiDictEntry* getS11nDictEntry_%s() {" % n)
        w('  static cipS11nRttiDictEntry* const entry = cipWireBuildEntry(%s, "%s");'
          % (types.rtti(e), entry))
        w("  return entry;")
        w("}")
    else:
        w("%svoid setElement_%s(void* arr, int row, int column, xstring& text) {" % (f.local, n))
        w("  static_cast<%s*>(arr)->set(row, column, %s(text));" % (c, PARSE[e]))
        w("}")
    names = []
    if d.kind == "dict":
        names = ["n[%d]" % idx[(n, "key")], "n[%d]" % idx[(n, "value")]]
    w("void %s(xobject* obj, cipS11nWriter& writer) {" % f.writer(n))
    if names:
        w("  const xstring* n = s11nFieldNames_%s(nullptr);" % t.module)
    f.write_items(w, d, names)
    w("}")
    w("cipS11nRtti* getS11nRtti_%s() {" % n)
    writer = "&" + f.writer(n)
    if d.kind == "seq":
        w('  static cipS11nRtti* const desc = cipWireBuildSequence(%s, "%s", %s, %s, %s, '
          '&setElement_%s, %s);' % (rtti, wire_name(t, d), create, to_object, capacity, n, writer))
    elif d.kind == "dict":
        w('  static cipS11nRtti* const desc = cipWireBuildDictionary(%s, "%s", '
          'getS11nDictEntry_%s(), %s, %s, %s, &setEntry_%s, %s);'
          % (rtti, wire_name(t, d), n, create, to_object, capacity, n, writer))
    else:
        w('  static cipS11nRtti* const desc = cipWireBuildArray(%s, "%s", %s, %s, '
          '&setElement_%s, %s);' % (rtti, wire_name(t, d), create, to_object, n, writer))
    w("  return desc;")
    w("}")
    w("")


def gen_wire_source(t, types):
    f = Flavour(t, types)
    o, w = open_output(t)
    w('#include "%s_wire.h"' % t.module)
    w("")
    idx = write_field_names(w, t, types)
    for d in wire_decls(t, types):
        if d.kind in ("seq", "dict", "array"):
            wire_collection(w, f, d, idx)
        else:
            wire_record(w, f, d, idx)
    prefix, uri = wire_ns(t)
    w("void %s() {" % f.registrar)
    if t.wire:
        w('  cipS11nRttiRegisterUri("%s", %s);' % (prefix, uri))
    for d in wire_decls(t, types):
        w('  cipS11nRttiRegisterType(%s, "%s", getS11nRtti_%s());'
          % (uri, wire_local(t, d), d.name))
        if d.kind == "dict" and d.entry:
            w('  cipS11nRttiRegisterType(%s, "%s", getS11nDictEntry_%s());'
              % (uri, wire_local(t, d, d.entry), d.name))
    w("}")
    return close_output(o)
