#pragma once
// The host's side of the callbacks: the Client_X12 the CAD side calls through
// "Client#1", and the client factory the adapter asks for it. Every callback
// goes into the transcript with its wire name, its arguments in brief and the
// answer; a save lists the files it wrote as the host finds them on disk.
//
// Locations: one, "WS1" (the default), kept in the workspace folder given.

#include <functional>
#include <string>

#include "appadapter_x12_i.h"
#include "cadadapter_l01_i.h"
#include "transcript.h"

class HostClient : public Client_X12_i {
public:
    // workspace: a Windows text (as the CAD side is told it).
    HostClient(Transcript& transcript, std::string workspace);

    // The registration answered to getAppRegistration (null until set).
    void setRegistration(xrchandle<AppRegistration_L01> registration) {
        mRegistration = registration;
    }
    // Whether the CAD side has asked for its state reset.
    bool stateResetAsked() const { return mStateResetAsked; }
    // Runs once, inside the next callback, after its line.
    void onNextCall(std::function<void()> f) { mOnNextCall = std::move(f); }
    // Runs once, inside the next callback of that operation, after its line.
    void onCall(std::string operation, std::function<void()> f) {
        mOnCallOperation = std::move(operation);
        mOnCall = std::move(f);
    }

    int notifyPropagateUpdatesContinue(const char* locationId,
                                       xrchandle<UpdatedDBModelSeq_X12> allowUpdate,
                                       xrchandle<UpdatedDBModelSeq_X12> preventUpdate,
                                       xrchandle<xstringdictionary> preventDict) override;
    xstring getDefaultLocation() override;
    xstring getManagedDirectory(const char* locationId) override;
    xstring getLocationId(const char* path, unsigned char defaultDirOnly) override;
    xrchandle<DBModelDict_X12> saveToWS(xrchandle<SavedDBModelSeq_X12> models,
                                        const char* authoringApplicationName,
                                        const char* authoringApplicationVersion,
                                        const char* locationId,
                                        xrchandle<AdapterConflicts_X12> conflicts) override;
    void requestStateReset() override;
    xany getPreference(const char* name) override;
    xrchandle<AppRegistration_L01> getAppRegistration() override;
    void showMsg(const char* msg, int type) override;
    int msgBox(const char* msg, const char* title, int type, int buttons) override;
    void registerServer(const char* params) override;
    void unregisterServer(const char* params) override;
    void shutdownClient() override;
    unsigned char isRequiredStateReset() override;

    static constexpr const char* kLocation = "WS1";
    // Whether the name is one of the callbacks above (the operations of
    // Client_X12 the host serves), as the transcript names them.
    static bool isCallback(const std::string& operation);

private:
    // "<- <wire name> (<args>)"; the answer goes one level deeper.
    void called(const char* operation, const std::string& args);
    void answered(const std::string& answer);

    Transcript& mT;
    std::string mWorkspace;
    xrchandle<AppRegistration_L01> mRegistration;
    bool mStateResetAsked = false;
    std::function<void()> mOnNextCall;
    std::string mOnCallOperation;
    std::function<void()> mOnCall;
};

class HostClientFactory : public ClientFactory_X12_i {
public:
    HostClientFactory(Transcript& transcript, xrchandle<HostClient> client)
        : mT(transcript), mClient(client) {}
    xrchandle<Client_X12> getClient(const char* name) override;

private:
    Transcript& mT;
    xrchandle<HostClient> mClient;
};

// The records a host keeps for NX when it has none from the adapter's
// registrar: the NX folder and its start command.
xrchandle<AppRegistration_L01> hostNxRegistration(const std::string& ugiiDir);
