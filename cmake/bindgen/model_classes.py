"""The default output of a model module (a table with a prefix line): the
model classes over ndmodel/ndbinding.h."""

from classes import ordered, write_register_types
from output import close_output, open_output
from tables import model_chain


CXX_KEYWORDS = {"default", "delete", "new", "class", "union", "template", "this", "operator",
                "register", "private", "public", "protected", "friend", "virtual", "case",
                "switch", "return", "do", "for", "while", "if", "else", "int", "bool", "double",
                "float", "char", "long", "short", "signed", "unsigned", "void", "auto", "const",
                "static", "struct", "enum", "typedef", "using", "namespace", "goto", "break",
                "continue", "try", "catch", "throw", "true", "false", "sizeof", "volatile"}


def model_param(name):
    p = name[0].lower() + name[1:]
    return p + "_" if p in CXX_KEYWORDS else p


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
