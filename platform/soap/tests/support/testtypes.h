#pragma once
// Test types and their wire descriptors: the object model's standard
// collections and exceptions (as the RPC layer registers them), a
// struct with a field of every kind, typed sequences and dictionaries of it,
// a union, an array, and a remoted interface with its proxy. Registered once
// per process by registerTestTypes().

#include <map>
#include <string>
#include <vector>

#include "cipsoap/soap.h"

namespace soaptest {

inline constexpr const char* kCipUri = "http://localhost/encodings/2003/cip/";
inline constexpr const char* kTestUri = "http://localhost/mhvx/test/";

void registerTestTypes();

class Sample;

class SampleSeq : public xtvsequence<xrchandle<Sample>> {
public:
    SampleSeq() = default;
    explicit SampleSeq(int capacity) : xtvsequence<xrchandle<Sample>>(capacity) {}
    static SampleSeq* create() { return new SampleSeq(); }
    static xrttiobject* getClassRtti();
    xrttiobject* giveRtti() override { return getClassRtti(); }
    void* dyndowncast(const xrttiobject* target) override;
    static SampleSeq* cast(xobject* obj);
};

class SampleDict : public xtcdictionary<xrchandle<Sample>> {
public:
    bool isDeletable() override { return true; }
    static SampleDict* create() { return new SampleDict(); }
    static xrttiobject* getClassRtti();
    xrttiobject* giveRtti() override { return getClassRtti(); }
    void* dyndowncast(const xrttiobject* target) override;
    static SampleDict* cast(xobject* obj);
};

// A struct with one field of each kind. create() presets every non-string
// field to null, as the generated implementation classes do.
class Sample : public virtual xobject {
public:
    static xrttiobject* getClassRtti();
    xrttiobject* giveRtti() override { return getClassRtti(); }
    void* dyndowncast(const xrttiobject* target) override;
    static Sample* cast(xobject* obj);

    xstring Text;
    unsigned char Flag = XBOOL_NULL;
    int Count = XINT_NULL;
    double Ratio = XREAL_NULL;
    xany Value = xany::null();
    xrchandle<Sample> Child;
    xrchandle<xintsequence> Numbers;
    xrchandle<xstringsequence> Names;
    xrchandle<xanysequence> Anys;
    xrchandle<SampleSeq> Items;
    xrchandle<xstringdictionary> Table;
    xrchandle<SampleDict> Objects;
};

// A union: discriminator 1 selects "Radius" (real), 2 "Label" (string).
class Shape : public virtual xobject {
public:
    static xrttiobject* getClassRtti();
    xrttiobject* giveRtti() override { return getClassRtti(); }
    void* dyndowncast(const xrttiobject* target) override;
    static Shape* cast(xobject* obj);
    int Discr = XINT_NULL;
    double Radius = XREAL_NULL;
    xstring Label;
};

// Two rows of three reals.
class Matrix : public virtual xobject {
public:
    static xrttiobject* getClassRtti();
    xrttiobject* giveRtti() override { return getClassRtti(); }
    void* dyndowncast(const xrttiobject* target) override;
    static Matrix* cast(xobject* obj);
    double Cells[2][3] = {{0, 0, 0}, {0, 0, 0}};
};

// A remoted interface: greet(who) -> text.
class Greeter : public virtual xobject {
public:
    static xrttiobject* getClassRtti();
    xrttiobject* giveRtti() override { return getClassRtti(); }
    void* dyndowncast(const xrttiobject* target) override;
    static Greeter* softcast(xobject* obj);
    virtual xstring greet(const char* who) = 0;
};

class GreeterImpl : public Greeter {
public:
    explicit GreeterImpl(std::string greeting) : mGreeting(std::move(greeting)) {}
    xstring greet(const char* who) override { return xstring(mGreeting + ", " + who); }

private:
    std::string mGreeting;
};

// The client proxy: every operation is a SOAP call through the client of
// its URL.
class Greeter_proxy : public Greeter, public cipSoapProxy {
public:
    Greeter_proxy(const char* url, const char* name) : cipSoapProxy(url, name) {}
    void* dyndowncast_i(xrtti* target) override;
    xstring greet(const char* who) override;
    // Any call: "this" first, then the given parameters.
    xany call(const char* op, const std::vector<std::pair<std::string, xany>>& params,
              xrtti* resultRtti = cipGetRtti_any());
};

xrcunihandle<xobject> createProxy_Greeter(const char* url, const char* name);

// A proxy map: fixed names and "<type>#<address>" for the rest.
class TestProxyMap : public cipXMLSoapProxyMap {
public:
    xstring getObjectName(xrcunihandle<xobject> obj) override;
    xrcunihandle<xobject> getObject(xstring name) override;
    void putObject(const std::string& name, xobject* obj) { mObjects[name] = obj; }
    std::size_t size() const { return mObjects.size(); }
    void clear() { mObjects.clear(); }

private:
    std::map<std::string, xrcunihandle<xobject>> mObjects;
};

// A test exception with an int field of its own.
class TestXFailure : public cipXException {
    XOBJECT_EXCEPTION_CLASS(TestXFailure)
public:
    TestXFailure(const char* description, int code) : cipXException(description), mCode(code) {}
    int getCode() const { return mCode; }
    void _s11n_setCode(int v) { mCode = v; }

protected:
    explicit TestXFailure(cipS11nContext* ctx) : cipXException(ctx) {}

private:
    int mCode = XINT_NULL;
};

// Field by field through reflection: "" when equal, else where they differ.
std::string compareValues(const xany& a, const xany& b, const std::string& path = "value");

}  // namespace soaptest

// As EXPECT_THROW for object-model exceptions: the caught reference is
// released.
#define EXPECT_RAISES(stmt, Type)                              \
    do {                                                       \
        bool caught_ = false;                                  \
        try {                                                  \
            stmt;                                              \
        } catch (Type * raw_) {                                \
            xcaught<Type> e_(raw_);                            \
            caught_ = true;                                    \
        }                                                      \
        EXPECT_TRUE(caught_) << #stmt " did not raise " #Type; \
    } while (0)
