/*
 * Keeps an in-memory model session and answers the host's calls on it. Opening reads each model's
 * file into the session, saving writes that kept content out again, and an update reads it anew,
 * so the disk is touched only at those moments. Saving and updating call back into the host in the
 * middle of the host's own call: a save asks for what it was not told and then reports the files
 * written, and an update waits for the host's verdict before reloading. Models are matched by
 * CadName throughout, and failures leave as XAA exceptions.
 */
#include "nxcadside.h"

#include <ciprpctypes/ciprpctypes_i.h>
#include <rpcinterfaces/dispatch.h>
#include <winshim/path.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "appadapter_x12_dispatch.h"

namespace {

// The sequence is created even when there is no model, so the receiver gets an empty list and not
// a null one.
[[noreturn]] void raiseXAA(const std::string& text, xrchandle<DBModel_X12> model) {
    xrchandle<DBModelSeq_X12> models(DBModelSeq_X12::create());
    if (!model.isNull())
        models->append(model);
    xthrow(xrcunihandle<xthrowable>(new XAA_i(xstring(text.c_str()), models)));
}

// A null text becomes empty here, which lets the callers below treat null and empty alike.
std::string text(const xstring& s) { return s.isNull() ? std::string() : s.str(); }

// The last element of a Windows text.
std::string fileName(const std::string& path) {
    // The colon counts as a separator too, so "N:a.prt" gives "a.prt", as "N:\parts\a.prt" does. A
    // path that ends in a separator gives an empty name, for which saveModels has a fallback.
    const size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A model like `from` whose primary content now lies at `path` in `locationId`.
xrchandle<DBModel_X12> savedCopy(const xrchandle<DBModel_X12>& from, const std::string& path,
                                 const std::string& locationId) {
    // Builds new objects and leaves the caller's model as it was. A model without a primary
    // content still gets one, named "primary", because the saved file has to be named somewhere.
    xrchandle<ContentItem_X12> old = from->getPrimaryContent();
    xrchandle<ContentItem_X12> content(new ContentItem_X12_i(
        old.isNull() ? xstring("primary") : old->getName(),
        old.isNull() ? xstring() : old->getCategory(), old.isNull() ? xstring() : old->getRole(),
        xstring(path.c_str()), old.isNull() ? xrchandle<xanysequence>() : old->getMemberPaths()));
    return xrchandle<DBModel_X12>(new DBModel_X12_i(
        from->getCadName(), from->getLibraryCadName(), from->getName(), from->getNumber(), content,
        from->getContentItems(), from->getAuthoringApp(), from->getDBTimestamp(),
        xstring(locationId.c_str())));
}

}  // namespace

bool nxReadFile(const std::string& windowsPath, std::string& content) {
    const std::string path = winshim::toLinuxPath(windowsPath);
    if (path.empty())
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    content = all.str();
    // Tests the input stream and not the text stream: inserting an empty file's buffer sets the
    // fail bit on the latter, and an empty file is a valid read with empty content.
    return !in.bad();
}

NxCadSide::NxCadSide(CadConnection* connection)
    : AppAdapter_X12_i(nullptr), mConnection(connection) {}

void NxCadSide::exitIfAsked(const char* operation) {
    const char* which = std::getenv("MHVX_NXSIM_EXIT_IN");
    // Ends without destructors or exit handlers, so no reply to the call in progress is sent. The
    // name must match exactly, and it is checked first in each operation so that nothing has
    // changed yet.
    if (which && std::string(which) == operation)
        std::_Exit(3);
}

NxCadSide::Model* NxCadSide::find(const std::string& cadName) {
    for (Model& m : mModels)
        if (m.cadName == cadName)
            return &m;
    return nullptr;
}

// Fetched anew for each use, and raises when null, so callers can chain a call on the result
// without a check.
xrchandle<Client_X12> NxCadSide::client() {
    xrchandle<Client_X12> c = mConnection->getRemoteClient();
    if (c.isNull())
        raiseXAA("The host's client is not reachable", {});
    return c;
}

void NxCadSide::openInSession(xrchandle<DBModelSeq_X12> modelsToOpen) {
    exitIfAsked("openInSession");
    const int n = modelsToOpen.isNull() ? 0 : modelsToOpen->length();
    for (int i = 0; i < n; ++i) {
        xrchandle<DBModel_X12> model = modelsToOpen->get(i);
        if (model.isNull())
            continue;
        xrchandle<ContentItem_X12> primary = model->getPrimaryContent();
        if (primary.isNull() || primary->getRootPath().isNull())
            continue;
        const std::string path = primary->getRootPath().str();
        Model m{text(model->getCadName()), path, text(model->getLocationID()), {}};
        // Reads into a local model, so a failed read leaves an entry already in the session
        // untouched. Models opened earlier in the same call stay open.
        if (!nxReadFile(path, m.content))
            raiseXAA("Cannot open " + path, model);
        // Replacing the present entry keeps one entry per CadName, which find relies on since it
        // returns the first match.
        if (Model* present = find(m.cadName))
            *present = std::move(m);
        else
            mModels.push_back(std::move(m));
    }
}

void NxCadSide::setDefaultLocation(const char* locationId, const char* managedDir) {
    exitIfAsked("setDefaultLocation");
    // Null is stored as empty, which saveModels takes as no default.
    mDefaultLocationId = locationId ? locationId : "";
    mDefaultManagedDir = managedDir ? managedDir : "";
}

void NxCadSide::saveModels(xrchandle<DBModelSeq_X12> modelsToSave, xrchandle<xstringsequence>,
                           const char* targetLocationId, const char* targetManagedDir,
                           unsigned char, xrchandle<DBModelSeq_X12>) {
    exitIfAsked("saveModels");
    std::string location = targetLocationId ? targetLocationId : "";
    std::string dir = targetManagedDir ? targetManagedDir : "";
    // The location is settled before the folder, because the folder depends on it. The order is
    // the call's target, then the stored default, then the host's answer.
    if (location.empty())
        location =
            !mDefaultLocationId.empty() ? mDefaultLocationId : text(client()->getDefaultLocation());
    // The stored folder belongs to the stored location only. With default "A" and a target of "B",
    // the host is asked for B's folder even though a default folder is set.
    if (dir.empty())
        dir = location == mDefaultLocationId && !mDefaultManagedDir.empty()
                  ? mDefaultManagedDir
                  : text(client()->getManagedDirectory(location.c_str()));
    // Also guards dir.back() below, which needs a text that is not empty.
    if (dir.empty())
        raiseXAA("No managed directory for location " + location, {});

    xrchandle<SavedDBModelSeq_X12> saved(SavedDBModelSeq_X12::create());
    const int n = modelsToSave.isNull() ? 0 : modelsToSave->length();
    for (int i = 0; i < n; ++i) {
        xrchandle<DBModel_X12> model = modelsToSave->get(i);
        if (model.isNull())
            continue;
        Model* m = find(text(model->getCadName()));
        if (!m)
            raiseXAA("Model " + text(model->getCadName()) + " is not in the session", model);
        const std::string name = fileName(m->path).empty() ? m->cadName : fileName(m->path);
        // Adds the backslash only when it is missing: "N:\ws" and "N:\ws\" both give "N:\ws\a.prt"
        // for a model opened from "N:\parts\a.prt".
        const std::string target = dir + (dir.back() == '\\' ? "" : "\\") + name;
        const std::string linuxTarget = winshim::toLinuxPath(target);
        std::ofstream out(linuxTarget, std::ios::binary | std::ios::trunc);
        out << m->content;
        // Closing flushes the buffer, so the one test below sees a failed open, a failed write and
        // a failed flush.
        out.close();
        if (linuxTarget.empty() || !out)
            raiseXAA("Cannot write " + target, model);
        // The session entry moves to the new place only once its file is written. The next save
        // then takes the file name from this path.
        m->path = target;
        m->locationId = location;
        saved->append(xrchandle<SavedDBModel_X12>(new SavedDBModel_X12_i(
            savedCopy(model, target, location), xrchandle<NDInstantiatorSeq_L01>(), 1)));
    }
    // One report for the whole save, sent after the last file is written. An exception in the loop
    // skips it, so the host hears of no partial save.
    client()->saveToWS(saved, "UG", "22", location.c_str(), xrchandle<AdapterConflicts_X12>());
}

void NxCadSide::propagateUpdates(xrchandle<UpdatedDBModelSeq_X12> updatedModels) {
    exitIfAsked("propagateUpdates");
    xrchandle<UpdatedDBModelSeq_X12> allow(UpdatedDBModelSeq_X12::create());
    xrchandle<UpdatedDBModelSeq_X12> prevent(UpdatedDBModelSeq_X12::create());
    xrchandle<xstringdictionary> reasons(xstringdictionary::create());
    std::string location;
    const int n = updatedModels.isNull() ? 0 : updatedModels->length();
    for (int i = 0; i < n; ++i) {
        xrchandle<UpdatedDBModel_X12> u = updatedModels->get(i);
        xrchandle<DBModel_X12> model = u.isNull() ? xrchandle<DBModel_X12>() : u->getModel();
        if (model.isNull())
            continue;
        // The call carries one location for all the updates: the first that is not empty.
        if (location.empty())
            location = text(model->getLocationID());
        const std::string name = text(model->getCadName());
        if (find(name)) {
            allow->append(u);
        } else {
            prevent->append(u);
            reasons->set(name.c_str(), xstring("not in session"));
        }
    }
    // Zero from the host means do not continue, and the session keeps its old contents. The call
    // is made even when the allowed list is empty, so the host also learns what was refused and
    // why.
    if (client()->notifyPropagateUpdatesContinue(location.c_str(), allow, prevent, reasons) == 0)
        return;
    for (int i = 0; i < allow->length(); ++i) {
        xrchandle<DBModel_X12> model = allow->get(i)->getModel();
        xrchandle<ContentItem_X12> primary = model->getPrimaryContent();
        Model* m = find(text(model->getCadName()));
        if (primary.isNull() || primary->getRootPath().isNull())
            continue;
        const std::string path = primary->getRootPath().str();
        if (!nxReadFile(path, m->content))
            raiseXAA("Cannot read the update " + path, model);
        // Set after the read has succeeded, so the path names a file that was read. The model's
        // location stays as it was.
        m->path = path;
    }
}

void NxCadSide::enableCommands(xrchandle<xstringsequence> commands, unsigned char enable) {
    exitIfAsked("enableCommands");
    const int n = commands.isNull() ? 0 : commands->length();
    for (int i = 0; i < n; ++i) {
        const std::string c = text(commands->get(i));
        auto at = std::find(mDisabledCommands.begin(), mDisabledCommands.end(), c);
        // The list holds each command at most once, so disabling twice needs only one enabling,
        // and enabling a command that is not listed does nothing.
        if (enable && at != mDisabledCommands.end())
            mDisabledCommands.erase(at);
        else if (!enable && at == mDisabledCommands.end())
            mDisabledCommands.push_back(c);
    }
}

unsigned char NxCadSide::eraseFromSession(const char* locationID) {
    exitIfAsked("eraseFromSession");
    const std::string location = locationID ? locationID : "";
    const size_t before = mModels.size();
    // A null location is compared as empty and so removes the models that were opened without one.
    std::erase_if(mModels, [&](const Model& m) { return m.locationId == location; });
    return mModels.size() != before;
}

int NxCadSide::isPresentModelInSession() {
    exitIfAsked("isPresentModelInSession");
    // Answers the number of models, not just zero or one.
    return static_cast<int>(mModels.size());
}

void NxCadSide::setPopulateSystemParamsArgMetadata(xrchandle<xstringsequence>) {
    exitIfAsked("setPopulateSystemParamsArgMetadata");
}

xany NxCadSide::test(int, xany data) {
    exitIfAsked("test");
    return data;
}

void NxCallHandler::handleCall(xrcunihandle<xobject> target, cipXMLSoapCall* call,
                               cipXMLSoapResponse* response) {
    if (Test_X12* t = Test_X12::softcast(target.get())) {
        // A false answer means that the interface has no call of this name, which becomes an RPC
        // error for the caller.
        if (!dispatchTest_X12(xrchandle<Test_X12>(t), *call, *response))
            throwXRpc(("Unrecognized call name: " + std::string(call->getName().view())).c_str());
        return;
    }
    rpcIncomingCallHandler().handleCall(std::move(target), call, response);
}
