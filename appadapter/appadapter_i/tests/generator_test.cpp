// The generator refuses a faulty table with the file and line of the fault,
// and a faulty command line, and writes nothing for either; what it writes
// is laid out. Runs the real script with python3.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef BINDGEN_SCRIPT
#error "BINDGEN_SCRIPT must name cmake/bindgen/bindgen.py"
#endif
#ifndef BINDGEN_STYLE
#error "BINDGEN_STYLE must name the project's .clang-format"
#endif

// Both runners below pass this to posix_spawn as the child's environment, so python3 and anything
// it starts see the same PATH and settings as the test. POSIX leaves the declaration of environ to
// the program.
extern char** environ;

namespace {

// Outcome of one generator run, in the same form from both runners. The status is the exit code,
// or -1 when there is none to report: the process did not start, could not be waited for or was
// ended by a signal, or a batch run left no result file. The tests expect 0, 1 or 2, so -1 fails
// their status checks.
struct GenRun {
    int status;
    // Standard output and standard error together, so a message is found whichever stream it went
    // to.
    std::string output;
};

// python3 bindgen.py <args...>; its standard output and error are collected
// in a file in dir.
GenRun runArgs(const std::filesystem::path& dir, std::vector<std::string> args) {
    // The same file serves each call with this dir and is truncated by the next one. A file is
    // used rather than a pipe so that a child with much to say cannot block on a full pipe while
    // the parent sits in waitpid.
    const auto log = dir / "bindgen.log";
    // Writable copies, because argv takes char* and not const char*. They have to live until
    // posix_spawn has returned.
    std::string python = MHVX_PYTHON, script = BINDGEN_SCRIPT;
    std::vector<char*> argv = {python.data(), script.data()};
    // The loop variable must be a reference: a copy would die at the end of each pass and leave
    // its pointer in argv dangling. Taking args by value gives the function buffers of its own to
    // point into.
    for (std::string& a : args)
        argv.push_back(a.data());
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out the actions in the order they were added. The log is opened as
    // standard output first, then duplicated onto standard error; the other way round, errors
    // would go to the test's own output. Both descriptors share one file offset, so neither stream
    // overwrites the other.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Both early returns below hand this back unchanged, which is how a failed start or a failed
    // wait shows up as -1.
    GenRun r{-1, ""};
    pid_t pid = -1;
    // The first argument is used as a path, with no search through PATH. A failure comes back as
    // the return value, not in errno.
    const int rc = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return r;
    int st = 0;
    // The wait has to come before the log is read, otherwise the text could be cut short.
    if (waitpid(pid, &st, 0) != pid)
        return r;
    // An exit code exists only after a normal exit; a child ended by a signal counts as -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ostringstream text;
    text << std::ifstream(log).rdbuf();
    r.output = text.str();
    return r;
}

// Many runs of the generator in one Python process: each run's arguments go
// to bindgen.main with its output captured and its exit caught. A process per
// run cost most of a second of start-up and compilation each, which made the
// tables of cases slow on a busy machine.
std::vector<GenRun> runBatch(const std::filesystem::path& dir,
                             const std::vector<std::vector<std::string>>& runs) {
    // The driver takes three arguments: the generator's folder, the list of runs and the folder
    // for results. Each list line is one run with tabs between its arguments, and run i leaves
    // result<i>.txt holding the status on its first line and the captured text below. An exit with
    // a string counts as 1, as Python itself does, and another exception as 3, so a crash is not
    // mistaken for a refusal (1) or a usage error (2). The module is imported once, so its
    // module-level state is shared by the runs.
    static const char* const kDriver = R"(
import contextlib, io, os, sys, traceback
pkg, runs, out = sys.argv[1:4]
sys.path.insert(0, pkg)
import bindgen
for i, line in enumerate(open(runs, encoding="utf-8").read().split("\n")[:-1]):
    text = io.StringIO()
    with contextlib.redirect_stderr(text), contextlib.redirect_stdout(text):
        try:
            status = bindgen.main(line.split("\t") if line else []) or 0
        except SystemExit as e:
            status = 0 if e.code is None else e.code if isinstance(e.code, int) else 1
            if isinstance(e.code, str):
                text.write(e.code + "\n")
        except Exception:
            status = 3
            text.write(traceback.format_exc())
    with open(os.path.join(out, "result%d.txt" % i), "w", encoding="utf-8") as f:
        f.write("%d\n%s" % (status, text.getvalue()))
)";
    // Tabs and newlines are the separators of this list, so an argument must not contain either.
    const auto list = dir / "runs.txt";
    {
        // The enclosing block closes the stream, so the whole list is on disk before the child
        // opens it.
        std::ofstream f(list);
        for (const auto& args : runs) {
            // The tab goes before every argument but the first: {"a", "b"} becomes "a<tab>b". A
            // run without arguments becomes an empty line, which the driver turns back into an
            // empty list.
            for (size_t k = 0; k < args.size(); ++k)
                f << (k ? "\t" : "") << args[k];
            f << "\n";
        }
    }
    // The driver puts this folder at the front of sys.path, so that its import finds the real
    // script.
    std::string package = std::filesystem::path(BINDGEN_SCRIPT).parent_path().string();
    std::string python = MHVX_PYTHON, dashC = "-c", driver = kDriver, listText = list.string(),
                outText = dir.string();
    std::vector<char*> argv = {python.data(),   dashC.data(),   driver.data(), package.data(),
                               listText.data(), outText.data(), nullptr};
    // Filled in beforehand so that each run has an answer whatever happens. A run whose result
    // file is missing keeps this entry, while runs finished before a driver failure still report
    // their own.
    std::vector<GenRun> results(runs.size(), GenRun{-1, "the batch did not run"});
    pid_t pid = -1;
    // No file actions here: the driver captures each run's text itself, and an error in the driver
    // shows on the test's own output.
    if (posix_spawn(&pid, python.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return results;
    int st = 0;
    if (waitpid(pid, &st, 0) != pid)
        return results;
    for (size_t i = 0; i < runs.size(); ++i) {
        std::ifstream f(dir / ("result" + std::to_string(i) + ".txt"));
        if (!f)
            continue;
        std::string first;
        // The first line is the status and what remains is the output, so "2", a newline and
        // "bindgen: ..." give status 2 and the message.
        std::getline(f, first);
        std::ostringstream rest;
        rest << f.rdbuf();
        results[i] = GenRun{std::atoi(first.c_str()), rest.str()};
    }
    return results;
}

// The process id keeps test processes running at the same time apart, and the name keeps the tests
// of one process apart. Removing the folder first clears what an earlier process with the same id
// may have left, which would spoil the checks that nothing was written.
std::filesystem::path scratch(const char* name) {
    const auto dir = std::filesystem::temp_directory_path() /
                     (std::string(name) + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace

TEST(BindGenerator, ReportsTableFaultsWithTheirLine) {
    const auto dir = scratch("bindgen_test");
    // The message is looked for as a part of the output, so the folder in front of faulty.types
    // does not matter.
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
         "faulty.types:3: default=null is for any and string fields"},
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
        {"module m\nstruct A\nwire A B\n",
         "faulty.types:3: wire names a type not declared here: B"},
        {"module m\ninterface I remoted\nwire I\n",
         "faulty.types:3: a wire interface is creatable, not remoted, without attributes: I"},
        {"module m\nwirelocal x\n", "faulty.types:2: wirelocal <pattern with {}>"},
        {"module m\nrttiname m::X\n", "faulty.types:2: rttiname <pattern with {}>"},
        {"module m\nsplit now\n", "faulty.types:2: split (no arguments)"},
        // Model modules (a prefix line).
        {"module m\nunion U\n", "faulty.types:2: union is for model modules"},
        {"module m\nprefix ND_\nstruct A : B\n",
         "faulty.types:3: a struct's base is a model struct: B"},
        {"module m\nprefix ND_\nstruct B : A\nstruct A\n",
         "faulty.types:3: the base is declared before the struct: A"},
        {"module m\nprefix ND_\nstruct A\n  attr X int 0\nstruct B : A\n  attr X int 0\n",
         "faulty.types:5: field declared again below its base: X"},
        {"module m\nprefix ND_\nstruct A\n  attr X int 0\n  ctor X:c\n",
         "faulty.types:3: :c is for string fields: X"},
        {"module m\nprefix ND_\nstruct A\n  attr X int 0\n  attr Y int 0\n  ctor X\n",
         "faulty.types:3: ctor lists every own field once"},
        {"module m\nprefix ND_\nunion U first=2\n", "faulty.types:3: union <Type> [first=<0|1>]"},
        {"module m\nprefix ND_\narray A real 0 3\n",
         "faulty.types:3: array <Type> <element> <rows> <columns>"},
        {"module m\nprefix ND_\narray A string 2 3\n",
         "faulty.types:3: array elements are int or real"},
        {"module m\nprefix ND_\ndict D string\n",
         "faulty.types:3: dictionary values are structs, unions or int"},
        {"module m\nprefix ND_\n  derived F\n", "faulty.types:3: derived outside a struct"},
        {"module m\nprefix ND_\nstruct A\n  attr X any 0\n",
         "faulty.types:3: model fields are typed and read through their getter: X"},
    };
    // Each case in a folder of its own, all in one generator process, with
    // the sound runs below after them.
    std::vector<std::vector<std::string>> runs;
    // The folder's number is the case's index, which the checks use again to find its output.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto caseDir = dir / ("case" + std::to_string(i));
        std::filesystem::create_directories(caseDir);
        // The stream is a temporary, closed at the end of the statement, so the table is complete
        // before the batch starts.
        std::ofstream(caseDir / "faulty.types") << cases[i].table;
        runs.push_back({(caseDir / "faulty.types").string(), (caseDir / "out").string()});
    }
    // tableRun(name, text, extra...): a run of the table name.types (in its
    // own folder), written to that folder's out.
    const auto tableRun = [&](const std::string& name, const std::string& table,
                              std::vector<std::string> extra = {}) {
        std::filesystem::create_directories(dir / name);
        std::ofstream(dir / name / "m.types") << table;
        std::vector<std::string> args = {(dir / name / "m.types").string(),
                                         (dir / name / "out").string()};
        // Extra arguments follow the table and the output folder, which lets a trailing --search
        // stand without its value.
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // A sound table generates both files.
    runs.push_back(tableRun("ok", "module m\nstruct A\n  attr X int 0\nseq ASeq A\n"));
    // A model module: structs, a union, collections of values.
    runs.push_back(tableRun(
        "model",
        "module m\nprefix ND_\nstruct A\n  attr X int 0\n  derived F\nstruct B : A\n"
        "union U first=1\n  attr S string 0\nseq S int\ndict D int entry=\narray M real 2 2\n"));
    // The proxy output of a table without a remoted interface.
    runs.push_back(tableRun("proxies", "module m\nstruct A\n", {"--proxies"}));
    // A split table's classes are the default output's, never --platform's.
    runs.push_back(tableRun("split",
                            "module m\nheader m.h\nsplit\nwirens none\n"
                            "exception E : cipXException\n",
                            {"--platform"}));
    // A search option without its folder is a usage error, not a crash.
    runs.push_back(tableRun("usage", "module m\n", {"--search"}));
    // Several tables in one run: each gets its two files; a fault in any of
    // them is reported with its line and none is written.
    std::filesystem::create_directories(dir / "two");
    std::ofstream(dir / "two" / "n.types") << "module n\nstruct B\n";
    std::ofstream(dir / "two" / "f.types") << "module f\nstruct C\n  attr X Unknown_T 0\n";
    runs.push_back(tableRun("two", "module m\nstruct A\n"));
    // Inserting at position 1 gives m.types, n.types, out: the output folder has to stay last.
    runs.back().insert(runs.back().begin() + 1, (dir / "two" / "n.types").string());
    // Goes to a folder of its own, because the run before it rightly fills out. A sound table
    // comes first here, so its files must be held back too.
    runs.push_back({(dir / "two" / "m.types").string(), (dir / "two" / "f.types").string(),
                    (dir / "two" / "faulty").string()});
    // The same table given twice: the second one is refused at its module line.
    runs.push_back({(dir / "two" / "m.types").string(), (dir / "two" / "m.types").string(),
                    (dir / "two" / "faulty").string()});
    // Results come back in the order of runs: the faulty cases first, then the eight runs added
    // after them.
    const std::vector<GenRun> results = runBatch(dir, runs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Status 1 sets a refusal apart from a crash of the generator, which the driver reports as
        // 3 with a traceback.
        EXPECT_EQ(results[i].status, 1) << cases[i].table << results[i].output;
        EXPECT_NE(results[i].output.find(cases[i].message), std::string::npos) << results[i].output;
        EXPECT_FALSE(std::filesystem::exists(dir / ("case" + std::to_string(i)) / "out" / "m_i.h"));
    }
    // Points at the first run after the cases. The indexes below follow the order of the push_back
    // calls, so a run inserted between them shifts the later ones.
    const GenRun* sound = results.data() + std::size(cases);
    const GenRun& ok = sound[0];
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_TRUE(std::filesystem::exists(dir / "ok" / "out" / "m_i.h"));
    EXPECT_TRUE(std::filesystem::exists(dir / "ok" / "out" / "m_i.cpp"));
    const GenRun& model = sound[1];
    EXPECT_EQ(model.status, 0) << model.output;
    std::ifstream header(dir / "model" / "out" / "m_i.h");
    std::stringstream text;
    text << header.rdbuf();
    // A has a derived field and is expected as ND_A_i_base, while its child B inherits from
    // ND_A_i, without the suffix.
    EXPECT_NE(text.str().find("class ND_A_i_base : public virtual ND_A"), std::string::npos);
    EXPECT_NE(text.str().find("class ND_B_i : public virtual ND_B, public virtual ND_A_i"),
              std::string::npos);
    const GenRun& proxies = sound[2];
    EXPECT_EQ(proxies.status, 0) << proxies.output;
    EXPECT_TRUE(std::filesystem::exists(dir / "proxies" / "out" / "m_proxy.h"));
    const GenRun& split = sound[3];
    // The table itself is well formed; it is the split line together with --platform that is
    // refused.
    EXPECT_EQ(split.status, 1);
    EXPECT_NE(split.output.find("a split table's classes come from the default output"),
              std::string::npos)
        << split.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "split" / "out" / "m_types.h"));
    const GenRun& usage = sound[4];
    // Status 2 is for a wrong command line, against 1 for a table that cannot be used.
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.output.find("bindgen: argument --search: expected one argument"),
              std::string::npos)
        << usage.output;
    const GenRun& two = sound[5];
    EXPECT_EQ(two.status, 0) << two.output;
    for (const char* name : {"m_i.h", "m_i.cpp", "n_i.h", "n_i.cpp"})
        EXPECT_TRUE(std::filesystem::exists(dir / "two" / "out" / name)) << name;
    const GenRun& twoFaulty = sound[6];
    EXPECT_EQ(twoFaulty.status, 1);
    EXPECT_NE(twoFaulty.output.find("f.types:2: unknown type Unknown_T"), std::string::npos)
        << twoFaulty.output;
    const GenRun& twice = sound[7];
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.output.find("m.types:1: a second table of the same module"), std::string::npos)
        << twice.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "two" / "faulty"));
    // The checks on the results are EXPECTs, which go on after a failure, so the folder is removed
    // even when one of them fails.
    std::filesystem::remove_all(dir);
}

