"""--dispatchers: for each remoted interface dispatch<Interface>, which
matches an incoming call's name, reads its arguments by name, calls the
operation and stores the result (over rpcinterfaces/dispatch.h)."""

from output import close_output, open_output
from tables import remoted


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
