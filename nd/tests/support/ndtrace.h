#pragma once
// Test seams of the neutral-data wire bindings, shared by every module's
// tests:
//   RecordingWriter  a serializer that records each call as one line
//                    "<operation> <name> <value or count>" (the empty item
//                    name shows as "-"), so a content writer's trace can be
//                    compared with one transcribed by hand.
//   Feeder           drives a descriptor's callbacks as the SOAP reader
//                    would: create (or createCapacity), then field,
//                    discriminator, element, entry and cell setters by name
//                    or position; a field name the descriptor does not list
//                    is not set.
//   raisedBy         what an operation raised: the exception's type name
//                    and, for a type mismatch, the type name it carries and
//                    the offending text.
//   dumpValue        an object read entirely through reflection, as one text,
//                    so two objects compare field by field.
//   HoleyDict        a dictionary whose slots may lack a key or a value, as
//                    the dictionary writers and the counts of dictionary
//                    fields must expect.

#include <nd/ndwire.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ndtest {

class RecordingWriter : public cipS11nWriter {
public:
    std::vector<std::string> lines;

    void setAny(const xstring& name, const xany& value) override;
    void setBool(const xstring& name, unsigned char value) override;
    void setInt(const xstring& name, int value) override;
    void setReal(const xstring& name, double value) override;
    void setString(const xstring& name, const xstring& value) override;
    void setObject(const xstring& name, xobject* value) override;
    void setUnion(const xstring& name, xobject* value) override;
    void setArray(const xstring& name, xobject* value) override;
    void setSequence(const xstring& name, xobject* seq, int count) override;
    void setDictionary(const xstring& name, xobject* dict, int count) override;
    void beginEntry() override;
    void endEntry() override;

private:
    void add(const char* op, const xstring& name, const std::string& value);
};

// Runs obj's content writer (through the descriptor attached to its class)
// and answers the recorded lines.
std::vector<std::string> traceOf(xobject* obj);

// The class name a trace shows for an object ("null" for none).
std::string classOf(xobject* obj);

// The field names of a struct or union descriptor, in its order.
std::vector<std::string> descriptorFields(const cipS11nRtti* desc);

class Feeder {
public:
    // Creates the object: createCapacity(capacity) when capacity >= 0 and
    // the descriptor has it, else create.
    explicit Feeder(const cipS11nRtti* desc, int capacity = -1);

    // Each answers *this; a field the descriptor does not list is skipped.
    Feeder& field(const char* name, const char* text);
    Feeder& field(const char* name, xobject* value);
    Feeder& discr(int value);
    Feeder& element(int index, const char* text);
    Feeder& element(int index, xobject* value);
    Feeder& entry(const char* key, const char* text);
    Feeder& entry(const char* key, xobject* value);
    Feeder& cell(int row, int column, const char* text);

    // The object made (one reference held by the feeder).
    xobject* object() const { return mObj.get(); }
    // Whether the descriptor lists a field of that name.
    bool lists(const char* name) const;

private:
    const cipS11nRtti* mDesc;
    void* mRaw = nullptr;
    xrcunihandle<xobject> mObj;
};

struct Raised {
    std::string type = "none";   // reflection name of the exception's class
    std::string description;     // cipXException: its description
    std::string typeName;        // cipXTypeMismatch: the type it names
    std::string text;            // cipXTypeMismatch: the offending text
    int index = 0;               // index exceptions
    int dimension = -1;          // cipXInvalidArrayIndex
    xobject* carried = nullptr;  // sequence and dictionary index exceptions: the collection
};
Raised raisedBy(const std::function<void()>& op);

// A value text as writeObject makes it, around one <value> element: the
// namespaces bound, "m" for the neutral-data one.
std::string valueText(const std::string& valueElement);

// "null", a basic value's text, or the class name followed by its content in
// braces: attributes (bases first) as name=value, sequence items, dictionary
// entries as key:value, array cells.
std::string dumpValue(const xany& value);

// A dictionary of class D (values V) whose slots are given one by one: a
// slot without a key (null) or without a value is read back as missing.
template <class D, class V>
class HoleyDict : public D {
public:
    struct Slot {
        const char* key;
        V value;
        bool hasValue;
    };
    std::vector<Slot> slots;

    explicit HoleyDict(std::vector<Slot> s) : slots(std::move(s)) {}
    int size() override { return static_cast<int>(slots.size()); }
    bool find(const char*, V*) override { return false; }
    void set(const char*, V) override {}
    bool getKeyAt(int i, xstring* out) override {
        if (!slots[static_cast<std::size_t>(i)].key)
            return false;
        *out = xstring(slots[static_cast<std::size_t>(i)].key);
        return true;
    }
    bool getAt(int i, V* out) override {
        if (!slots[static_cast<std::size_t>(i)].hasValue)
            return false;
        *out = slots[static_cast<std::size_t>(i)].value;
        return true;
    }
    void setAt(int, V) override {}
    bool remove(const char*) override { return false; }
    bool removeAt(int) override { return false; }
    void removeAll() override {}
};

}  // namespace ndtest