// The command line is strict: a wrong one is refused with status 2 and a
// table that cannot be used with status 1, each with its message, and
// nothing is written.
TEST(BindGenerator, RefusesFaultyCommandLines) {
    const auto dir = scratch("bindgen_cli");
    const std::string table = (dir / "m.types").string();
    const std::string out = (dir / "out").string();
    // The wire line is there for the last run of this test, which uses this table with --wire.
    std::ofstream(table) << "module m\nstruct A\n  attr X int 0\nwire A\n";
    const std::string faulty = (dir / "f.types").string();
    // A faulty table with a correct command line, to tell status 1 from the status 2 of the other
    // cases.
    std::ofstream(faulty) << "module f\nstruct A\n  attr X Unknown_T 0\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Both --wires, which is one letter too long, and --plat, which is the start of two real
    // options, are expected as unrecognized: a shortened option is not completed. The pairs of
    // modes exclude each other, and the message names the later one as the argument that is not
    // allowed.
    const Case cases[] = {
        {{table, out, "--bogus"}, 2, "bindgen: unrecognized arguments: --bogus"},
        {{table, out, "--wires"}, 2, "bindgen: unrecognized arguments: --wires"},
        {{table, out, "--proxies", "--wire"},
         2,
         "bindgen: argument --wire: not allowed with argument --proxies"},
        {{table, out, "--platform", "--platform-wire"},
         2,
         "bindgen: argument --platform-wire: not allowed with argument --platform"},
        {{table, out, "--plat"}, 2, "bindgen: unrecognized arguments: --plat"},
        {{table}, 2, "bindgen: the following arguments are required: outdir"},
        {{table, out, "--search"}, 2, "bindgen: argument --search: expected one argument"},
        {{table, out, "--clang-format", "clang-format"},
         2,
         "bindgen: --clang-format and --style go together"},
        {{(dir / "none.types").string(), out}, 1, "bindgen: cannot read table"},
        {{faulty, out, "--wire"}, 1, "f.types:2: unknown type Unknown_T"},
    };
    std::vector<std::vector<std::string>> runs;
    for (const Case& c : cases)
        runs.push_back(c.args);
    const std::vector<GenRun> results = runBatch(dir, runs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The last argument labels a failure, since it is the one that differs in most rows.
        EXPECT_EQ(results[i].status, c.status) << c.args.back() << ": " << results[i].output;
        EXPECT_NE(results[i].output.find(c.message), std::string::npos) << results[i].output;
    }
    // No run of the table wrote anything.
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    // The same table with one mode writes that mode's files.
    const GenRun ok = runArgs(dir, {table, out, "--wire"});
    // This run goes through runArgs, so the script is also started as a program of its own and not
    // just through bindgen.main.
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "m_wire.h"));
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "m_wire.cpp"));
    // The class files, which a run without a mode writes, must be absent when --wire is asked for.
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "m_i.h"));
    std::filesystem::remove_all(dir);
}

