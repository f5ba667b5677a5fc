// Fuzz entry comparing the SOAP reader's two ways of reading: straight into
// objects (the direct read, for the shapes it takes) and through the parsed
// document. One input is one text from a peer, read as a call and as a
// response both ways; both must refuse it with the same description, or
// both accept it with objects the writer writes to the same text.

#include "fuzz_entry.h"

#include "support/testtypes.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace soaptest;

namespace {

constexpr const char* kEntry = "soapdirect_fuzz";

// The proxy map of one input: an object the writer meets that has no name
// yet is named by its type and a count from the input's start, not by its
// address (as the tests' map names it). An address in a written text is a
// value the comparisons hand to libFuzzer, and it moves with everything
// the heap held before, so the runs of one tree would part on it.
class InputProxyMap : public TestProxyMap {
public:
    xstring getObjectName(xrcunihandle<xobject> obj) override {
        for (const auto& [name, known] : mNamed) {
            if (known == obj.get())
                return xstring(name);
        }
        std::string name = std::string(getCipTypeName(obj.get())) + "#in" + std::to_string(++mMade);
        put(name, obj.get());
        return xstring(name);
    }
    void put(const std::string& name, xobject* obj) {
        putObject(name, obj);
        mNamed.emplace_back(name, obj);
    }
    void reset() {
        clear();
        mNamed.clear();
        mMade = 0;
    }

private:
    std::vector<std::pair<std::string, xobject*>> mNamed;
    int mMade = 0;
};

struct Fixture {
    Fixture() {
        registerTestTypes();
        direct = cipXMLSoapSerializer::getInstance();
        document = cipXMLSoapSerializer::getInstance();
        cipXMLSoapConfig off = document->getConfig();
        off.setDirectRead(false);
        document->setConfig(off);
        direct->setProxyMap(&map);
        document->setProxyMap(&map);
    }
    void reset() {
        map.reset();
        map.put("Greeter#1",
                static_cast<xobject*>(static_cast<Greeter*>(new GreeterImpl("Hello"))));
    }
    cipXMLSoapSerializer* direct = nullptr;
    cipXMLSoapSerializer* document = nullptr;
    InputProxyMap map;
};

Fixture& fixture() {
    static Fixture* f = new Fixture();  // lives for the process, as the types do
    return *f;
}

// What one way made of the text: the written text of what it read, or the
// description of its refusal (of the read, or of writing what it read).
template <class Body>
std::string outcome(Body&& body) {
    try {
        return "text:" + body();
    } catch (cipXSerialization* raw) {
        xcaught<cipXSerialization> e(raw);
        return "refused:" + std::string(e->getDescription().view());
    }
}

// One input read both ways, as a call and as a response of each return type.
void compareWays(Fixture& f, std::string_view text) {
    auto call = [&](cipXMLSoapSerializer* ser) {
        return outcome([&] {
            cipXMLSoapCall c;
            ser->readSoapCall(text, c);
            return ser->writeSoapCall(c);
        });
    };
    FUZZ_CHECK(kEntry, call(f.direct) == call(f.document));

    auto response = [&](cipXMLSoapSerializer* ser, xrtti* returnType) {
        return outcome([&] {
            cipXMLSoapResponse r;
            r.setReturnType(returnType);
            ser->readSoapResponse(text, r);
            return ser->writeSoapResponse(r);
        });
    };
    for (xrtti* type : {static_cast<xrtti*>(nullptr), static_cast<xrtti*>(Sample::getClassRtti()),
                        static_cast<xrtti*>(cipGetRtti_int())}) {
        FUZZ_CHECK(kEntry, response(f.direct, type) == response(f.document, type));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = fixture();
    f.reset();
    compareWays(f, std::string_view(reinterpret_cast<const char*>(data), size));
    // What the input left in the map (objects a read registered) is freed
    // with it: kept to the next input, it would count as this one's leak
    // and make libFuzzer run it again with leak detection, one execution
    // more than a run whose heap happened to differ.
    f.map.reset();
    return 0;
}

// The writer's texts of records, sequences and basic values (what the direct
// read takes), and some of what it leaves to the document.
std::vector<std::string> fuzzSeeds() {
    Fixture& f = fixture();
    f.reset();
    xrchandle<Sample> sample(new Sample());
    sample->Text = xstring("a < b & \"c\"\n\tend");
    sample->Flag = 1;
    sample->Count = -7;
    sample->Ratio = 0.1;
    sample->Value = xany(xstring("v"));
    sample->Child = new Sample();
    sample->Child->Ratio = 2.5;
    sample->Numbers = xintsequence::create();
    sample->Numbers->append(1);
    sample->Numbers->append(XINT_NULL);
    sample->Names = xstringsequence::create();
    sample->Names->append(xstring("x"));
    sample->Names->append(xstring());
    sample->Anys = xanysequence::create();
    sample->Anys->append(xany(3));
    sample->Anys->append(xany(true));
    sample->Items = SampleSeq::create();
    sample->Items->append(xrchandle<Sample>(new Sample()));
    sample->Items->append(xrchandle<Sample>());

    cipXMLSoapCall call;
    call.setName(xstring("op"));
    call.addParam(xstring("sample"), xany(static_cast<xobject*>(sample.get())));
    call.addParam(xstring("text"), xany(xstring("plain")));
    call.addParam(xstring("real"), xany(-0.0));
    call.addParam(xstring("none"), xany::null());

    cipXMLSoapCall other;
    other.setName(xstring("op2"));
    other.addParam(xstring("this"), xany(f.map.getObject(xstring("Greeter#1")).get()));
    other.addParam(xstring("unset"), xany());
    other.addParam(xstring("int2"), xany::fromInt2(4));

    cipXMLSoapResponse response;
    response.setKind(cipXMLSoapResponseValue);
    response.setName(xstring("opResponse"));
    response.setObject(xany(static_cast<xobject*>(sample.get())));

    cipXMLSoapResponse none;
    none.setKind(cipXMLSoapResponseVoid);
    none.setName(xstring("opResponse"));

    std::vector<std::string> seeds = {f.direct->writeSoapCall(call), f.direct->writeSoapCall(other),
                                      f.direct->writeSoapResponse(response),
                                      f.direct->writeSoapResponse(none)};
    // The first call under other declarations: ones the direct read takes,
    // and another version and encoding it leaves to the document.
    const std::string_view own = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    for (const char* decl : {"", "<?xml version='1.0'?>",
                             "<?xml version = \"1.0\"\tencoding='utf-8' standalone=\"yes\" ?>",
                             "<?xml version=\"1.1\" encoding=\"ISO-8859-1\"?>"}) {
        seeds.push_back(seeds[0]);
        seeds.back().replace(0, own.size(), decl);
    }
    // Each seed read once before the run: the readers keep the parser's
    // pages and their buffers for the next text, so that the first reads
    // would hold more memory after them than before and libFuzzer would run
    // them again looking for a leak (executions a run without leak
    // detection does not make).
    for (const std::string& seed : seeds) {
        f.reset();
        compareWays(f, seed);
        f.map.reset();
    }
    return seeds;
}
