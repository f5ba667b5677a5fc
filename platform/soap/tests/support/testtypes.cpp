// Test types, their reflection descriptors and wire descriptors.
//
// Divisions, in order:
//   1. sample reflection getters
//   2. reflection
//   3. proxy and proxy map
//   4. wire descriptors
//   5. comparison through reflection

#include "support/testtypes.h"

#include "xexception_stdwire.h"

#include <cstdio>
#include <cstring>

namespace soaptest {

namespace {

// Shared body of the cast methods below. Null and marker pointers are handed to xMarkerAs without
// being dereferenced, so they never raise an error here. For a real object, dyndowncast returns
// the address of the requested class as void*, and the static_cast back to T is right only while
// each override returns exactly that subobject. An object of another type raises cipXTypeMismatch
// with the expected name and the object itself.
template <class T>
T* castTo(xobject* obj, xrttiobject* rtti, const char* name) {
    if (xIsNullOrMarker(obj))
        return xMarkerAs<T>(obj);
    void* p = obj->dyndowncast(rtti);
    if (!p)
        cipXTypeMismatch::Throw(name, xany(obj));
    return static_cast<T*>(p);
}

xany objectValue(xobject* o) { return xany(o); }

// ---------------------------------------------------------------------------
// 1. sample reflection getters
// ---------------------------------------------------------------------------

xany getText(xobject* o) { return xany(Sample::cast(o)->Text); }
// The factory states the boolean kind outright; a plain constructor call would leave the kind to
// overload resolution on the type of Flag. The int32 cast in getCount settles the integer case in
// the same way.
xany getFlag(xobject* o) { return xany::fromBool(Sample::cast(o)->Flag); }
xany getCount(xobject* o) { return xany(static_cast<std::int32_t>(Sample::cast(o)->Count)); }
xany getRatio(xobject* o) { return xany(Sample::cast(o)->Ratio); }
// Value is a xany already and is returned as it stands, so its kind can differ from one Sample to
// the next.
xany getValue(xobject* o) { return Sample::cast(o)->Value; }
xany getChild(xobject* o) { return objectValue(xAsObject(Sample::cast(o)->Child.get())); }
xany getNumbers(xobject* o) { return objectValue(xAsObject(Sample::cast(o)->Numbers.get())); }
xany getNames(xobject* o) { return objectValue(xAsObject(Sample::cast(o)->Names.get())); }
xany getAnys(xobject* o) { return objectValue(xAsObject(Sample::cast(o)->Anys.get())); }
xany getItems(xobject* o) { return objectValue(xAsObject(Sample::cast(o)->Items.get())); }
xany getTable(xobject* o) { return objectValue(xAsObject(Sample::cast(o)->Table.get())); }
xany getObjects(xobject* o) { return objectValue(xAsObject(Sample::cast(o)->Objects.get())); }

int seqCount(xobject* o) { return SampleSeq::cast(o)->size(); }
xany seqAt(xobject* o, int i) { return objectValue(xAsObject(SampleSeq::cast(o)->get(i).get())); }
int dictCount(xobject* o) { return SampleDict::cast(o)->count(); }
// Returns 0 and leaves *out untouched when the key is absent. The local handle v holds the Sample
// until *out has been assigned.
unsigned char dictFind(xobject* o, const char* key, xany* out) {
    xrchandle<Sample> v;
    if (!SampleDict::cast(o)->find(key, &v))
        return 0;
    *out = objectValue(xAsObject(v.get()));
    return 1;
}
// Index i must address the same entry here and in dictValueAt, because compareValues reads the key
// from one and the value from the other.
unsigned char dictKeyAt(xobject* o, int i, xstring* out) {
    return SampleDict::cast(o)->getKeyAt(i, out);
}
unsigned char dictValueAt(xobject* o, int i, xany* out) {
    xrchandle<Sample> v;
    if (!SampleDict::cast(o)->getAt(i, &v))
        return 0;
    *out = objectValue(xAsObject(v.get()));
    return 1;
}
xany getRadius(xobject* o) { return xany(Shape::cast(o)->Radius); }
xany getLabel(xobject* o) { return xany(Shape::cast(o)->Label); }
// Precondition: r and c lie within the 2 and 3 that Matrix::getClassRtti declares. The index goes
// straight to Cells.
xany matrixAt(xobject* o, int r, int c) { return xany(Matrix::cast(o)->Cells[r][c]); }
xany rttiGetCode(xobject* o) {
    return xany(static_cast<std::int32_t>(TestXFailure::cast(o)->getCode()));
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. reflection
// ---------------------------------------------------------------------------

xrttiobject* Sample::getClassRtti() {
    static xrttistruct* d = nullptr;
    if (d)
        return d;
    // d is set before its attributes exist because the types refer to each other. "Child" uses d
    // itself, and SampleSeq and SampleDict call back here for their element type. The early return
    // then hands them this descriptor while it is still being filled. Setting d last would make
    // those calls start the construction again, without end.
    d = new xrttistruct();
    static xrttiattr* attrs[] = {
        new xrttiattr("Text", cipGetRtti_string(), 1, getText),
        new xrttiattr("Flag", cipGetRtti_bool(), 1, getFlag),
        new xrttiattr("Count", cipGetRtti_int(), 1, getCount),
        new xrttiattr("Ratio", cipGetRtti_real(), 1, getRatio),
        new xrttiattr("Value", cipGetRtti_any(), 1, getValue),
        new xrttiattr("Child", d, 1, getChild),
        new xrttiattr("Numbers", xintsequence::getClassRtti(), 1, getNumbers),
        new xrttiattr("Names", xstringsequence::getClassRtti(), 1, getNames),
        new xrttiattr("Anys", xanysequence::getClassRtti(), 1, getAnys),
        new xrttiattr("Items", SampleSeq::getClassRtti(), 1, getItems),
        new xrttiattr("Table", xstringdictionary::getClassRtti(), 1, getTable),
        new xrttiattr("Objects", SampleDict::getClassRtti(), 1, getObjects),
        // Known to reflection only: the wire skips it.
        new xrttiattr("LocalOnly", cipGetRtti_int(), 1, getCount),
    };
    // The 13 has to equal the number of entries in attrs, LocalOnly included. The wire side lists
    // 12, so the two counts differ on purpose.
    d->initializeRttiStruct("test::Sample", 1, 0, nullptr, 13, attrs);
    cipRttiAddToMap(d);
    return d;
}

// A type that is not Sample is passed on to xobject::dyndowncast, which has the final say. The
// other plain test classes follow the same two steps.
void* Sample::dyndowncast(const xrttiobject* t) {
    if (xrttiMatches(t, getClassRtti()))
        return this;
    return xobject::dyndowncast(t);
}
Sample* Sample::cast(xobject* o) { return castTo<Sample>(o, getClassRtti(), "test::Sample"); }

xrttiobject* SampleSeq::getClassRtti() {
    static xrttisequence* d = nullptr;
    if (d)
        return d;
    // Works from either starting point. If SampleSeq is asked for first, d is set here,
    // Sample::getClassRtti begins its own attributes, calls back for "Items" and gets this d at
    // once.
    d = new xrttisequence();
    d->initializeRttiSeq("test::SampleSeq", 1, Sample::getClassRtti(), 0, seqCount, seqAt);
    cipRttiAddToMap(d);
    return d;
}
void* SampleSeq::dyndowncast(const xrttiobject* t) {
    if (xrttiMatches(t, getClassRtti()))
        return this;
    return xobject::dyndowncast(t);
}
SampleSeq* SampleSeq::cast(xobject* o) {
    return castTo<SampleSeq>(o, getClassRtti(), "test::SampleSeq");
}

xrttiobject* SampleDict::getClassRtti() {
    static xrttidictionary* d = nullptr;
    if (d)
        return d;
    d = new xrttidictionary();
    // The four functions are count, lookup by key, key by index and value by index. Sample's
    // descriptor is the value type, so d has to be set before this call, as in SampleSeq.
    d->initializeRttiDict("test::SampleDict", 1, Sample::getClassRtti(), 0, dictCount, dictFind,
                          dictKeyAt, dictValueAt);
    cipRttiAddToMap(d);
    return d;
}
void* SampleDict::dyndowncast(const xrttiobject* t) {
    if (xrttiMatches(t, getClassRtti()))
        return this;
    return xobject::dyndowncast(t);
}
SampleDict* SampleDict::cast(xobject* o) {
    return castTo<SampleDict>(o, getClassRtti(), "test::SampleDict");
}

xrttiobject* Shape::getClassRtti() {
    static xrttiunion* d = nullptr;
    if (d)
        return d;
    d = new xrttiunion();
    // Both branches are listed whichever one is active. Discr is not an attribute here; on the
    // wire it is handled by setDiscr and writeShape.
    static xrttiattr* attrs[] = {new xrttiattr("Radius", cipGetRtti_real(), 1, getRadius),
                                 new xrttiattr("Label", cipGetRtti_string(), 1, getLabel)};
    d->initializeRttiUnion("test::Shape", 1, 2, attrs);
    cipRttiAddToMap(d);
    return d;
}
void* Shape::dyndowncast(const xrttiobject* t) {
    if (xrttiMatches(t, getClassRtti()))
        return this;
    return xobject::dyndowncast(t);
}
Shape* Shape::cast(xobject* o) { return castTo<Shape>(o, getClassRtti(), "test::Shape"); }

xrttiobject* Matrix::getClassRtti() {
    static xrttiarray* d = nullptr;
    if (d)
        return d;
    d = new xrttiarray();
    // 2 and 3 bound the indexes passed to matrixAt, and compareValues loops over the same numbers
    // through getRows and getColumns.
    d->initializeRttiArray("test::Matrix", 1, cipGetRtti_real(), 0, 2, 3, matrixAt);
    cipRttiAddToMap(d);
    return d;
}
void* Matrix::dyndowncast(const xrttiobject* t) {
    if (xrttiMatches(t, getClassRtti()))
        return this;
    return xobject::dyndowncast(t);
}
Matrix* Matrix::cast(xobject* o) { return castTo<Matrix>(o, getClassRtti(), "test::Matrix"); }

xrttiobject* Greeter::getClassRtti() {
    static xrttistruct* d = nullptr;
    if (d)
        return d;
    d = new xrttistruct();
    // Greeter has no bases and no attributes. The descriptor still matters for its name, which
    // Greeter_proxy::dyndowncast_i compares, and as the key to the wire descriptor attached in
    // registerAll.
    d->initializeRttiStruct("test::Greeter", 1, 0, nullptr, 0, nullptr);
    cipRttiAddToMap(d);
    return d;
}
void* Greeter::dyndowncast(const xrttiobject* t) {
    if (xrttiMatches(t, getClassRtti()))
        return this;
    return xobject::dyndowncast(t);
}
Greeter* Greeter::softcast(xobject* o) {
    // Null, markers and objects of another type all come back as null, so the caller needs one
    // test only. TestXFailure::softcast differs: it passes markers on through xMarkerAs.
    if (xIsNullOrMarker(o))
        return nullptr;
    return static_cast<Greeter*>(o->dyndowncast(getClassRtti()));
}

xrttiobject* TestXFailure::getClassRtti() {
    static xrttistruct* d = nullptr;
    if (d)
        return d;
    d = new xrttistruct();
    // Naming cipXException as base is what lets compareValues reach Description, since only Code
    // is declared at this level.
    static xrttiobject* bases[] = {cipXException::getClassRtti()};
    static xrttiattr* attrs[] = {new xrttiattr("Code", cipGetRtti_int(), 1, rttiGetCode)};
    d->initializeRttiStruct("test::XFailure", 1, 1, bases, 1, attrs);
    cipRttiAddToMap(d);
    return d;
}
xrttiobject* TestXFailure::giveRtti() { return getClassRtti(); }
void* TestXFailure::dyndowncast(const xrttiobject* t) {
    if (xrttiMatches(t, getClassRtti()))
        return this;
    // The conversion to cipXException* must come before the result turns into void*. The caller
    // casts the void* straight back to that class, which is wrong if the base part sits at another
    // address than this.
    if (xrttiMatches(t, cipXException::getClassRtti()))
        return static_cast<cipXException*>(this);
    return xobject::dyndowncast(t);
}
TestXFailure* TestXFailure::softcast(xobject* o) {
    if (xIsNullOrMarker(o))
        return xMarkerAs<TestXFailure>(o);
    return static_cast<TestXFailure*>(o->dyndowncast(getClassRtti()));
}
TestXFailure* TestXFailure::cast(xobject* o) {
    return castTo<TestXFailure>(o, getClassRtti(), "test::XFailure");
}
TestXFailure* TestXFailure::_s11n_create(cipS11nContext* ctx) { return new TestXFailure(ctx); }

// ---------------------------------------------------------------------------
// 3. proxy and proxy map
// ---------------------------------------------------------------------------

void* Greeter_proxy::dyndowncast_i(xrtti* target) {
    if (!target)
        return nullptr;
    // Types are matched by name text and not by descriptor address, so two descriptors with the
    // same name count as one type. Each branch casts to its own base before returning, because the
    // Greeter part and the cipSoapProxy part of a proxy can have different addresses.
    if (std::strcmp(target->getName(), Greeter::getClassRtti()->getName()) == 0)
        return static_cast<Greeter*>(this);
    if (std::strcmp(target->getName(), cipGetRtti_soapproxy()->getName()) == 0)
        return static_cast<cipSoapProxy*>(this);
    return nullptr;
}

xany Greeter_proxy::call(const char* op, const std::vector<std::pair<std::string, xany>>& params,
                         xrtti* resultRtti) {
    // The view is copied into a std::string because getInstance takes a C string and a view need
    // not end in a null byte.
    cipXMLSoapClient* client = cipXMLSoapClient::getInstance(std::string(Url.view()).c_str());
    xrchandle<xstringsequence> names = xstringsequence::create();
    xrchandle<xanysequence> values = xanysequence::create();
    // names and values are parallel lists and must grow together. The target object goes first
    // under "this": greet("hi") sends the names this, who and the values proxy, "hi". The cast
    // goes through Greeter to state which base leads to xobject.
    names->append(xstring("this"));
    values->append(xany(static_cast<xobject*>(static_cast<Greeter*>(this))));
    for (const auto& p : params) {
        names->append(xstring(p.first));
        values->append(p.second);
    }
    cipXMLSoapCall c;
    // The operation is put behind a fixed prefix, so "greet" becomes "test-Greeter-greet".
    c.initialize(xstring(std::string("test-Greeter-") + op), resultRtti, names, values, false);
    // A null result descriptor marks an operation without a result. It takes the void call and
    // gives an empty xany.
    if (!resultRtti) {
        client->makeVoidCall(c, Context);
        return xany();
    }
    return client->makeCall(c, Context);
}

xstring Greeter_proxy::greet(const char* who) {
    return call("greet", {{"who", xany(who)}}, cipGetRtti_string()).toXString();
}

// Also used as the factory of Greeter's wire descriptor in registerAll, so its signature has to
// stay the one cipS11nRttiProxy takes.
xrcunihandle<xobject> createProxy_Greeter(const char* url, const char* name) {
    return xrcunihandle<xobject>(
        static_cast<xobject*>(static_cast<Greeter*>(new Greeter_proxy(url, name))));
}

xstring TestProxyMap::getObjectName(xrcunihandle<xobject> obj) {
    // Linear search by object identity: an object that is already in the map keeps its name,
    // however often it is asked for.
    for (const auto& [name, o] : mObjects) {
        if (o.get() == obj.get())
            return xstring(name);
    }
    // A new name is the type name, "#" and the address, so two live objects of one type get
    // different names. snprintf cuts the text at 159 characters; the map key and the returned name
    // both come from buf, so they agree even then.
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s#%p", getCipTypeName(obj.get()),
                  static_cast<void*>(obj.get()));
    mObjects[buf] = obj;
    return xstring(buf);
}

// An unknown name gives an empty handle and no exception. Lookup does not add an entry.
xrcunihandle<xobject> TestProxyMap::getObject(xstring name) {
    auto it = mObjects.find(std::string(name.view()));
    return it == mObjects.end() ? xrcunihandle<xobject>() : it->second;
}

// ---------------------------------------------------------------------------
// 4. wire descriptors
// ---------------------------------------------------------------------------

namespace {

// In the exception handlers a void* stands for a cipXException*, never for the concrete class. A
// cast from void* adjusts nothing, so the pointer must be read back as the very type it was stored
// as.
cipXException* exc(void* p) { return static_cast<cipXException*>(p); }

template <class X>
void* createException(cipS11nContext* ctx) {
    // Converts to cipXException* before the type is lost, which is the form exc() expects.
    return static_cast<cipXException*>(X::_s11n_create(ctx));
}
xobject* exceptionObject(void* p) { return p ? static_cast<xobject*>(exc(p)) : nullptr; }

void setDescription(void* p, const xstring& t) { exc(p)->_s11n_setDescription(t); }
void setCode(void* p, xstring& t) {
    int v = 0;
    // The text is parsed into a local first. On failure the throw carries the offending text and
    // the target keeps its old value; the other setters that parse text work the same way.
    if (!cipS11nStringToInt(t.c_str(), &v))
        cipXTypeMismatch::Throw("int", xany(t));
    // Goes through exc() in two steps. A direct cast from void* to TestXFailure* would skip the
    // adjustment from base to derived.
    static_cast<TestXFailure*>(exc(p))->_s11n_setCode(v);
}

void writeFailure(xobject* o, cipS11nWriter* w) {
    TestXFailure* e = TestXFailure::cast(o);
    // The field names must equal those in fAttrs, where registerAll ties each one to its setter. A
    // rename has to be made in both places.
    w->setString("Description", e->getDescription());
    w->setInt("Code", e->getCode());
}

// Standard collections.
template <class S>
void* createSeq(cipS11nContext*) {
    // Collections travel as xobject* inside the void*, and asObject reads them back as that.
    // Sample, Shape and Matrix use their own class pointer instead, so their handlers cannot be
    // mixed with these.
    return static_cast<xobject*>(S::create());
}
template <class S>
void* createSeqCap(cipS11nContext*, int n) {
    return static_cast<xobject*>(S::createCapacity(n));
}
xobject* asObject(void* p) { return static_cast<xobject*>(p); }

void setIntElem(void* s, int i, const xstring& t) {
    int v = 0;
    if (!cipS11nStringToInt(t.c_str(), &v))
        cipXTypeMismatch::Throw("int", xany(t));
    // The cast checks the type at run time, so a setter attached to the wrong kind of sequence
    // raises a type mismatch instead of writing into it.
    xintsequence::cast(asObject(s))->set(i, v);
}
void setBoolElem(void* s, int i, const xstring& t) {
    unsigned char v = 0;
    if (!cipS11nStringToBool(t.c_str(), &v))
        cipXTypeMismatch::Throw("bool", xany(t));
    xboolsequence::cast(asObject(s))->set(i, v);
}
void setRealElem(void* s, int i, const xstring& t) {
    double v = 0;
    if (!cipS11nStringToReal(t.c_str(), &v))
        cipXTypeMismatch::Throw("real", xany(t));
    xrealsequence::cast(asObject(s))->set(i, v);
}
void setStringElem(void* s, int i, const xstring& t) {
    xstringsequence::cast(asObject(s))->set(i, t);
}
// The xany arrives by value and is moved on, which spares a copy.
void setAnyElem(void* s, int i, xany v) { xanysequence::cast(asObject(s))->set(i, std::move(v)); }
void setStringEntry(void* d, const char* k, const xstring& t) {
    xstringdictionary::cast(asObject(d))->set(k, t);
}
void setAnyEntry(void* d, const char* k, xany v) {
    xanydictionary::cast(asObject(d))->set(k, std::move(v));
}

void writeIntSeq(xobject* o, cipS11nWriter* w) {
    xintsequence* s = xintsequence::cast(o);
    for (int i = 0; i < s->size(); ++i)
        w->setInt("", s->get(i));
}
void writeBoolSeq(xobject* o, cipS11nWriter* w) {
    xboolsequence* s = xboolsequence::cast(o);
    for (int i = 0; i < s->size(); ++i)
        w->setBool("", s->get(i));
}
void writeRealSeq(xobject* o, cipS11nWriter* w) {
    xrealsequence* s = xrealsequence::cast(o);
    for (int i = 0; i < s->size(); ++i)
        w->setReal("", s->get(i));
}
void writeStringSeq(xobject* o, cipS11nWriter* w) {
    xstringsequence* s = xstringsequence::cast(o);
    for (int i = 0; i < s->size(); ++i)
        w->setString("", s->get(i));
}
void writeAnySeq(xobject* o, cipS11nWriter* w) {
    xanysequence* s = xanysequence::cast(o);
    for (int i = 0; i < s->size(); ++i)
        w->setAny("", s->get(i));
}
void writeStringDict(xobject* o, cipS11nWriter* w) {
    xstringdictionary* d = xstringdictionary::cast(o);
    for (int i = 0; i < d->count(); ++i) {
        xstring k, v;
        // Key and value are both fetched before beginEntry. An index that cannot be read is
        // skipped whole and leaves no entry open.
        if (!d->getKeyAt(i, &k) || !d->getAt(i, &v))
            continue;
        w->beginEntry();
        // "key" and "value" are the names given to the entry descriptor in registerAll.
        w->setString("key", k);
        w->setString("value", v);
        w->endEntry();
    }
}
void writeAnyDict(xobject* o, cipS11nWriter* w) {
    xanydictionary* d = xanydictionary::cast(o);
    for (int i = 0; i < d->count(); ++i) {
        xstring k;
        xany v;
        if (!d->getKeyAt(i, &k) || !d->getAt(i, &v))
            continue;
        w->beginEntry();
        w->setString("key", k);
        // setAny is used because the values of one dictionary can differ in kind.
        w->setAny("value", v);
        w->endEntry();
    }
}

// Sample and its collections.
Sample* sample(void* p) { return static_cast<Sample*>(p); }
// The void* holds a Sample*, which is what sample(p) casts it back to.
void* createSample(cipS11nContext*) { return new Sample(); }
// Null stays null. Otherwise the pointer is made a Sample* again first, so that the step to
// xobject* can adjust the address.
xobject* sampleObject(void* p) { return p ? static_cast<xobject*>(sample(p)) : nullptr; }
void setText(void* p, const xstring& t) { sample(p)->Text = t; }
void setFlag(void* p, const xstring& t) {
    unsigned char v = 0;
    if (!cipS11nStringToBool(t.c_str(), &v))
        cipXTypeMismatch::Throw("bool", xany(t));
    sample(p)->Flag = v;
}
void setCount(void* p, xstring& t) {
    int v = 0;
    if (!cipS11nStringToInt(t.c_str(), &v))
        cipXTypeMismatch::Throw("int", xany(t));
    sample(p)->Count = v;
}
void setRatio(void* p, const xstring& t) {
    double v = 0;
    if (!cipS11nStringToReal(t.c_str(), &v))
        cipXTypeMismatch::Throw("real", xany(t));
    sample(p)->Ratio = v;
}
void setValueField(void* p, xany v) { sample(p)->Value = std::move(v); }
// Sample::cast refuses an object of another class before the field changes. The setters for the
// collection fields check their own types in the same way.
void setChild(void* p, xobject* v) { sample(p)->Child = Sample::cast(v); }
void setNumbers(void* p, xobject* v) { sample(p)->Numbers = xintsequence::cast(v); }
void setNames(void* p, xobject* v) { sample(p)->Names = xstringsequence::cast(v); }
void setAnys(void* p, xobject* v) { sample(p)->Anys = xanysequence::cast(v); }
void setItems(void* p, xobject* v) { sample(p)->Items = SampleSeq::cast(v); }
void setTable(void* p, xobject* v) { sample(p)->Table = xstringdictionary::cast(v); }
void setObjects(void* p, xobject* v) { sample(p)->Objects = SampleDict::cast(v); }

void writeSample(xobject* o, cipS11nWriter* w) {
    Sample* s = Sample::cast(o);
    w->setString("Text", s->Text);
    w->setBool("Flag", s->Flag);
    w->setInt("Count", s->Count);
    w->setReal("Ratio", s->Ratio);
    w->setAny("Value", s->Value);
    w->setObject("Child", xAsObject(s->Child.get()));
    // The element count is passed along with the object. An unset handle must not be dereferenced
    // for size(), so it counts as 0; a sequence of three numbers passes 3.
    w->setSequence("Numbers", xAsObject(s->Numbers.get()), s->Numbers ? s->Numbers->size() : 0);
    w->setSequence("Names", xAsObject(s->Names.get()), s->Names ? s->Names->size() : 0);
    w->setSequence("Anys", xAsObject(s->Anys.get()), s->Anys ? s->Anys->size() : 0);
    w->setSequence("Items", xAsObject(s->Items.get()), s->Items ? s->Items->size() : 0);
    w->setDictionary("Table", xAsObject(s->Table.get()), s->Table ? s->Table->count() : 0);
    // For dictionaries the number passed is the count of entries, not of keys and values taken
    // separately.
    w->setDictionary("Objects", xAsObject(s->Objects.get()), s->Objects ? s->Objects->count() : 0);
    // A field the reader's descriptor does not list: skipped when read.
    w->setInt("Unlisted", 5);
}

void* createSampleSeq(cipS11nContext*) { return static_cast<xobject*>(SampleSeq::create()); }
void* createSampleSeqCap(cipS11nContext*, int n) { return static_cast<xobject*>(new SampleSeq(n)); }
void setSampleElem(void* s, int i, xobject* v) {
    // The cast result is wrapped in a handle because set takes xrchandle<Sample>, not a raw
    // pointer.
    SampleSeq::cast(asObject(s))->set(i, xrchandle<Sample>(Sample::cast(v)));
}
void writeSampleSeq(xobject* o, cipS11nWriter* w) {
    SampleSeq* s = SampleSeq::cast(o);
    for (int i = 0; i < s->size(); ++i)
        w->setObject("", xAsObject(s->get(i).get()));
}
void* createSampleDict(cipS11nContext*) { return static_cast<xobject*>(SampleDict::create()); }
void setSampleEntry(void* d, const char* k, xobject* v) {
    SampleDict::cast(asObject(d))->set(k, xrchandle<Sample>(Sample::cast(v)));
}
void writeSampleDict(xobject* o, cipS11nWriter* w) {
    SampleDict* d = SampleDict::cast(o);
    for (int i = 0; i < d->count(); ++i) {
        xstring k;
        xrchandle<Sample> v;
        // Same rule as in writeStringDict: an entry is opened only once both halves are in hand.
        if (!d->getKeyAt(i, &k) || !d->getAt(i, &v))
            continue;
        w->beginEntry();
        w->setString("key", k);
        w->setObject("value", xAsObject(v.get()));
        w->endEntry();
    }
}

// Shape and Matrix.
void* createShape(cipS11nContext*) { return new Shape(); }
// The void* holds a Shape*, so it is restored to that type before it becomes an xobject*.
xobject* shapeObject(void* p) { return static_cast<xobject*>(static_cast<Shape*>(p)); }
// Stores the branch number as given. writeShape gives it meaning: 1 selects Radius, 2 selects
// Label.
void setDiscr(void* p, int d) { static_cast<Shape*>(p)->Discr = d; }
void setRadius(void* p, const xstring& t) {
    double v = 0;
    if (!cipS11nStringToReal(t.c_str(), &v))
        cipXTypeMismatch::Throw("real", xany(t));
    static_cast<Shape*>(p)->Radius = v;
}
void setLabel(void* p, const xstring& t) { static_cast<Shape*>(p)->Label = t; }
void writeShape(xobject* o, cipS11nWriter* w) {
    Shape* s = Shape::cast(o);
    // The branch number goes out first and then only the member it selects. With Discr 2 the
    // output is discr and Label, without Radius; a number other than 1 or 2 writes discr alone.
    w->setInt("discr", s->Discr);
    if (s->Discr == 1)
        w->setReal("Radius", s->Radius);
    if (s->Discr == 2)
        w->setString("Label", s->Label);
}
void* createMatrix(cipS11nContext*) { return new Matrix(); }
xobject* matrixObject(void* p) { return static_cast<xobject*>(static_cast<Matrix*>(p)); }
void setCell(void* p, int r, int c, const xstring& t) {
    double v = 0;
    if (!cipS11nStringToReal(t.c_str(), &v))
        cipXTypeMismatch::Throw("real", xany(t));
    // The cell is assigned only after the text has been parsed, so bad text leaves the matrix as
    // it was.
    static_cast<Matrix*>(p)->Cells[r][c] = v;
}
void writeMatrix(xobject* o, cipS11nWriter* w) {
    Matrix* m = Matrix::cast(o);
    // Cells go out row by row, without their indexes. With 3 columns, the value at position 4,
    // counted from 0, is row 1, column 1, so the loop order must not be swapped.
    for (auto& row : m->Cells)
        for (double v : row)
            w->setReal("", v);
}

// Links a wire descriptor in both directions: from the reflected type through its user data, and
// from URI and local name through the type registry. An object being written has the first at
// hand, a type name the second. The descriptor comes back as D*, so the caller can chain
// setContentS11nHandler.
template <class D>
D* attach(D* desc, const char* uri, xrtti* rtti) {
    cipRttiAddUserData(rtti, CIPS11N_USERDATA_KEY, desc);
    cipS11nRttiRegisterType(uri, desc->getWireLocalName().c_str(), desc);
    return desc;
}

// Precondition: rtti describes a struct, since the static_cast checks nothing. Shape is described
// by a xrttiunion and is therefore looked up through shpRec in registerAll.
xrttiattr* attrOf(xrttiobject* rtti, const char* name) {
    return static_cast<xrttistruct*>(rtti)->findAttribute(name);
}

void registerAll() {
    // Both prefixes are registered ahead of the descriptors whose names use them, such as
    // "t:Sample".
    cipS11nRttiRegisterUri("cip", kCipUri);
    cipS11nRttiRegisterUri("t", kTestUri);

    // The standard exceptions, as the RPC layer registers them.
    registerS11n_xexception();

    xrttiobject* fr = TestXFailure::getClassRtti();
    // Each attribute is looked up on the class that declares it: Description on cipXException,
    // Code on TestXFailure. The array is static, so it stays valid for a list that keeps the
    // pointer.
    static cipS11nRttiAttribute* fAttrs[] = {
        new cipS11nRttiAttribute(attrOf(cipXException::getClassRtti(), "Description"),
                                 "Description", setDescription),
        new cipS11nRttiAttribute(attrOf(fr, "Code"), "Code", setCode)};
    // createException and exceptionObject belong together: both treat the void* as a
    // cipXException*.
    attach(new cipS11nRttiException(fr, "t:XFailure", new cipS11nRttiAttributeList(2, fAttrs),
                                    createException<TestXFailure>, exceptionObject, false),
           kTestUri, fr)
        ->setContentS11nHandler(writeFailure);

    // Standard collections.
    attach(new cipS11nRttiSequence(xintsequence::getClassRtti(), "cip:com.zerith.cipjava.intseq_i",
                                   createSeq<xintsequence>, asObject, createSeqCap<xintsequence>,
                                   setIntElem),
           kCipUri, xintsequence::getClassRtti())
        ->setContentS11nHandler(writeIntSeq);
    // The creator, element setter and writer of a registration must all be of one sequence type.
    // setBoolElem and writeBoolSeq cast to xboolsequence, so with another sequence type the cast
    // would raise at run time.
    attach(new cipS11nRttiSequence(xboolsequence::getClassRtti(),
                                   "cip:com.zerith.cipjava.booleanseq_i", createSeq<xboolsequence>,
                                   asObject, createSeqCap<xboolsequence>, setBoolElem),
           kCipUri, xboolsequence::getClassRtti())
        ->setContentS11nHandler(writeBoolSeq);
    attach(new cipS11nRttiSequence(xrealsequence::getClassRtti(),
                                   "cip:com.zerith.cipjava.realseq_i", createSeq<xrealsequence>,
                                   asObject, createSeqCap<xrealsequence>, setRealElem),
           kCipUri, xrealsequence::getClassRtti())
        ->setContentS11nHandler(writeRealSeq);
    attach(new cipS11nRttiSequence(xstringsequence::getClassRtti(),
                                   "cip:com.zerith.cipjava.stringseq_i", createSeq<xstringsequence>,
                                   asObject, createSeqCap<xstringsequence>, setStringElem),
           kCipUri, xstringsequence::getClassRtti())
        ->setContentS11nHandler(writeStringSeq);
    attach(new cipS11nRttiSequence(xanysequence::getClassRtti(), "cip:com.zerith.cipjava.anyseq_i",
                                   createSeq<xanysequence>, asObject, createSeqCap<xanysequence>,
                                   setAnyElem),
           kCipUri, xanysequence::getClassRtti())
        ->setContentS11nHandler(writeAnySeq);
    // Describes one pair of the dictionary: the value type, the wire name of the entry and the
    // names of its two parts.
    auto* sdEntry = new cipS11nRttiDictEntry(
        cipGetRtti_string(), "cip:com.zerith.Implementation.cipjava.stringdictEntry_i", "key",
        "value");
    cipS11nRttiRegisterType(kCipUri, sdEntry->getWireLocalName().c_str(), sdEntry);
    // createSeq and createSeqCap are used for dictionaries too, as they need no more than create
    // and createCapacity on the class.
    attach(new cipS11nRttiDictionary(xstringdictionary::getClassRtti(),
                                     "cip:com.zerith.cipjava.stringdict_i", sdEntry,
                                     createSeq<xstringdictionary>, asObject,
                                     createSeqCap<xstringdictionary>, setStringEntry),
           kCipUri, xstringdictionary::getClassRtti())
        ->setContentS11nHandler(writeStringDict);
    auto* adEntry = new cipS11nRttiDictEntry(
        cipGetRtti_any(), "cip:com.zerith.Implementation.cipjava.anydictEntry_i", "key", "value");
    attach(new cipS11nRttiDictionary(
               xanydictionary::getClassRtti(), "cip:com.zerith.cipjava.anydict_i", adEntry,
               createSeq<xanydictionary>, asObject, createSeqCap<xanydictionary>, setAnyEntry),
           kCipUri, xanydictionary::getClassRtti())
        ->setContentS11nHandler(writeAnyDict);

    // Sample.
    xrttiobject* smp = Sample::getClassRtti();
    // Ties each reflected attribute to a wire name and a setter. The setter's signature shows how
    // the value arrives: as text for setCount, as a xany for setValueField, as an object for
    // setChild. LocalOnly has no row, which keeps it off the wire.
    static cipS11nRttiAttribute* sAttrs[] = {
        new cipS11nRttiAttribute(attrOf(smp, "Text"), "Text", setText),
        new cipS11nRttiAttribute(attrOf(smp, "Flag"), "Flag", setFlag),
        new cipS11nRttiAttribute(attrOf(smp, "Count"), "Count", setCount),
        new cipS11nRttiAttribute(attrOf(smp, "Ratio"), "Ratio", setRatio),
        new cipS11nRttiAttribute(attrOf(smp, "Value"), "Value", setValueField),
        new cipS11nRttiAttribute(attrOf(smp, "Child"), "Child", setChild),
        new cipS11nRttiAttribute(attrOf(smp, "Numbers"), "Numbers", setNumbers),
        new cipS11nRttiAttribute(attrOf(smp, "Names"), "Names", setNames),
        new cipS11nRttiAttribute(attrOf(smp, "Anys"), "Anys", setAnys),
        new cipS11nRttiAttribute(attrOf(smp, "Items"), "Items", setItems),
        new cipS11nRttiAttribute(attrOf(smp, "Table"), "Table", setTable),
        new cipS11nRttiAttribute(attrOf(smp, "Objects"), "Objects", setObjects),
    };
    // The 12 must match the rows of sAttrs. createSample and sampleObject agree on a Sample*
    // behind the void*.
    attach(new cipS11nRttiInterface(smp, "t:Sample", new cipS11nRttiAttributeList(12, sAttrs),
                                    createSample, sampleObject, false),
           kTestUri, smp)
        ->setContentS11nHandler(writeSample);
    attach(new cipS11nRttiSequence(SampleSeq::getClassRtti(), "t:SampleSeq", createSampleSeq,
                                   asObject, createSampleSeqCap, setSampleElem),
           kTestUri, SampleSeq::getClassRtti())
        ->setContentS11nHandler(writeSampleSeq);
    // The entry's value type is Sample's own descriptor, so the values are objects and
    // setSampleEntry receives an xobject* instead of text.
    auto* smpEntry = new cipS11nRttiDictEntry(smp, "t:SampleDictEntry", "key", "value");
    attach(new cipS11nRttiDictionary(SampleDict::getClassRtti(), "t:SampleDict", smpEntry,
                                     createSampleDict, asObject, nullptr, setSampleEntry),
           kTestUri, SampleDict::getClassRtti())
        ->setContentS11nHandler(writeSampleDict);

    xrttiobject* shp = Shape::getClassRtti();
    auto* shpRec = static_cast<xrttiunion*>(shp);
    static cipS11nRttiAttribute* shAttrs[] = {
        new cipS11nRttiAttribute(shpRec->findAttribute("Radius"), "Radius", setRadius),
        new cipS11nRttiAttribute(shpRec->findAttribute("Label"), "Label", setLabel)};
    // Unlike the struct descriptors, a union descriptor also takes setDiscr, because the branch
    // number is not in shAttrs.
    attach(new cipS11nRttiUnion(shp, "t:Shape", new cipS11nRttiAttributeList(2, shAttrs),
                                createShape, shapeObject, false, setDiscr),
           kTestUri, shp)
        ->setContentS11nHandler(writeShape);
    attach(new cipS11nRttiArray(Matrix::getClassRtti(), "t:Matrix", createMatrix, matrixObject,
                                setCell),
           kTestUri, Matrix::getClassRtti())
        ->setContentS11nHandler(writeMatrix);

    // A remote type gets no field setters and no content handler. Its descriptor holds
    // createProxy_Greeter, which makes a proxy from a URL and an object name.
    attach(new cipS11nRttiProxy(Greeter::getClassRtti(), "t:Greeter", createProxy_Greeter, nullptr),
           kTestUri, Greeter::getClassRtti());
}

}  // namespace

void registerTestTypes() {
    // The initializer of a function-local static runs once, even with several threads calling, so
    // each test may call this freely. The comma expression serves to turn the void call into a
    // value.
    static const bool done = (registerAll(), true);
    (void)done;
}

// ---------------------------------------------------------------------------
// 5. comparison through reflection
// ---------------------------------------------------------------------------

std::string compareValues(const xany& a, const xany& b, const std::string& path) {
    // The result is empty when both sides are equal, otherwise it names the first difference
    // found. For Samples under the path "s" whose third numbers differ, it is "s.Numbers[2]:
    // values differ". Comparing kinds first also means that toObject below is reached only when
    // both sides hold objects.
    if (a.getKind() != b.getKind()) {
        return path + ": kind " + std::to_string(a.getKind()) + " vs " +
               std::to_string(b.getKind());
    }
    if (a.getKind() != xany::Object)
        return a == b ? "" : path + ": values differ";
    // Objects are compared by content, not by address. Visited pairs are not remembered, so the
    // object graph must be free of cycles: a Sample that led back to itself through Child would
    // recurse without end.
    xobject* oa = a.toObject();
    xobject* ob = b.toObject();
    xrttiobject* ra = oa->giveRtti();
    xrttiobject* rb = ob->giveRtti();
    // Equal names are what permits ra's descriptor to read ob as well. All code below depends on
    // this check.
    if (std::strcmp(ra->getName(), rb->getName()) != 0) {
        return path + ": type " + ra->getName() + " vs " + rb->getName();
    }
    if (xrttisequence* s = xrttisequence::cast(ra)) {
        const int n = s->count(oa);
        // Checked before the loop so that reading ob at index i stays within its elements.
        if (n != s->count(ob))
            return path + ": element counts differ";
        for (int i = 0; i < n; ++i) {
            std::string d =
                compareValues(s->at(oa, i), s->at(ob, i), path + "[" + std::to_string(i) + "]");
            if (!d.empty())
                return d;
        }
        return "";
    }
    if (xrttidictionary* d = xrttidictionary::cast(ra)) {
        const int n = d->count(oa);
        if (n != d->count(ob))
            return path + ": entry counts differ";
        for (int i = 0; i < n; ++i) {
            xstring ka, kb;
            xany va, vb;
            d->keyAt(oa, i, &ka);
            d->keyAt(ob, i, &kb);
            // Entries are paired by position. Two dictionaries that list the same keys in another
            // order are reported as different.
            if (!(ka == kb))
                return path + ": keys differ at " + std::to_string(i);
            d->valueAt(oa, i, &va);
            d->valueAt(ob, i, &vb);
            std::string diff = compareValues(va, vb, path + "[" + std::string(ka.view()) + "]");
            if (!diff.empty())
                return diff;
        }
        return "";
    }
    // Rows and columns are taken from ra alone, since both objects have the same type name. The
    // message gives the path of the array, not the cell.
    if (xrttiarray* arr = xrttiarray::cast(ra)) {
        for (int r = 0; r < arr->getRows(); ++r)
            for (int c = 0; c < arr->getColumns(); ++c)
                if (!(arr->at(oa, r, c) == arr->at(ob, r, c)))
                    return path + ": cells differ";
        return "";
    }
    // Takes the descriptor as a parameter so that the same code serves the class and each of its
    // bases. The getters are given the complete objects oa and ob whichever level is being
    // compared.
    auto compareRecord = [&](xrttiobject* rtti) -> std::string {
        // Structs and unions are separate descriptor classes, so each is tried and then brought to
        // the common xrttirecord. If neither fits, rec is null and this level adds no difference.
        xrttirecord* rec = xrttistruct::cast(rtti)
                               ? static_cast<xrttirecord*>(xrttistruct::cast(rtti))
                               : static_cast<xrttirecord*>(xrttiunion::cast(rtti));
        if (!rec)
            return "";
        for (int i = 0; i < rec->getAttributeCount(); ++i) {
            xrttiattr* at = rec->getAttribute(i);
            // The path grows by the attribute name before the recursion, so a nested difference
            // reads like "s.Child.Count".
            std::string d =
                compareValues(at->getValue(oa), at->getValue(ob), path + "." + at->getName());
            if (!d.empty())
                return d;
        }
        return "";
    };
    // The class itself, then its bases (exceptions carry Description there).
    std::vector<xrttiobject*> todo{ra};
    while (!todo.empty()) {
        xrttiobject* r = todo.back();
        todo.pop_back();
        std::string d = compareRecord(r);
        if (!d.empty())
            return d;
        // For a TestXFailure the first pass compares Code and then queues cipXException, whose
        // Description is compared on the next pass. A class without bases ends after one pass.
        for (int i = 0; i < r->getBaseCount(); ++i)
            todo.push_back(r->getBase(i));
    }
    return "";
}

}  // namespace soaptest
