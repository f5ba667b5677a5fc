/*
 * Plays the host side of an adapter conversation: it answers client callbacks with canned or
 * simple values and writes each exchange to a transcript. A callback first passes through
 * called(), which logs the operation and its arguments and then runs pending one-shot hooks. The
 * result is logged after that, mostly through answered(), so whatever a hook writes lands between
 * the call and its answer. The factory hands out the client, and hostNxRegistration() builds a
 * registration record set of the kind getAppRegistration() reads.
 */
#include "hostclient.h"
#include "xtext.h"

#include <winshim/path.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <utility>

namespace {

// A null pointer gives the bare word null, while an empty string gives a pair of quotes, so the
// transcript keeps the two apart. The null test must come first because append() needs a valid C
// string. Quotes inside the text are not escaped.
std::string quoted(const char* s) {
    if (!s)
        return "null";
    std::string q(1, '"');
    q.append(s);
    q.push_back('"');
    return q;
}

}  // namespace

// The match is exact and case-sensitive. The names are the same ones the methods below pass to
// called(), so a callback that is added or renamed has to change in both places.
bool HostClient::isCallback(const std::string& operation) {
    static const char* const kCallbacks[] = {"notifyPropagateUpdatesContinue",
                                             "getDefaultLocation",
                                             "getManagedDirectory",
                                             "getLocationId",
                                             "saveToWS",
                                             "requestStateReset",
                                             "getPreference",
                                             "getAppRegistration",
                                             "showMsg",
                                             "msgBox",
                                             "registerServer",
                                             "unregisterServer",
                                             "shutdownClient",
                                             "isRequiredStateReset"};
    return std::any_of(std::begin(kCallbacks), std::end(kCallbacks),
                       [&](const char* c) { return operation == c; });
}

HostClient::HostClient(Transcript& transcript, std::string workspace)
    : mT(transcript), mWorkspace(std::move(workspace)) {}

void HostClient::called(const char* operation, const std::string& args) {
    // With operation getDefaultLocation and empty args this logs "<-
    // appadapter_x12-Client_X12-getDefaultLocation ()".
    mT.line(std::string("<- appadapter_x12-Client_X12-") + operation + " (" + args + ")");
    // exchange() empties the slot before the hook runs, so the hook fires once, can install a
    // successor, and is not run again if it causes another callback.
    if (mOnNextCall)
        std::exchange(mOnNextCall, nullptr)();
    // Tested after the next-call hook has finished, so a hook that one installs for this same
    // operation fires during the current call. A call to a different operation leaves it waiting.
    if (mOnCall && mOnCallOperation == operation)
        std::exchange(mOnCall, nullptr)();
}

void HostClient::answered(const std::string& answer) {
    // The nesting lasts only until this function returns, so just the answer line is written
    // inside it.
    Transcript::Nested in(mT);
    mT.line("= " + answer);
}

int HostClient::notifyPropagateUpdatesContinue(const char* locationId,
                                               xrchandle<UpdatedDBModelSeq_X12> allowUpdate,
                                               xrchandle<UpdatedDBModelSeq_X12> preventUpdate,
                                               xrchandle<xstringdictionary>) {
    // Null sequences are legal here and count as 0. The location, the two counts and nothing of
    // the fourth argument reach the transcript.
    called("notifyPropagateUpdatesContinue",
           quoted(locationId) + ", allow " +
               std::to_string(allowUpdate.isNull() ? 0 : allowUpdate->length()) + ", prevent " +
               std::to_string(preventUpdate.isNull() ? 0 : preventUpdate->length()));
    // The logged answer and the returned value are written separately, so a change to one needs
    // the same change to the other.
    answered("1 (continue)");
    return 1;
}

xstring HostClient::getDefaultLocation() {
    called("getDefaultLocation", "");
    answered(quoted(kLocation));
    return xstring(kLocation);
}

xstring HostClient::getManagedDirectory(const char* locationId) {
    called("getManagedDirectory", quoted(locationId));
    // The null test guards the comparison. Case is ignored, so a location differing from kLocation
    // only in case still gets the workspace, while null or another name gets an empty string.
    const bool known = locationId && winshim::equalsIgnoreCase(locationId, kLocation);
    answered(known ? quoted(mWorkspace.c_str()) : "\"\" (unknown location)");
    return xstring(known ? mWorkspace.c_str() : "");
}

xstring HostClient::getLocationId(const char* path, unsigned char) {
    called("getLocationId", quoted(path));
    answered(quoted(kLocation));
    return xstring(kLocation);
}

