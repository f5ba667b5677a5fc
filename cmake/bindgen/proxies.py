"""--proxies: for each remoted interface its client proxy, request builders,
proxy factory and interface wire descriptor, and
registerS11nInterfaces_<module> (over rpcinterfaces/proxy.h)."""

from classes import op_sig
from output import close_output, open_output
from tables import remoted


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
        return "std::move(%s)" % p.name
    return "rpcObjectArg(%s)" % p.name


def proxy_body(d, op, types):
    # The arguments as a braced list the send moves from (none: no list).
    args = ", ".join(proxy_arg(p, types) for p in op.params)
    call = "(*this, xAsObject(static_cast<%s*>(this)), &buildCall_%s_%s%s)" % (
        d.name, d.name, op.name, ", {%s}" % args if args else "")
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
