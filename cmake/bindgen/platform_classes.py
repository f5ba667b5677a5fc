"""--platform and --platform-wire: concrete classes below the adapter (no
abstract _i split) and their wire descriptors. The table's header line names
the hand-written header that includes the generated class header at the
point of its classes; a class marked own also expands XOBJECT_OWN_<Class>
there (its constructors and statics). The generated class source includes
"platformrtti.h", a private helper of the library that builds it; the wire
source builds its descriptors with the wire emitter's parts."""

from output import close_output, open_output
from tables import Attr, Decl, exc_chain, strip_name
from wire import field_maker, record_descriptor, setter_def, write_field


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
    w("const xstring* fieldNames_%s() {" % t.module)
    w("  static const xstring* const kNames = new xstring[%d]{" % len(texts))
    for x in texts:
        w('      xstring("%s"),' % x)
    w("  };")
    w("  return kNames;")
    w("}")
    for d in decls:
        n = d.name
        impl = plat_impl(t, n)
        walked = plat_wire_walk(types, d)
        w("")
        w("// ---- %s " % n + "-" * max(0, 68 - len(n)))
        for (_c, a) in walked:
            setter_def(w, types, "", "setField_%s_%s" % (n, a.name), impl, a)
        if not walked:
            w("// Travels without fields: the writer only checks the type.")
            w("void writeS11n_%s(xobject* obj, cipS11nWriter&) { %s::cast(obj); }" % (n, n))
        else:
            w("void writeS11n_%s(xobject* obj, cipS11nWriter& writer) {" % n)
            w("  %s* v = %s::cast(obj);" % (n, n))
            w("  const xstring* n = fieldNames_%s();" % t.module)
            for (_c, a) in walked:
                write_field(w, types, False, "n[%d]" % texts.index(a.name), a)
            w("}")
        w("cipS11nRtti* getS11nRtti_%s() {" % n)
        rows = [(a.name, field_maker(types, a.type), "setField_%s_%s" % (n, a.name))
                for (_c, a) in walked]
        if d.kind == "exception":
            walk = ["cipXException"]
            if n != "cipXException":
                walk += [c.name for c in exc_chain(types, d)] + [n]
        else:
            walk = [n]
        record_descriptor(w, "Exception" if d.kind == "exception" else "Value",
                          plat_wire_name(t, n), walk, rows, "&cipWireCreate<%s>" % impl,
                          "&cipWireToObject<%s>" % impl, "&writeS11n_%s" % n)
        w("}")
    w("")
    w("}  // namespace")
    w("")
    w("void registerS11n_%s() {" % t.module)
    if t.wirens[0]:
        w('  cipS11nRttiRegisterUri("%s", "%s");' % t.wirens)
    for d in decls:
        w('  cipS11nRttiRegisterType("%s", "%s", getS11nRtti_%s());'
          % (t.wirens[1], plat_class_name(t, d.name), d.name))
    w("}")
    return close_output(o)
