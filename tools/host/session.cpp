/*
 * Turns script text into steps and drives the adapter through them, logging what is asked and
 * answered. parseSessionScript checks verbs and word counts first, so the step code can index its
 * words without testing them. run passes the steps to step() in order, which makes the call and
 * compares the answer, while fail() keeps the reason. Before the first step, run works out which
 * one makes the script's last call, so that returned() can fire the hook once that call is back.
 * ReleaseOrder sets that moment against a release on another thread, and releaseVerdict judges the
 * outcome.
 */
#include "session.h"

#include <winshim/path.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace {

constexpr const char* kWire = "appadapter_x12-AppAdapter_X12-";

// Least words after the verb.
const std::map<std::string, size_t> kVerbs = {
    {"file", 2}, {"open", 1},  {"present", 1}, {"save", 2},     {"update", 1}, {"erase", 2},
    {"wld", 1},  {"cache", 2}, {"syncup", 1},  {"syncdown", 2}, {"status", 1}, {"clean", 1}};
// A verb listed here needs an entry in kVerbs too, or the parser rejects it. A new verb that is in
// kVerbs but not here needs its own branch in SessionRunner::step, whose last part handles
// whatever is left as an erase.
const char* const kWorkspaceVerbs[] = {"wld", "cache", "syncup", "syncdown", "status", "clean"};

}  // namespace

bool isWorkspaceStep(const SessionStep& step) {
    return std::any_of(std::begin(kWorkspaceVerbs), std::end(kWorkspaceVerbs),
                       [&](const char* verb) { return step.verb == verb; });
}

// Steps read before a bad line stay in steps, so the caller must go by the result. Blank and
// comment lines add no step but still count, which keeps the number in the error equal to the line
// in the script.
bool parseSessionScript(const std::string& text, std::vector<SessionStep>& steps,
                        std::string& error) {
    std::istringstream in(text);
    std::string raw;
    for (int n = 1; std::getline(in, raw); ++n) {
        // The cut is made wherever the # stands, also inside the text of a "file" or "cache" line,
        // so such a text cannot contain one.
        const size_t hash = raw.find('#');
        const std::string line = hash == std::string::npos ? raw : raw.substr(0, hash);
        std::istringstream words(line);
        SessionStep s;
        s.line = n;
        if (!(words >> s.verb))
            continue;
        for (std::string w; words >> w;)
            s.words.push_back(w);
        auto verb = kVerbs.find(s.verb);
        if (verb == kVerbs.end() || s.words.size() < verb->second) {
            error = "line " + std::to_string(n) + ": " +
                    (verb == kVerbs.end() ? "unknown step \"" + s.verb + "\""
                                          : "too few words for \"" + s.verb + "\"");
            return false;
        }
        // The text after the first word, as written.
        const size_t first = line.find(s.words[0], line.find(s.verb) + s.verb.size());
        // The search above starts behind the verb so that a short first word is not found inside
        // the verb itself. words[0] exists because every entry in kVerbs asks for at least one
        // word. Blanks inside the text survive: "file a.prt two  words" keeps both blanks between
        // "two" and "words".
        s.rest = line.substr(first + s.words[0].size());
        s.rest.erase(0, s.rest.find_first_not_of(" \t"));
        // The \r goes too, for scripts with Windows line ends. If nothing is left,
        // find_last_not_of gives npos, npos + 1 wraps to 0, and erasing from 0 in an empty text is
        // valid.
        s.rest.erase(s.rest.find_last_not_of(" \t\r") + 1);
        steps.push_back(std::move(s));
    }
    return true;
}

SessionRunner::SessionRunner(Transcript& transcript, xrchandle<AppAdapter_X12> app,
                             std::string modelsDir)
    : mT(transcript), mApp(app), mModelsDir(std::move(modelsDir)) {}

void SessionRunner::useWorkspace(xrchandle<Adapter_X12> adapter, std::string workspaceDir,
                                 std::string cacheDir) {
    mWorkspace = std::make_unique<WorkspaceSteps>(mT, std::move(adapter), std::move(workspaceDir),
                                                  std::move(cacheDir));
}

bool SessionRunner::fail(const SessionStep& s, const std::string& why) {
    mFailure = "step " + std::to_string(s.line) + " (" + s.verb + ") failed: " + why;
    mT.line("FAILED " + mFailure);
    return false;
}

// Splits at the first colon: "bolt:bolt_v2.prt" is model bolt in file bolt_v2.prt, while a plain
// "bolt" serves as both names. The path is only put together, without a look at the disk.
xrchandle<DBModel_X12> SessionRunner::model(const std::string& cadAndFile, std::string* cad) {
    const size_t colon = cadAndFile.find(':');
    const std::string name = cadAndFile.substr(0, colon);
    const std::string file = colon == std::string::npos ? name : cadAndFile.substr(colon + 1);
    if (cad)
        *cad = name;
    const std::string path = winshim::toWindowsPath(mModelsDir + "/" + file);
    xrchandle<ContentItem_X12> content(new ContentItem_X12_i(
        xstring("primary"), xstring("file"), xstring("primary"), xstring(path.c_str()), {}));
    return xrchandle<DBModel_X12>(new DBModel_X12_i(xstring(name.c_str()), xstring(),
                                                    xstring(name.c_str()), xstring(), content, {},
                                                    {}, 0.0, xstring("WS1")));
}

// Called straight after the library call and before its answer is checked, so the hook runs even
// if the answer then proves wrong. A call that throws does not get here.
void SessionRunner::returned() {
    if (mStep == mLastCall && mOnLastCallReturned)
        mOnLastCallReturned();
}

