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
    void* dyndowncast(const xrttiobject* t) override {
        return xrttiMatches(t, getClassRtti()) ? this : xobject::dyndowncast(t);
    }
    xstring Name;
    int Id = XINT_NULL;
    double X = XREAL_NULL;
    unsigned char Visible = XBOOL_NULL;
};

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

void registerTypes() {
    static const bool done = [] {
        const char* uri = "http://localhost/mhvx/bench/";
        cipS11nRttiRegisterUri("b", uri);
        static cipS11nRttiAttribute* attrs[] = {
            new cipS11nRttiAttribute(nullptr, "Name", setName),
            new cipS11nRttiAttribute(nullptr, "Id", setId),
            new cipS11nRttiAttribute(nullptr, "X", setX),
            new cipS11nRttiAttribute(nullptr, "Visible", setVisible)};
        auto* d = new cipS11nRttiInterface(Point::getClassRtti(), "b:Point",
                                           new cipS11nRttiAttributeList(4, attrs), createPoint,
                                           pointObject, false);
        d->setContentS11nHandler(writePoint);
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
        p->Name = xstring("point " + std::to_string(i));
        p->Id = i;
        p->X = i * 0.25;
        p->Visible = i % 2;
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
        cipXMLSoapCall back;
        ser->readSoapCall(text, back);
        benchmark::DoNotOptimize(back);
    }
    ser->free();
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ReadCall);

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
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatio(reporter, "read / pugixml parse", "BM_ReadCall", "BM_PugixmlParseOnly");
    auto w = reporter.times.find("BM_WriteCall");
    auto r = reporter.times.find("BM_ReadCall");
    auto p = reporter.times.find("BM_PugixmlParseOnly");
    if (w != reporter.times.end() && r != reporter.times.end() && p != reporter.times.end() &&
        p->second > 0)
        std::printf("ratio %-34s %8.2f  (BM_WriteCall + BM_ReadCall / BM_PugixmlParseOnly)\n",
                    "write + read / pugixml parse", (w->second + r->second) / p->second);
    benchmark::Shutdown();
    return 0;
}
