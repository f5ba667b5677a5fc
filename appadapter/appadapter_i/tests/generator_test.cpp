// The generator refuses a faulty table with the file and line of the fault,
// and writes nothing for it. Runs the real script with python3.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef BINDGEN_SCRIPT
#error "BINDGEN_SCRIPT must name gen/bindgen.py"
#endif

namespace {

struct GenRun {
    int status;
    std::string output;
};

GenRun runGenerator(const std::string& table, const std::filesystem::path& dir) {
    const auto path = dir / "faulty.types";
    std::ofstream(path) << table;
    const std::string cmd = "python3 '" BINDGEN_SCRIPT "' '" + path.string() + "' '" +
                            (dir / "out").string() + "' 2>&1";
    GenRun r{-1, ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        r.output += buf;
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace

TEST(BindGenerator, ReportsTableFaultsWithTheirLine) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("bindgen_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        const char* table;
        const char* message;
    };
    const Case cases[] = {
        {"module m\nstruct A\n  attr X Unknown_T 0\n", "faulty.types:2: unknown type Unknown_T"},
        {"module m\nstruct A\n  attr X int 2\n", "faulty.types:3: attr <Name> <type> <flag 0|1>"},
        {"module m\nstruct A\nstruct A\n", "faulty.types:3: duplicate type A"},
        {"module m\nseq S int\n", "faulty.types:2: collection elements are objects"},
        {"module m\nstruct A\nexception E : A\n",
         "faulty.types:3: exception base must be an exception: A"},
        {"module m\n  op void f\n", "faulty.types:2: op outside an interface"},
        {"module m\nstruct A\n  attr X int 0 default=null\n",
         "faulty.types:3: default=null is for any fields"},
        {"module m\ntext open {$\n", "faulty.types:2: text <name> \"<text>\""},
        {"module m\ninterface I holds=f\n  op xobject f int x\n",
         "faulty.types:2: holds= names an operation without parameters"},
        {"module m\nstruct A\nstruct B\nregister A C\n",
         "faulty.types:4: register names a type not declared here: C"},
        {"module m\nstruct A\nstruct B\nregister A\n",
         "faulty.types:3: type missing from the register lines: B"},
        {"module m\ninterface I\n  op int f check=none\n",
         "faulty.types:3: check=none is for any results"},
        {"module m\nexception E : cipXException shorter\n",
         "faulty.types:2: exception <Type> : <Base> [short]"},
    };
    for (const Case& c : cases) {
        const GenRun r = runGenerator(c.table, dir);
        EXPECT_EQ(r.status, 1) << c.table;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(dir / "out" / "m_i.h"));
    }
    // A sound table generates both files.
    const GenRun ok = runGenerator("module m\nstruct A\n  attr X int 0\nseq ASeq A\n", dir);
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "m_i.h"));
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "m_i.cpp"));
    std::filesystem::remove_all(dir);
}