// With clang-format and the project's style the files come out laid out:
// clang-format finds nothing to change in them.
TEST(BindGenerator, LaysTheFilesOutWithTheProjectStyle) {
    const auto dir = scratch("bindgen_layout");
    const std::string table = (dir / "m.types").string();
    // Long names give the formatter declarations to wrap, so the checks below have something to
    // find.
    std::ofstream(table) << "module m\nstruct A_With_A_Long_Name\n"
                            "  attr AVeryLongAttributeName string 0\n"
                            "  attr AnotherVeryLongAttributeName int 0\n"
                            "seq ASequenceWithALongName A_With_A_Long_Name\n"
                            "wire A_With_A_Long_Name ASequenceWithALongName\n";
    // Both modes write to the same folder, the first the m_i files and the second the m_wire
    // files, and the loop below needs all four.
    for (const char* mode : {"--classes", "--wire"}) {
        const GenRun r = runArgs(dir, {table, (dir / "out").string(), mode, "--clang-format",
                                       "clang-format", "--style", BINDGEN_STYLE});
        // Without the files the remaining checks mean nothing, so the test stops here and leaves
        // its folder in place.
        ASSERT_EQ(r.status, 0) << r.output;
    }
    for (const char* name : {"m_i.h", "m_i.cpp", "m_wire.h", "m_wire.cpp"}) {
        const std::string file = (dir / "out" / name).string();
        const std::string check =
            "clang-format --dry-run --Werror --style=file:" + std::string(BINDGEN_STYLE) + " " +
            file + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(check.c_str()), 0) << name;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            EXPECT_LE(line.size(), 100u) << name << ": " << line;
    }
    // A run whose outputs come out unchanged leaves them alone: what
    // includes them does not rebuild.
    const auto header = dir / "out" / "m_i.h";
    // Moved back an hour so that a rewrite is sure to show: a file written again straight away
    // could carry the same time on a file system with coarse time stamps.
    const auto before = std::filesystem::last_write_time(header) - std::chrono::hours(1);
    std::filesystem::last_write_time(header, before);
    // No mode is given here, so the default output has to match, byte for byte, what --classes
    // wrote above.
    const GenRun again = runArgs(dir, {table, (dir / "out").string(), "--clang-format",
                                       "clang-format", "--style", BINDGEN_STYLE});
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(std::filesystem::last_write_time(header), before);
    // rfind with position 0 matches only at the start of the name, so this fails for an entry left
    // in the folder whose name begins with .bindgen.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out"))
        EXPECT_NE(entry.path().filename().string().rfind(".bindgen", 0), 0u) << entry.path();
    std::filesystem::remove_all(dir);
}
