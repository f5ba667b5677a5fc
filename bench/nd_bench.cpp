// Writing and reading a J01 model record with 1,000 parameters and 1,000
// dependencies through the neutral-data wire bindings and the SOAP library,
// beside pugixml's bare parse of the same text (the floor the reader stands
// on); prints the ratios.

#include <benchmark/benchmark.h>
#include <cipsoap/soap.h>

#include <string>

#include "ndpobject_j01_wire.h"
#include "pugixml_floor.h"
#include "ratio_reporter.h"

namespace {

// Builds one fixed record in memory and times three things over it: serialising it, deserialising
// its text, and parsing that same text without building objects. The write benchmark starts from
// the record, while both read-side benchmarks first get their text from modelText(), outside the
// timed loop. main() runs them through a RatioReporter, which keeps each repetition's times by
// benchmark name, and the rows are then printed from those stored times.
xrchandle<ND_Model_J01> makeModel() {
    xrchandle<ND_ParameterDict> params(ND_ParameterDict::createCapacity(1000));
    for (int i = 0; i < 1000; ++i) {
        auto* v = new ND_ParamValue_J01_i();
        // The discriminator cycles through 0 to 4, 200 parameters each, while every value field is
        // filled whatever it is: i = 7 gives discriminator 2, int 7, bool 1 and double 0.875.
        v->_s11n_setDiscr(i % 5);
        v->_s11n_setStringValue(xstring("value " + std::to_string(i)));
        v->_s11n_setIntValue(i);
        v->_s11n_setBoolValue(static_cast<unsigned char>(i % 2));
        v->_s11n_setDoubleValue(i * 0.125);
        v->_s11n_setDateValue(xstring("2026-12-12"));
        const std::string name = "param" + std::to_string(i);
        params->set(name.c_str(), xrchandle<ND_Parameter_J01>(new ND_Parameter_J01_i(
                                      xstring(name), xrchandle<ND_ParamValue_J01>(v), 0, 1, 0)));
    }
    xrchandle<ND_DependencySet> deps(ND_DependencySet::createCapacity(1000));
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "part" + std::to_string(i);
        xrchandle<ND_ModelDescriptor_J01> to(
            new ND_ModelDescriptor_J01_i(name.c_str(), "part", "solid", xstring("lib")));
        deps->append(xrchandle<ND_Dependency_J01>(
            new ND_Dependency_J01_i(to, 9, xstring("assembly"), 1, i, xstring(name),
                                    xstring(name + ".prt"), xstring("lib"), {})));
    }
    return xrchandle<ND_Model_J01>(new ND_Model_J01_i(
        xrchandle<ND_ModelDescriptor_J01>(
            new ND_ModelDescriptor_J01_i("assembly", "part", "asm", xstring("lib"))),
        xrchandle<ND_ModelParameters_J01>(new ND_ModelParameters_J01_i(params)),
        xrchandle<ND_ModelDependencies_J01>(new ND_ModelDependencies_J01_i(deps)), {}, 3));
}

void BM_NdWriteModel(benchmark::State& state) {
    auto m = makeModel();
    cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = ser->writeObject(xany(xAsObject(m.get())));
        // The text dies with each iteration, so its size is carried out here; the byte total below
        // multiplies the last size by the iteration count, which relies on the record staying
        // unchanged during the loop.
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    ser->free();
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_NdWriteModel);

std::string modelText() {
    auto m = makeModel();
    cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
    std::string text = ser->writeObject(xany(xAsObject(m.get())));
    ser->free();
    return text;
}

void BM_NdReadModel(benchmark::State& state) {
    const std::string text = modelText();
    cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
    for (auto _ : state) {
        xany back = ser->readObject(text);
        benchmark::DoNotOptimize(back);
    }
    ser->free();
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_NdReadModel);

void BM_NdPugixmlParseOnly(benchmark::State& state) {
    // Needs to be a named local: the parser inside pugixmlParseLoop keeps a reference to this
    // string and copies from it before each parse.
    const std::string text = modelText();
    pugixmlParseLoop(state, text);
}
BENCHMARK(BM_NdPugixmlParseOnly);

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the run, since it sets the repetitions that give the rows their paired
    // samples.
    initInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRowsHeader();
    // The names must match the registered benchmarks exactly; one that a filter left out makes the
    // row print "did not run".
    printRow(reporter, "read / pugixml parse", "BM_NdReadModel", "pugixml parse",
             "BM_NdPugixmlParseOnly", Goal::none(), Clock::kCpu);
    printRow(reporter, "write / pugixml parse", "BM_NdWriteModel", "pugixml parse",
             "BM_NdPugixmlParseOnly", Goal::none(), Clock::kCpu);
    benchmark::Shutdown();
    return 0;
}