bool SessionRunner::run(const std::vector<SessionStep>& steps) {
    // For the steps file, open, present, file this ends at index 2. A script of file steps alone
    // never fires the hook, because a file step does not call returned().
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].verb != "file")
            mLastCall = i;
    for (mStep = 0; mStep < steps.size(); ++mStep) {
        const SessionStep& s = steps[mStep];
        bool ok = false;
        std::string raised;
        xtry<cipXException>([&] { ok = step(s); },
                            [&](cipXException* e) {
                                raised = std::string(e->giveRtti()->getName()) + ": " +
                                         e->getDescription().str();
                            });
        // The text holds at least ": " once an exception was caught, so empty means none was. A
        // step that answered false has already been through fail(), and run only has to stop.
        if (!raised.empty()) {
            {
                Transcript::Nested in(mT);
                mT.line("! " + raised);
            }
            mRaised = true;
            return fail(s, raised);
        }
        if (!ok)
            return false;
    }
    return true;
}

bool SessionRunner::step(const SessionStep& s) {
    const std::vector<std::string>& w = s.words;
    // Tested before mApp because these steps use their own adapter and can go on after dropApp().
    // The reason set here stands when there is no workspace; otherwise the failing workspace step
    // overwrites it.
    if (isWorkspaceStep(s)) {
        std::string why = "the host has no workspace";
        return mWorkspace && mWorkspace->step(s.verb, w, s.rest, why) ? true : fail(s, why);
    }
    if (s.verb != "file" && !mApp)
        return fail(s, "the host has released the application adapter");
    if (s.verb == "file") {
        const std::string path = mModelsDir + "/" + w[0];
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << s.rest << "\n";
        // Closed before the stream is tested, so an error that shows only when the last bytes are
        // flushed still fails the step.
        out.close();
        mT.line("host writes " + winshim::toWindowsPath(path) + " (" +
                std::to_string(s.rest.size() + 1) + " bytes)");
        return out ? true : fail(s, "cannot write " + path);
    }
    if (s.verb == "open" || s.verb == "update") {
        const bool open = s.verb == "open";
        mT.line(std::string("-> ") + kWire + (open ? "openInSession" : "propagateUpdates") + " (" +
                joinedWords(w, 0) + ")");
        if (open) {
            xrchandle<DBModelSeq_X12> seq(DBModelSeq_X12::create());
            for (const std::string& m : w)
                seq->append(model(m));
            Transcript::Nested in(mT);
            mApp->openInSession(seq);
            returned();
        } else {
            xrchandle<UpdatedDBModelSeq_X12> seq(UpdatedDBModelSeq_X12::create());
            for (const std::string& m : w)
                seq->append(xrchandle<UpdatedDBModel_X12>(
                    new UpdatedDBModel_X12_i(model(m), {}, 0, 1, 0, xstring())));
            Transcript::Nested in(mT);
            mApp->propagateUpdates(seq);
            returned();
        }
        Transcript::Nested in(mT);
        mT.line("= done");
        return true;
    }
    if (s.verb == "save") {
        mT.line(std::string("-> ") + kWire + "saveModels (" + joinedWords(w, 1) + " to " + w[0] +
                ", no folder given)");
        xrchandle<DBModelSeq_X12> seq(DBModelSeq_X12::create());
        for (size_t i = 1; i < w.size(); ++i)
            seq->append(model(w[i]));
        Transcript::Nested in(mT);
        mApp->saveModels(seq, {}, w[0].c_str(), "", 0, {});
        returned();
        mT.line("= done");
        return true;
    }
    if (s.verb == "present") {
        mT.line(std::string("-> ") + kWire + "isPresentModelInSession ()");
        Transcript::Nested in(mT);
        const int n = mApp->isPresentModelInSession();
        returned();
        mT.line("= " + std::to_string(n));
        // Compared as text: an answer of 2 matches "2" in the script but not "02".
        return std::to_string(n) == w[0]
                   ? true
                   : fail(s, "answered " + std::to_string(n) + ", expected " + w[0]);
    }
    // erase
    mT.line(std::string("-> ") + kWire + "eraseFromSession (" + w[0] + ")");
    Transcript::Nested in(mT);
    const bool erased = mApp->eraseFromSession(w[0].c_str());
    returned();
    mT.line(std::string("= ") + (erased ? "true" : "false"));
    return (erased ? "true" : "false") == w[1]
               ? true
               : fail(s, std::string("answered ") + (erased ? "true" : "false") + ", expected " +
                             w[1]);
}

void ReleaseOrder::lastCallReturned() {
    const std::lock_guard<std::mutex> order(mOrder);
    mLastCallReturned = true;
}

// The lock is held while drop runs, so a lastCallReturned arriving meanwhile waits and cannot make
// this release look late. drop must not call back into this object, as a std::mutex cannot be
// locked twice by the same thread.
void ReleaseOrder::release(const std::function<void()>& drop) {
    const std::lock_guard<std::mutex> order(mOrder);
    drop();
    mAfterLastCall = mLastCallReturned;
}

bool ReleaseOrder::afterLastCall() const {
    const std::lock_guard<std::mutex> order(mOrder);
    return mAfterLastCall;
}

std::string releaseVerdict(const std::string& spec, bool passed, const ReleaseOrder& order,
                           bool byException) {
    if (passed)
        return order.afterLastCall() ? "" : "every step passed after the release in " + spec;
    return byException ? "" : "the step did not fail with the library's exception";
}