xrchandle<DBModelDict_X12> HostClient::saveToWS(xrchandle<SavedDBModelSeq_X12> models,
                                                const char* app, const char* version,
                                                const char* locationId,
                                                xrchandle<AdapterConflicts_X12>) {
    // A null sequence is treated as empty: the loop is skipped and the caller gets an empty
    // dictionary, not a null handle.
    const int n = models.isNull() ? 0 : models->length();
    called("saveToWS", std::string(app ? app : "null") + " " + (version ? version : "null") + ", " +
                           quoted(locationId) + ", " + std::to_string(n) + " models");
    xrchandle<DBModelDict_X12> saved(DBModelDict_X12::create());
    Transcript::Nested in(mT);
    for (int i = 0; i < n; ++i) {
        xrchandle<DBModel_X12> m = models->get(i)->getModel();
        xrchandle<ContentItem_X12> content = m->getPrimaryContent();
        // A model without primary content gets an empty path here and still goes on to be stored
        // below.
        const std::string path = content.isNull() ? "" : text(content->getRootPath());
        std::error_code ec;
        // The error_code overload reports a failed lookup without throwing. Failure only changes
        // the transcript line to "(missing)"; the model is still added to the result. The
        // converted path is used for the lookup, and the path as received is logged.
        const auto size = std::filesystem::file_size(winshim::toLinuxPath(path), ec);
        mT.line("file " + path + (ec ? " (missing)" : " (" + std::to_string(size) + " bytes)") +
                " for " + text(m->getCadName()));
        // The CAD name is the key, so models sharing a name share a key.
        saved->set(text(m->getCadName()).c_str(), m);
    }
    // n counts the models received, which can exceed the number of distinct keys in the
    // dictionary.
    mT.line("= " + std::to_string(n) + " models in " + (locationId ? locationId : "null"));
    return saved;
}

void HostClient::requestStateReset() {
    called("requestStateReset", "");
    // Set after called() returns, so a hook fired by this call still sees the earlier value.
    mStateResetAsked = true;
    answered("done");
}

xany HostClient::getPreference(const char* name) {
    called("getPreference", quoted(name));
    answered("null (no preference)");
    return xany::null();
}

xrchandle<AppRegistration_L01> HostClient::getAppRegistration() {
    called("getAppRegistration", "");
    // brief serves the transcript only. The caller receives mRegistration itself, even when it is
    // null.
    std::string brief = "null";
    if (!mRegistration.isNull()) {
        brief = text(mRegistration->getAppName());
        xrchandle<AppRegRecord_L01> start;
        xrchandle<AppRegRecordMap_L01> map = mRegistration->getRegRecordMap();
        // The order matters: the map is checked before find() is called on it, and start is read
        // only if find() succeeded and filled it with a non-null record.
        if (!map.isNull() && map->find("CADStartupCommand", &start) && !start.isNull())
            brief += ", CADStartupCommand " + text(start->getValue().toXString());
    }
    answered(brief);
    return mRegistration;
}

void HostClient::showMsg(const char* msg, int type) {
    called("showMsg", quoted(msg) + ", " + std::to_string(type));
    answered("shown");
}

// Returns 1 at once, without waiting for input, so an adapter that asks a question carries on as
// if OK had been chosen.
int HostClient::msgBox(const char* msg, const char* title, int type, int buttons) {
    called("msgBox", quoted(msg) + ", " + quoted(title) + ", " + std::to_string(type) + ", " +
                         std::to_string(buttons));
    answered("1 (OK)");
    return 1;
}

void HostClient::registerServer(const char* params) {
    called("registerServer", quoted(params));
    answered("done");
}

void HostClient::unregisterServer(const char* params) {
    called("unregisterServer", quoted(params));
    answered("done");
}

void HostClient::shutdownClient() {
    called("shutdownClient", "");
    answered("done");
}

unsigned char HostClient::isRequiredStateReset() {
    called("isRequiredStateReset", "");
    answered("false");
    return 0;
}

xrchandle<Client_X12> HostClientFactory::getClient(const char* name) {
    // Logged directly instead of through called(), so asking for the client does not use up a
    // pending hook.
    mT.line(std::string("<- appadapter_x12-ClientFactory_X12-getClient (") + quoted(name) + ")");
    Transcript::Nested in(mT);
    mT.line("= the host's client");
    return xrchandle<Client_X12>(static_cast<Client_X12*>(mClient.get()));
}

xrchandle<AppRegistration_L01> hostNxRegistration(const std::string& ugiiDir) {
    xrchandle<AppRegRecordMap_L01> map(AppRegRecordMap_L01::create());
    // The name serves both as the map key and as a field of the record, which keeps the two
    // identical.
    auto add = [&](const char* name, const std::string& value, int type) {
        map->set(name,
                 xrchandle<AppRegRecord_L01>(new AppRegRecord_L01_i(
                     xstring(name), xany(xstring(value.c_str())), type, xstring(name), 1, 1, 1)));
    };
    add("CadToolName", "Unigraphics", 0);
    add("CadToolMajorVersion", "22", 0);
    add("CadToolMinorVersion", "0", 0);
    add("CadToolLoadPoint", ugiiDir, 2);
    add("CADStartupCommand", ugiiDir + "ugraf.exe", 1);
    return xrchandle<AppRegistration_L01>(
        new AppRegistration_L01_i(xstring("AdapterUG22"), xstring("AdapterUG22"), map));
}
