// Fuzz entry for the SOAP reader: one input is one text from a peer, read as
// a call, as a response and as a value text. Crashes and sanitizer reports
// are the main finding; beyond them a refusal must be cipXSerialization, and
// whatever the reader accepts the writer must write, in a text that reads
// back and writes again to the same text.

#include "fuzz_entry.h"

#include "support/testtypes.h"

#include <string_view>

using namespace soaptest;

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// The other side's objects: a name this side has not published stands for an
// object the peer published, so a reference read back from a proxy resolves.
class PeerProxyMap : public TestProxyMap {
public:
    xrcunihandle<xobject> getObject(xstring name) override {
        xrcunihandle<xobject> known = TestProxyMap::getObject(name);
        if (known)
            return known;
        xobject* peer = static_cast<Greeter*>(new GreeterImpl("Hi"));
        putObject(std::string(name.view()), peer);
        return TestProxyMap::getObject(name);
    }
};

struct Fixture {
    Fixture() {
        registerTestTypes();
        ser = cipXMLSoapSerializer::getInstance();
        ser->setProxyMap(&map);
    }
    void reset() {
        map.clear();
        map.putObject("Greeter#1",
                      static_cast<xobject*>(static_cast<Greeter*>(new GreeterImpl("Hello"))));
    }
    cipXMLSoapSerializer* ser = nullptr;
    PeerProxyMap map;
};

Fixture& fixture() {
    static Fixture* f = new Fixture();  // lives for the process, as the types do
    return *f;
}

// Runs read; false when it refused the text with cipXSerialization (anything
// else thrown is a finding).
template <class Read>
bool accepted(Read&& read) {
    try {
        read();
        return true;
    } catch (cipXSerialization* raw) {
        xcaught<cipXSerialization> e(raw);
        return false;
    }
}

// The writer writes what the reader read, and the text it writes comes back
// after two rounds: a reference flips owner on each (what one side sends as
// its own, the other sends back as the receiver's).
template <class Read, class Write>
void checkStable(Read&& read, Write&& write) {
    std::string first;
    check(accepted([&] { first = write(); }));
    std::string again = first;
    for (int round = 0; round < 2; ++round) {
        check(accepted([&] {
            read(again);
            again = write();
        }));
    }
    check(again == first);
}

// One input read three ways; what it read is gone on return.
void readAllWays(Fixture& f, std::string_view text) {
    cipXMLSoapCall call;
    auto readCall = [&](std::string_view t) { f.ser->readSoapCall(t, call); };
    if (accepted([&] { readCall(text); }))
        checkStable(readCall, [&] { return f.ser->writeSoapCall(call); });

    cipXMLSoapResponse response;
    auto readResponse = [&](std::string_view t) { f.ser->readSoapResponse(t, response); };
    if (accepted([&] { readResponse(text); }))
        checkStable(readResponse, [&] { return f.ser->writeSoapResponse(response); });

    xany value;
    auto readValue = [&](std::string_view t) { value = f.ser->readObject(t); };
    if (accepted([&] { readValue(text); }))
        checkStable(readValue, [&] { return f.ser->writeObject(value); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = fixture();
    f.reset();
    readAllWays(f, std::string_view(reinterpret_cast<const char*>(data), size));
    // The peer's objects the input made are freed with it: kept to the next
    // input, they would count as this one's leak and make libFuzzer run it
    // again with leak detection, one execution more than without.
    f.map.clear();
    return 0;
}

// The writer's own texts: a call with a value of every kind, a response, a
// fault and a value text.
std::vector<std::string> fuzzSeeds() {
    Fixture& f = fixture();
    f.reset();
    xrchandle<Sample> sample(new Sample());
    sample->Text = xstring("a < b & \"c\"");
    sample->Flag = 1;
    sample->Count = -7;
    sample->Ratio = 0.1;
    sample->Value = xany::fromInt2(3);
    sample->Child = new Sample();
    sample->Child->Count = XINT_UNINIT;
    sample->Numbers = xintsequence::create();
    sample->Numbers->append(1);
    sample->Numbers->append(XINT_NULL);
    sample->Names = xstringsequence::create();
    sample->Names->append(xstring("x"));
    sample->Names->append(xstring());
    sample->Table = xstringdictionary::create();
    sample->Table->set("k", xstring("v"));
    xrchandle<Shape> shape(new Shape());
    shape->Discr = 2;
    shape->Label = xstring("tag");
    xrchandle<Shape> nullShape(new Shape());
    xrchandle<Matrix> matrix(new Matrix());
    matrix->Cells[1][2] = XREAL_UNINIT;

    cipXMLSoapCall call;
    call.setName(xstring("op"));
    call.addParam(xstring("this"), xany(f.map.getObject(xstring("Greeter#1")).get()));
    call.addParam(xstring("sample"), xany(static_cast<xobject*>(sample.get())));
    call.addParam(xstring("shape"), xany(static_cast<xobject*>(shape.get())));
    call.addParam(xstring("none"), xany(static_cast<xobject*>(nullShape.get())));
    call.addParam(xstring("matrix"), xany(static_cast<xobject*>(matrix.get())));
    call.addParam(xstring("text"), xany(xstring("\xc3\xa9\x01")));
    call.addParam(xstring("real"), xany(-0.0));
    call.addParam(xstring("unset"), xany());

    cipXMLSoapResponse response;
    response.setKind(cipXMLSoapResponseValue);
    response.setName(xstring("opResponse"));
    response.setObject(xany(static_cast<xobject*>(sample.get())));

    cipXMLSoapResponse fault;
    fault.setKind(cipXMLSoapResponseFault);
    fault.setFaultCode(xstring("SOAP-ENV:Server"));
    fault.setFaultString(xstring("failed"));
    fault.setObject(xany(static_cast<xobject*>(new TestXFailure("failed", 4))));

    std::vector<std::string> seeds = {f.ser->writeSoapCall(call),
                                      f.ser->writeSoapResponse(response),
                                      f.ser->writeSoapResponse(fault),
                                      f.ser->writeObject(xany(static_cast<xobject*>(shape.get())))};
    // The response under other declarations: taken by the direct read, and
    // another version and encoding read through the document.
    const std::string_view own = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    for (const char* decl :
         {"<?xml version=\"1.0\"?>", "<?xml version='1.0' encoding='utf-8' standalone='no'?>",
          "<?xml version=\"1.1\" encoding=\"ISO-8859-1\"?>"}) {
        seeds.push_back(seeds[1]);
        seeds.back().replace(0, own.size(), decl);
    }
    // Each seed read once before the run: the reader keeps the parser's
    // pages and its buffers for the next text, so that the first reads
    // would hold more memory after them than before and libFuzzer would run
    // them again looking for a leak (executions a run without leak
    // detection does not make).
    for (const std::string& seed : seeds) {
        f.reset();
        readAllWays(f, seed);
        f.map.clear();
    }
    return seeds;
}
