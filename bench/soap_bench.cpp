// Writing and reading a SOAP call that carries 1,000 structs, beside
// pugixml's bare parse of the same text (the floor the reader stands on);
// prints the reader's ratio to that floor and the write + read's.

#include <benchmark/benchmark.h>

#include "cipsoap/soap.h"
#include "pugixml_floor.h"
#include "ratio_reporter.h"

namespace {

// A struct of five fields: text, int, real, bool and an int sequence.
class Point : public virtual xobject {
public:
    // The descriptor is built on the first call and never freed, so each later call gives the same
    // pointer. registerTypes hangs the serializer's data on that pointer, and writePoint passes it
    // to dyndowncast.
    static xrttiobject* getClassRtti() {
        static xrttistruct* d = [] {
            auto* r = new xrttistruct();
            r->initializeRttiStruct("bench::Point", 1, 0, nullptr, 0, nullptr);
            cipRttiAddToMap(r);
            return r;
        }();
        return d;
    }
    xrttiobject* giveRtti() override { return getClassRtti(); }
    // On a match this answers a Point* as void*, so a caller must cast the result back to Point*
    // and to nothing else. Because xobject is a virtual base, a static_cast from xobject* down to
    // Point* does not compile; this override is the way down that writePoint takes.
    void* dyndowncast(const xrttiobject* t) override {
        return xrttiMatches(t, getClassRtti()) ? this : xobject::dyndowncast(t);
    }
    xstring Name;
    int Id = XINT_NULL;
    double X = XREAL_NULL;
    unsigned char Visible = XBOOL_NULL;
};

// The void* given to the setters must be what createPoint returned: a Point*, not an xobject*.
// pointObject goes through here so that the step to the virtual base is a real pointer conversion.
Point* point(void* p) { return static_cast<Point*>(p); }
void* createPoint(cipS11nContext*) { return new Point(); }
xobject* pointObject(void* p) { return static_cast<xobject*>(point(p)); }
void setName(void* p, const xstring& t) { point(p)->Name = t; }
void setId(void* p, const xstring& t) { cipS11nStringToInt(t.c_str(), &point(p)->Id); }
void setX(void* p, const xstring& t) { cipS11nStringToReal(t.c_str(), &point(p)->X); }
void setVisible(void* p, const xstring& t) { cipS11nStringToBool(t.c_str(), &point(p)->Visible); }
void writePoint(xobject* o, cipS11nWriter* w) {
    Point* p = static_cast<Point*>(o->dyndowncast(Point::getClassRtti()));
    w->setString("Name", p->Name);
    w->setInt("Id", p->Id);
    w->setReal("X", p->X);
    w->setBool("Visible", p->Visible);
}

// Unlike Point's, the void* of a sequence holds an xobject*: both creators convert before the type
// is lost, and seqObject and setElem cast back to xobject*. Changing one of the four alone would
// break the pointer's round trip.
void* createSeq(cipS11nContext*) { return static_cast<xobject*>(xanysequence::create()); }
void* createSeqCap(cipS11nContext*, int n) {
    return static_cast<xobject*>(xanysequence::createCapacity(n));
}
xobject* seqObject(void* p) { return static_cast<xobject*>(p); }
void setElem(void* s, int i, xany v) {
    xanysequence::cast(static_cast<xobject*>(s))->set(i, std::move(v));
}
void writeSeq(xobject* o, cipS11nWriter* w) {
    xanysequence* s = xanysequence::cast(o);
    for (int i = 0; i < s->size(); ++i)
        w->setAny("", s->get(i));
}

// Each benchmark calls this before it makes its call; the static's initializer runs the body once
// per process, however often the benchmarks are entered.
void registerTypes() {
    static const bool done = [] {
        const char* uri = "http://localhost/mhvx/bench/";
        cipS11nRttiRegisterUri("b", uri);
        // Being static, the array stays alive after the lambda returns. The 4 given to the
        // attribute list must follow the number of entries here.
        static cipS11nRttiAttribute* attrs[] = {
            new cipS11nRttiAttribute(nullptr, "Name", setName),
            new cipS11nRttiAttribute(nullptr, "Id", setId),
            new cipS11nRttiAttribute(nullptr, "X", setX),
            new cipS11nRttiAttribute(nullptr, "Visible", setVisible)};
        auto* d = new cipS11nRttiInterface(Point::getClassRtti(), "b:Point",
                                           new cipS11nRttiAttributeList(4, attrs), createPoint,
                                           pointObject, false);
        d->setContentS11nHandler(writePoint);
        // The descriptor is filed twice: on the class's RTTI under the key, and by URI and local
        // name. The sequence type below is filed the same way.
        cipRttiAddUserData(Point::getClassRtti(), CIPS11N_USERDATA_KEY, d);
        cipS11nRttiRegisterType(uri, "Point", d);
        auto* s = new cipS11nRttiSequence(xanysequence::getClassRtti(), "b:anyseq", createSeq,
                                          seqObject, createSeqCap, setElem);
        s->setContentS11nHandler(writeSeq);
        cipRttiAddUserData(xanysequence::getClassRtti(), CIPS11N_USERDATA_KEY, s);
        cipS11nRttiRegisterType(uri, "anyseq", s);
        return true;
    }();
    (void)done;
}

void makeCall(cipXMLSoapCall& call) {
    xrchandle<xanysequence> points(xanysequence::create());
    for (int i = 0; i < 1000; ++i) {
        xrchandle<Point> p(new Point());
        // For i = 5 the fields become "point 5", 5, 1.25 and 1. Multiples of 0.25 are exact in
        // binary, so X carries no rounding of its own into the text.
        p->Name = xstring("point " + std::to_string(i));
        p->Id = i;
        p->X = i * 0.25;
        p->Visible = i % 2;
        // The handle p ends with each round, so from here on the sequence's element has to keep
        // the Point alive.
        points->append(xany(static_cast<xobject*>(p.get())));
    }
    call.setName(xstring("bench-Points-store"));
    call.addParam(xstring("this"), xany::null());
    call.addParam(xstring("points"), xany(static_cast<xobject*>(points.get())));
}

void BM_WriteCall(benchmark::State& state) {
    registerTypes();
    cipXMLSoapCall call;
    makeCall(call);
    cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
    std::size_t bytes = 0;
    // The string is made and dropped inside the loop, so its allocation and release are timed,
    // while building the call and getting the serializer are not. Each round writes the same call,
    // so the last size serves for the byte total.
    for (auto _ : state) {
        std::string text = ser->writeSoapCall(call);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    ser->free();
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_WriteCall);

void BM_ReadCall(benchmark::State& state) {
    registerTypes();
    cipXMLSoapCall call;
    makeCall(call);
    cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
    const std::string text = ser->writeSoapCall(call);
    for (auto _ : state) {
        // A fresh call each round keeps results from piling up, and counts the building and
        // destruction of what was read.
        cipXMLSoapCall back;
        ser->readSoapCall(text, back);
        benchmark::DoNotOptimize(back);
    }
    ser->free();
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ReadCall);

// The text is made by the same steps as in BM_ReadCall, so both work on equal input. Only the text
// is needed in the loop, so the serializer is freed before it.
void BM_PugixmlParseOnly(benchmark::State& state) {
    registerTypes();
    cipXMLSoapCall call;
    makeCall(call);
    cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
    const std::string text = ser->writeSoapCall(call);
    ser->free();
    pugixmlParseLoop(state, text);
}
BENCHMARK(BM_PugixmlParseOnly);

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The write + read row's goal (gSOAP's serializer) is rpc_bench's; pugixml's
    // parse is a floor, shown.
    printRowsHeader();
    printRow(reporter, "read / pugixml parse", "BM_ReadCall", "pugixml parse",
             "BM_PugixmlParseOnly", Goal::none(), Clock::kCpu);
    // A benchmark filter can leave out one of the three; the combined row is then skipped, as it
    // needs them all.
    auto w = reporter.cpuRuns.find("BM_WriteCall");
    auto r = reporter.cpuRuns.find("BM_ReadCall");
    auto p = reporter.cpuRuns.find("BM_PugixmlParseOnly");
    if (w != reporter.cpuRuns.end() && r != reporter.cpuRuns.end() && p != reporter.cpuRuns.end()) {
        std::vector<double> both;
        // Run i of the write is added to run i of the read, so 4 ms and 6 ms give 10 ms. The
        // shorter list sets the length, which keeps the index inside both.
        for (std::size_t i = 0; i < w->second.size() && i < r->second.size(); ++i)
            both.push_back(w->second[i] + r->second[i]);
        printJudged("write + read / pugixml parse", formatNs(spreadOf(both).median),
                    "pugixml parse", formatNs(spreadOf(p->second).median),
                    pairedRatios(both, p->second), Goal::none());
    }
    benchmark::Shutdown();
    return 0;
}
