// Starting NX: the launcher (the host's registered start command) and the NX
// application adapter (NX's router, once per model).
#include <appadapter_i/launch.h>
#include <btk/process.h>

#include <coretools/msgcat.h>
#include <coretools/msgids.h>

#include <string>
#include <utility>
#include <vector>

#include "adapter/debuglog.h"
#include "adapter/helpers.h"
#include "adapter/nxadapter.h"
#include "adapter/nxregistrar.h"
#include "adapter/onehostthread.h"

namespace {

xstring nxText() {
    xstring nx;
    msg_id_to_xstring(&nx, msgid::kNx);
    return nx;
}

[[noreturn]] void launchMissing(const char16_t* what) {
    const std::u16string nx = nxText().wide();
    xstring text;
    msg_id_to_xstring(&text, msgid::kRegistrationValueMissing, nx.c_str(), what);
    throwApplicationLaunch(text.c_str());
}

[[noreturn]] void throwXAA(const char* text) {
    xthrow(xrcunihandle<xthrowable>(new XAA_i(xstring(text), nullptr)));
}

}  // namespace

// ===========================================================================
// CadLauncher_ug
// ===========================================================================

void CadLauncher_ug::setClient(xrchandle<Client_X12> client) {
    // The client replaced goes after the lock: its release may run code.
    const std::lock_guard<std::mutex> lock(mClientLock);
    std::swap(mClient, client);
}

bool CadLauncher_ug::hasClient() {
    const std::lock_guard<std::mutex> lock(mClientLock);
    return static_cast<bool>(mClient);
}

void CadLauncher_ug::refuseWithoutClient() {
    // Not yet initialized, or initialized with null: the host's fault, not
    // the registration's.
    const std::u16string nx = nxText().wide();
    xstring text;
    msg_id_to_xstring(&text, msgid::kNoHostClient, nx.c_str());
    throwApplicationLaunch(text.c_str());
}

int CadLauncher_ug::launchCad() {
    xrchandle<Client_X12> client;
    {
        const std::lock_guard<std::mutex> lock(mClientLock);
        client = mClient;
    }
    if (!client)
        refuseWithoutClient();
    xrchandle<AppRegistration_L01> registration = client->getAppRegistration();
    // Released inside the host's answers: no NX that nobody will connect to
    // (the handshake wait then ends as released).
    if (mReleased.load())
        return 0;
    if (!registration)
        launchMissing(u"AppRegistration");
    xrchandle<AppRegRecordMap_L01> records = registration->getRegRecordMap();
    if (!records)
        launchMissing(u"AppRegRecordMap");
    xrchandle<AppRegRecord_L01> record;
    if (!records->find("CADStartupCommand", &record) || !record)
        launchMissing(u"CADStartupCommand");
    // Only a set text is a command: a value that is null, was never set or
    // is of another kind is a missing record (never the command "uninit").
    const std::optional<std::string> command = mhvxHelper::registrationText(record->getValue());
    if (!command)
        launchMissing(u"CADStartupCommand");
    if (command->empty()) {
        const std::u16string nx = nxText().wide();
        xstring text;
        msg_id_to_xstring(&text, msgid::kNotStarted, nx.c_str());
        throwApplicationLaunch(text.c_str());
    }
    // Checked last just before the start: a release after it finds NX
    // started and reported, and the handshake wait ends that NX.
    if (mReleased.load())
        return 0;
    // The command line as registered, run by the layer's whole-command-line
    // rule (an unquoted path with blanks that names a file runs as such).
    int pid = 0;
    ProcessHelper::shellProcess(command->c_str(), false, "", 0, &pid);
    return pid;
}

// ===========================================================================
// mhvxAppAdapter_clnt_ug
// ===========================================================================

mhvxAppAdapter_clnt_ug::mhvxAppAdapter_clnt_ug(const char* name, CadSessionInterface* session,
                                               CadIdleInterface* idle,
                                               xrchandle<AppDescriptor_L01> descriptor,
                                               xrchandle<AppRegistrar_L01> registrar)
    : mhvxAppAdapter_clnt(name, session, idle, std::move(descriptor), std::move(registrar)) {
    debugLogPath("ug", DebugLogCadClient);
    mhvxHelper::printEnvironment("UG CadAdapter");
}

mhvxAppAdapter_clnt_ug::~mhvxAppAdapter_clnt_ug() {
    if (mBackRef)
        mBackRef->setAppAdapter(nullptr);
}

bool mhvxAppAdapter_clnt_ug::isCadConnected() {
    const HostCall call;
    CadSessionInterface* session = getSession();
    return session && session->getAppAdapterProxy(ProxyModeNoConnect).get() != nullptr;
}

bool mhvxAppAdapter_clnt_ug::isCadRunning() { return CadLauncher_ug().isCadRunning(); }

bool mhvxAppAdapter_clnt_ug::showMessage(const char* text, int type) {
    const xrchandle<mhvxClientRelay> relay = getClientRelay();
    if (!relay)
        return false;
    relay->showMsg(text, type);
    return true;
}

void mhvxAppAdapter_clnt_ug::openInSession(xrchandle<DBModelSeq_X12> modelsToOpen) {
    if (isAsyncCommEnabled()) {
        mhvxAppAdapter_clnt::openInSession(std::move(modelsToOpen));
        return;
    }
    const xstring router = getRouterPath();
    if (router.isNull())
        throwXAA("Failed to launch Unigraphics - Unable to retrieve UG Router path.");
    prependUgiiToPath();
    const std::string version = std::string("-version=V") + nxInternalVersion() + ".0";
    const int count = modelsToOpen ? modelsToOpen->length() : 0;
    for (int i = 0; i < count; ++i) {
        xrchandle<DBModel_X12> model = modelsToOpen->get(i);
        xrchandle<ContentItem_X12> content = model ? model->getPrimaryContent() : nullptr;
        if (!content)
            continue;
        const xstring root = content->getRootPath();
        if (root.isNull() || root.isUninit())
            continue;
        DebugLogHolder::instance().log(2, "mhvxAppAdapter_clnt_ug::openInSession called with %s",
                                       root.str().c_str());
        // An argument vector, never a command line: a quote in the path
        // cannot end the quoting and add arguments to the router.
        const std::vector<std::string> argv = {router.str(), "-ug", "-enable_cancel", version,
                                               root.str()};
        btkProcess process;
        if (!process.Start(router.c_str(), argv, ".", 3))
            throwXAA("Failed to launch Unigraphics - Unable to create process to launch.");
    }
}

int mhvxAppAdapter_clnt_ug::isPresentModelInSession() {
    const HostCall call(sessionSlot(), "mhvxAppAdapter_clnt::isPresentModelInSession");
    if (isAsyncCommEnabled())
        return mhvxAppAdapter_clnt::isPresentModelInSession();
    return call.session()->getAppAdapterProxy(ProxyModeNoConnect) ? 2 : 0;
}
