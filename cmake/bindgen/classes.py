"""The default output: <module>_i.h and <module>_i.cpp of an interface
module, the abstract classes and their <Type>_i implementations, skeletons
and delegates of interfaces, collections, reflection descriptors and
registerTypes_<module>.

Divisions, in order:
  Header: <module>_i.h, one block per declaration kind
  Source: <module>_i.cpp, the implementations, descriptors and casts
  Type registration: registerTypes_<module>"""

from output import close_output, open_output
from tables import all_attrs, exc_chain, strip_name


# --------------------------------------------------------------------------
# Header
# --------------------------------------------------------------------------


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
    # Named per module: a batch of generated sources is one translation unit.
    w('[[maybe_unused]] static const char kUnit_%s[] = "%s";' % (t.module, unit))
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
        w('  bindNotImplemented(kUnit_%s, %s);' % (t.module, line))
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
# Type registration
# --------------------------------------------------------------------------


def write_register_types(w, t, cls):
    """The module's registrar: builds each descriptor in the table's register order
    (declaration order when the table names none)."""
    w("void registerTypes_%s() {" % t.module)
    for name in ([r for (r, _l) in t.register] or [d.name for d in t.decls]):
        w("  %s::getClassRtti();" % cls(name))
    w("}")
