/*
 * Plays the host in a workspace session: it gives the editor changes to carry out and serves file
 * copies from a cache folder of numbered revisions. HostWLDClient holds that cache and, in
 * current, one content record per model name; WorkspaceSteps runs the script's steps against both.
 * The wld step obtains the editor and must precede the others except cache, which needs only the
 * client. A syncup creates a record, a syncdown replaces records only when no conflict comes back,
 * and status and clean read them. Workspace paths are handed over as Windows text and converted
 * before the disk is touched, while cache revisions keep Linux paths.
 */
#include "wldsession.h"
#include "xtext.h"

#include <winshim/path.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// The arrow gives the direction in the transcript: "<-" is a call served by the host, "->" a call
// made by it.
constexpr const char* kClientWire = "<- wldadapter_x12-WLDClient_X12-";
constexpr const char* kEditorWire = "-> wldadapter_x12-WLDEditor-";
constexpr const char* kAdapterWire = "-> wldadapter_x12-WLDAdapter_X12-";

// Gives "null" for a missing record or model, so a transcript line can be built without testing
// first.
std::string cadOf(const xrchandle<CMDBModelOneContent_X12>& mc) {
    return mc && mc->getModel() ? text(mc->getModel()->getCadName()) : std::string("null");
}

// Cuts at either kind of slash, since both Linux cache paths and Windows workspace paths come
// through here.
std::string lastComponent(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// The host's WLD client
// ---------------------------------------------------------------------------

HostWLDClient::HostWLDClient(Transcript& transcript, std::string root, std::string cacheDir)
    : mT(transcript), mRoot(std::move(root)), mCacheDir(std::move(cacheDir)) {}

// Writes the next numbered file and returns its Linux path, or an empty text on failure. With two
// revisions of bolt the next is bolt.3; the count moves on only after a complete write, so a
// failed attempt leaves the number free for the next one.
std::string HostWLDClient::addRevision(const std::string& cad, const std::string& content) {
    const std::string path = mCacheDir + "/" + cad + "." + std::to_string(mRevisions[cad] + 1);
    std::ofstream out(path, std::ios::binary);
    out << content;
    out.close();
    if (!out) {
        // A missing or read-only cache, or a folder in the way: no revision.
        std::error_code ec;
        // A half-written file is removed so that it cannot pass for a revision, but a folder of
        // that name is left alone, since fs::remove would delete it if it were empty.
        if (!fs::is_directory(path, ec))
            fs::remove(path, ec);
        return std::string();
    }
    ++mRevisions[cad];
    return path;
}

// Builds the path from the count alone and does not look at the disk. A name with no entry gives
// an empty text.
std::string HostWLDClient::newestRevision(const std::string& cad) const {
    const auto it = mRevisions.find(cad);
    return it == mRevisions.end() ? std::string()
                                  : mCacheDir + "/" + cad + "." + std::to_string(it->second);
}

// Finds the record by CAD name and answers with the caller's own model object joined to the
// recorded content. Null means that the host has no record under that name.
xrchandle<CMDBModelAllContent_X12> HostWLDClient::getModelAllContent(
    xrchandle<CMDBModel_X12> model) {
    const auto it = current.find(model ? text(model->getCadName()) : std::string());
    if (it == current.end())
        return nullptr;
    xrchandle<CMDBContentSeq_X12> contents(CMDBContentSeq_X12::create());
    contents->append(it->second->getContent());
    return xrchandle<CMDBModelAllContent_X12>(new CMDBModelAllContent_X12_i(model, contents));
}

xrchandle<CMDBModelAllContentSeq_X12> HostWLDClient::getInstanceModelContents(
    xrchandle<CMDBModel_X12>) {
    return nullptr;
}

xrchandle<CMDBModelOneContent_X12> HostWLDClient::makeModelContent(
    xrchandle<CMDBModel_X12> model, xrchandle<CMDBContent_X12> content) {
    return xrchandle<CMDBModelOneContent_X12>(new CMDBModelOneContent_X12_i(model, content));
}

// The answer is the same root whatever workspace or application is named; those two only appear in
// the transcript. A folder that cannot be created raises nothing here, because the error code is
// dropped and the root is still returned.
xstring HostWLDClient::getWLDRoot(xrchandle<CMDBWSInfo_X12> workspace, const char* appName,
                                  unsigned char create) {
    mT.line(std::string(kClientWire) + "getWLDRoot (" +
            (workspace ? text(workspace->getWSName()) : std::string("null")) + ", " +
            text(xstring(appName)) + (create ? ", create" : "") + ")");
    Transcript::Nested in(mT);
    if (create) {
        std::error_code ec;
        fs::create_directories(winshim::toLinuxPath(mRoot), ec);
    }
    mT.line("= \"" + mRoot + "\"");
    return xstring(mRoot.c_str());
}

// Copies a cache revision into the workspace, replacing a file already there. The source is a
// Linux path as addRevision made it, so only the target is converted. Errors become a false answer
// instead of an exception.
unsigned char HostWLDClient::copyContentTo(xrchandle<CMDBModelOneContent_X12> modelContent,
                                           const char* path) {
    const xrchandle<CMDBContent_X12> content = modelContent ? modelContent->getContent() : nullptr;
    const std::string source = content ? text(content->getDBPath_ReadOnlyFile()) : "null";
    const std::string target = text(xstring(path));
    mT.line(std::string(kClientWire) + "copyContentTo (" + lastComponent(source) + " -> " +
            lastComponent(target) + ")");
    Transcript::Nested in(mT);
    bool copied = false;
    // refused holds source paths, not model names, so a refusal applies to every record that
    // points at the same revision. It lasts until the next syncdown step clears the set.
    if (refused.count(source) == 0 && xstring(path).isText()) {
        std::error_code ec;
        copied = fs::copy_file(source, winshim::toLinuxPath(target),
                               fs::copy_options::overwrite_existing, ec);
    }
    mT.line(copied ? "= true" : "= false (the cache cannot give the file)");
    return copied;
}

// Takes a workspace file into the cache as a new revision and points the content at it. The path
// is set only after the revision is written, so on failure the content keeps the path it had; the
// syncup step relies on this to tell whether the file was taken.
unsigned char HostWLDClient::copyContentFrom(xrchandle<CMDBModelOneContent_X12> modelContent,
                                             const char* path) {
    const std::string cad = cadOf(modelContent);
    mT.line(std::string(kClientWire) + "copyContentFrom (" + cad + ", " + text(xstring(path)) +
            ")");
    Transcript::Nested in(mT);
    std::ifstream in2(winshim::toLinuxPath(text(xstring(path))), std::ios::binary);
    const xrchandle<CMDBContent_X12> content = modelContent ? modelContent->getContent() : nullptr;
    if (!in2 || !content) {
        mT.line("= false");
        return false;
    }
    const std::string revision =
        addRevision(cad, std::string(std::istreambuf_iterator<char>(in2), {}));
    if (revision.empty()) {
        mT.line("= false (the cache cannot take the file)");
        return false;
    }
    content->setDBPath_ReadOnlyFile(revision.c_str());
    mT.line("= true (cache revision " + lastComponent(revision) + ")");
    return true;
}

void HostWLDClient::contentDataChanged(xrchandle<CMDBModelOneContent_X12>) {}

// ---------------------------------------------------------------------------
// The workspace steps
// ---------------------------------------------------------------------------

WorkspaceSteps::WorkspaceSteps(Transcript& transcript, xrchandle<Adapter_X12> adapter,
                               std::string workspaceDir, std::string cacheDir)
    : mT(transcript), mAdapter(std::move(adapter)), mWorkspaceDir(std::move(workspaceDir)) {
    // A folder that cannot be created is not reported here; it shows later, when addRevision
    // fails. cacheDir is used before it is moved into the client, so these statements must keep
    // their order.
    std::error_code ec;
    fs::create_directories(cacheDir, ec);
    mClient = xrchandle<HostWLDClient>(
        new HostWLDClient(mT, winshim::toWindowsPath(mWorkspaceDir), std::move(cacheDir)));
}

bool WorkspaceSteps::step(const std::string& verb, const std::vector<std::string>& words,
                          const std::string& rest, std::string& why) {
    if (verb == "wld")
        return open(words[0], why);
    // Comes before the editor test because it touches only the client's cache, so a script may
    // prepare revisions ahead of its wld step. The added newline ends the file's text and is
    // stripped again when the workspace is listed.
    if (verb == "cache") {
        const std::string path = mClient->addRevision(words[0], rest + "\n");
        if (path.empty()) {
            why = "the cache cannot take a revision of " + words[0];
            return false;
        }
        mT.line("host's cache gets " + lastComponent(path) + " (" + rest + ")");
        return true;
    }
    if (!mEditor) {
        why = "no WLD adapter yet (a \"wld\" step comes first)";
        return false;
    }
    if (verb == "syncup")
        return syncUp(words, why);
    if (verb == "syncdown")
        return syncDown(words, why);
    if (verb == "status") {
        status(words);
        return true;
    }
    // Whatever verb is left is treated as clean, so the caller must pass only verbs that
    // isWorkspaceStep accepts.
    return clean(words, why);
}

// Works once per object: the adapter is let go as soon as the factory is there, so a second wld
// step fails for want of one. mEditor is assigned after the rest of the setup, which lets step()
// take its presence as the sign that mWld and the client are in place.
bool WorkspaceSteps::open(const std::string& workspace, std::string& why) {
    if (!mAdapter) {
        why = "the host has no adapter for the workspace";
        return false;
    }
    mT.line("-> adapter_x12-Adapter_X12-getWLDAdapterFactory ()");
    xrchandle<WLDAdapterFactory_X12> factory;
    {
        Transcript::Nested in(mT);
        factory = mAdapter->getWLDAdapterFactory();
        // The WLD adapter lives on its own: the host's release of the
        // adapter stays where the session puts it.
        mAdapter = xrchandle<Adapter_X12>();
        mT.line("= " + std::string(factory->giveRtti()->getName()));
    }
    mT.line("-> wldadapter_x12-WLDAdapterFactory_X12-create (" + workspace + ")");
    {
        Transcript::Nested in(mT);
        mWld = factory->create(xrchandle<CMDBWSInfo_X12>(
            new CMDBWSInfo_X12_i(workspace.c_str(), "host", "http://localhost", 1)));
        mT.line("= " + std::string(mWld->giveRtti()->getName()));
    }
    mT.line(std::string(kAdapterWire) + "setWLDClient (the host's WLD client)");
    mWld->setWLDClient(mClient);
    {
        Transcript::Nested in(mT);
        mT.line("= done");
    }
    mT.line(std::string(kAdapterWire) + "getCachedPath ()");
    {
        Transcript::Nested in(mT);
        // The call is evaluated before the line is written, so callbacks served during it appear
        // above the answer at the same depth.
        mT.line("= \"" + text(mWld->getCachedPath()) + "\"");
    }
    mT.line(std::string(kAdapterWire) + "getEditor ()");
    Transcript::Nested in(mT);
    mEditor = mWld->getEditor();
    mT.line("= " + std::string(mEditor->giveRtti()->getName()));
    listWorkspace();
    return true;
}

// Builds a fresh record for one model. An empty path becomes a null text, which marks content that
// has no cache revision yet.
xrchandle<CMDBModelOneContent_X12> WorkspaceSteps::modelContent(const std::string& cad,
                                                                const std::string& path) {
    const xrchandle<CMDBModel_X12> model(
        new CMDBModel_X12_i(cad.c_str(), ("db-" + cad).c_str(), xstring(), "part", 0));
    const xrchandle<CMDBContent_X12> content(
        new CMDBContent_X12_i("{$CAD_NAME}", "file", 0, xany::null(),
                              path.empty() ? xstring() : xstring(path.c_str()), 0));
    return xrchandle<CMDBModelOneContent_X12>(new CMDBModelOneContent_X12_i(model, content));
}

// Sends the files one by one and stops at the first that is not taken; models before it in the
// same step stay recorded. "bolt:bolt_v2.prt" syncs that file as bolt, and a plain "bolt" uses the
// name for both.
bool WorkspaceSteps::syncUp(const std::vector<std::string>& words, std::string& why) {
    for (const std::string& w : words) {
        const size_t colon = w.find(':');
        const std::string cad = w.substr(0, colon);
        const std::string file = colon == std::string::npos ? cad : w.substr(colon + 1);
        const std::string path = winshim::toWindowsPath(mWorkspaceDir + "/" + file);
        mT.line(std::string(kEditorWire) + "syncUp (" + cad + " from " + path + ")");
        Transcript::Nested in(mT);
        const xrchandle<CMDBModelOneContent_X12> mc = modelContent(cad, "");
        const xrchandle<ContentItem_X12> item(
            new ContentItem_X12_i(file.c_str(), "file", "primary", path.c_str(), {}));
        const xrchandle<xobject> answer =
            mEditor->syncUp(xrchandle<CMSyncUpModel_X12>(new CMSyncUpModel_X12_i(
                item, mc, winshim::toWindowsPath(mClient->cacheDir() + "/" + cad).c_str(), 1)));
        mT.line("= " + std::string(answer ? answer->giveRtti()->getName() : "null"));
        // The editor's answer is only logged. What decides is whether the content, created without
        // a path, has one by now, as copyContentFrom sets it after storing a revision.
        if (mc->getContent()->getDBPath_ReadOnlyFile().isNull()) {
            why = "the cache did not take " + cad;
            return false;
        }
        mClient->current[cad] = mc;
    }
    Transcript::Nested in(mT);
    listWorkspace();
    return true;
}

// Word 0 is the expected number of conflicts and the others are changes. All of them are parsed
// before the editor is called, so a bad word ends the step with neither files nor records changed.
bool WorkspaceSteps::syncDown(const std::vector<std::string>& words, std::string& why) {
    mT.line(std::string(kEditorWire) + "syncDown (" + joinedWords(words, 1) + ")");
    Transcript::Nested in(mT);
    struct Change {
        char kind;  // '+', '=', '-' or '>'
        std::string cad, newCad;
        xrchandle<CMDBModelOneContent_X12> newContent;
    };
    std::vector<Change> changes;
    xrchandle<CMDBModificationInfoSeq_X12> list(CMDBModificationInfoSeq_X12::create());
    // Refusals belong to one syncdown, so those of an earlier step must not carry over.
    mClient->refused.clear();
    for (size_t i = 1; i < words.size(); ++i) {
        std::string w = words[i];
        const bool refuse = !w.empty() && w.back() == '!';
        if (refuse)
            w.pop_back();
        Change c;
        const size_t arrow = w.find('>');
        // "bolt>nut!" loses its mark and gives kind '>', cad bolt and newCad nut. "=bolt" gives
        // kind '=' with bolt for both names.
        c.kind = arrow != std::string::npos ? '>' : w[0];
        c.cad = arrow != std::string::npos ? w.substr(0, arrow) : w.substr(1);
        c.newCad = arrow != std::string::npos ? w.substr(arrow + 1) : c.cad;
        xrchandle<CMDBModelOneContent_X12> old;
        // Only an addition may name a model without a record. The lookup sees the records from
        // before this step, so a model that is added here cannot also be updated by a later word.
        // A plain "bolt" reads as kind 'b' and is turned down here.
        if (c.kind != '+') {
            const auto it = mClient->current.find(c.cad);
            if (it == mClient->current.end() ||
                std::string("=->").find(c.kind) == std::string::npos) {
                why = "\"" + words[i] + "\": no such model in the workspace, or no such change";
                return false;
            }
            old = it->second;
        }
        if (c.kind != '-') {
            // A rename keeps the revision the old record points at, while an addition or update
            // takes the newest one. With a record at bolt.1 and a cache step that wrote bolt.2,
            // "=bolt" hands over bolt.2.
            const std::string file = c.kind == '>'
                                         ? text(old->getContent()->getDBPath_ReadOnlyFile())
                                         : mClient->newestRevision(c.cad);
            c.newContent = modelContent(c.newCad, file);
            if (refuse)
                mClient->refused.insert(file);
        }
        // The empty side tells the kind of change: no old record for an addition, no new one for a
        // deletion.
        list->append(
            xrchandle<CMDBModificationInfo_X12>(new CMDBModificationInfo_X12_i(old, c.newContent)));
        changes.push_back(c);
    }
    // A null list counts as no conflicts.
    const xrchandle<CMDBConflictSeq_X12> conflicts = mEditor->syncDown(list);
    const int n = conflicts ? conflicts->length() : 0;
    mT.line("= " + std::to_string(n) + (n == 1 ? " conflict" : " conflicts"));
    {
        Transcript::Nested more(mT);
        for (int i = 0; i < n; ++i) {
            const xrchandle<CMDBConflict_X12> c = conflicts->get(i);
            const xrchandle<CMDBModelOneContentSeq_X12> models = c->getModelList();
            std::string names;
            for (int j = 0; models && j < models->length(); ++j)
                names += (j ? ", " : "") + cadOf(models->get(j));
            mT.line("conflict, severity " + std::to_string(c->getSeverity()) + ", " + names + ": " +
                    text(c->getMessage()));
        }
        if (n > 0)
            mT.line("every item rolled back; the host keeps its records");
    }
    // Listed before the count is checked, so the transcript shows the state of the folder even
    // when the step fails.
    listWorkspace();
    if (std::to_string(n) != words[0]) {
        why = std::to_string(n) + " conflicts, expected " + words[0];
        return false;
    }
    // The records follow only when nothing conflicted, even if the script expected conflicts and
    // the step passes. Erasing the old name first and then storing the new one covers a rename:
    // bolt goes and nut takes its place.
    if (n == 0) {
        for (const Change& c : changes) {
            mClient->current.erase(c.cad);
            if (c.kind != '-')
                mClient->current[c.newCad] = c.newContent;
        }
    }
    return true;
}

// Reports only and cannot fail the step by its answer. A model without a record gets a line saying
// so, and the loop goes on to the next name.
void WorkspaceSteps::status(const std::vector<std::string>& words) {
    for (const std::string& cad : words) {
        mT.line(std::string(kAdapterWire) + "getModelSyncStatus (" + cad + ")");
        Transcript::Nested in(mT);
        const auto it = mClient->current.find(cad);
        if (it == mClient->current.end()) {
            mT.line("(the host has no record of " + cad + ")");
            continue;
        }
        xrchandle<CMDBContentSeq_X12> contents(CMDBContentSeq_X12::create());
        contents->append(it->second->getContent());
        const xrchandle<CMDBSyncStatus_X12> s = mWld->getModelSyncStatus(
            xrchandle<CMDBModelAllContent_X12>(
                new CMDBModelAllContent_X12_i(it->second->getModel(), contents)),
            0, 0);
        std::string answer;
        const std::pair<const char*, xrchandle<CMDBModelOneContentSeq_X12>> lists[] = {
            {"Same", s->getSame()},
            {"Newer", s->getNewer()},
            {"Older", s->getOlder()},
            {"Missing", s->getMissing()},
            {"Renamed", s->getRenamed()}};
        // Null and empty lists are left out, so an answer reads like "Same 1, Missing 2", in the
        // fixed order of the table above.
        for (const auto& [name, seq] : lists)
            if (seq && seq->length() > 0)
                answer += std::string(answer.empty() ? "" : ", ") + name + " " +
                          std::to_string(seq->length());
        mT.line("= " + (answer.empty() ? std::string("no lists") : answer));
    }
}

// Every name is looked up before the editor is called, so one unknown model ends the step before
// any removal is asked for.
bool WorkspaceSteps::clean(const std::vector<std::string>& words, std::string& why) {
    mT.line(std::string(kEditorWire) + "removeFilesNotInModels (" + joinedWords(words, 0) + ")");
    Transcript::Nested in(mT);
    xrchandle<CMDBModelAllContentSeq_X12> models(CMDBModelAllContentSeq_X12::create());
    for (const std::string& cad : words) {
        const auto it = mClient->current.find(cad);
        if (it == mClient->current.end()) {
            why = "no such model in the workspace: " + cad;
            return false;
        }
        xrchandle<CMDBContentSeq_X12> contents(CMDBContentSeq_X12::create());
        contents->append(it->second->getContent());
        models->append(xrchandle<CMDBModelAllContent_X12>(
            new CMDBModelAllContent_X12_i(it->second->getModel(), contents)));
    }
    const bool removed = mEditor->removeFilesNotInModels(models);
    mT.line(removed ? "= true" : "= false");
    listWorkspace();
    if (!removed)
        why = "removeFilesNotInModels answered false";
    return removed;
}

// Logs each regular file below the workspace with its content. A missing folder or an error while
// walking ends the loop quietly, and the files found so far are listed, or "none".
void WorkspaceSteps::listWorkspace() {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(mWorkspaceDir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::string content(std::istreambuf_iterator<char>(in), {});
        // Trailing line ends are dropped so that an ordinary one-line file stays on one transcript
        // line: "v2" plus a newline in bolt.prt is shown as bolt.prt: "v2".
        while (!content.empty() && (content.back() == '\n' || content.back() == '\r'))
            content.pop_back();
        files.push_back(fs::relative(it->path(), mWorkspaceDir).string() + ": \"" + content + "\"");
    }
    // Directory iteration has no specified order, so sorting keeps the transcript the same from
    // run to run.
    std::sort(files.begin(), files.end());
    mT.line("files in the workspace:" + std::string(files.empty() ? " none" : ""));
    Transcript::Nested in(mT);
    for (const std::string& f : files)
        mT.line(f);
}
