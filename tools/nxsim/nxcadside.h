#pragma once
// The CAD-side half inside the simulated NX: the object served as
// "AppAdapter#1". It keeps a model session (each model's content read from
// its primary content's root path at open), saves session models into a
// workspace folder, takes updated models back, erases models by location,
// and calls the host through "Client#1" where an operation needs it:
//
//   saveModels        getDefaultLocation / getManagedDirectory when no target
//                     was given, then saveToWS with the saved models
//   propagateUpdates  notifyPropagateUpdatesContinue; reloads when allowed
//
// Errors reach the host as XAA with the models concerned. When the
// environment variable MHVX_NXSIM_EXIT_IN names an operation, the process
// ends at once (status 3) when that operation is called, as a CAD system
// dying in the middle of a call would.
//
// Host thread only, like everything on the endpoint.

#include <adapter/cadconnection.h>
#include <ciprpcvcsoap/cipsoapserver.h>

#include <string>
#include <vector>

#include "appadapter_x12_i.h"

class NxCadSide : public AppAdapter_X12_i {
public:
    // connection: the channel on which "Client#1" is reached; outlives this.
    explicit NxCadSide(CadConnection* connection);

    void openInSession(xrchandle<DBModelSeq_X12> modelsToOpen) override;
    void setDefaultLocation(const char* locationId, const char* managedDir) override;
    void saveModels(xrchandle<DBModelSeq_X12> modelsToSave, xrchandle<xstringsequence> formats,
                    const char* targetLocationId, const char* targetManagedDir,
                    unsigned char forceSaveDependents,
                    xrchandle<DBModelSeq_X12> forceSaveModels) override;
    int getSaveModelsMode() override { return 0; }
    void propagateUpdates(xrchandle<UpdatedDBModelSeq_X12> updatedModels) override;
    void enableCommands(xrchandle<xstringsequence> commands, unsigned char enable) override;
    unsigned char eraseFromSession(const char* locationID) override;
    int isPresentModelInSession() override;
    void setPopulateSystemParamsArgMetadata(xrchandle<xstringsequence> metadata) override;
    void onIdle() override {}
    void playCadTrailCommand(xrchandle<CadTrailCommand_L01>) override {}
    // Answers the data it was given.
    xany test(int testId, xany data) override;

    // One model in the session.
    struct Model {
        std::string cadName;
        std::string path;  // Windows text it was read from (or saved to)
        std::string locationId;
        std::string content;
    };
    const std::vector<Model>& models() const { return mModels; }
    const std::vector<std::string>& disabledCommands() const { return mDisabledCommands; }

private:
    void exitIfAsked(const char* operation);
    Model* find(const std::string& cadName);
    xrchandle<Client_X12> client();

    CadConnection* mConnection;
    std::vector<Model> mModels;
    std::vector<std::string> mDisabledCommands;
    std::string mDefaultLocationId;
    std::string mDefaultManagedDir;
};

// The object served as "Test#1": answers the map it was given (the small
// call of the channel's measurements).
class NxTest : public Test_X12_i {
public:
    xrchandle<xstringdictionary> test(xrchandle<xstringdictionary> argMap) override {
        return argMap;
    }
};

// The CAD side's incoming calls: Test_X12 targets here (the host's incoming
// dispatch serves only the interfaces the CAD side calls), every other call
// through the adapter's dispatch.
class NxCallHandler : public cipXMLSoapCallHandler {
public:
    void handleCall(xrcunihandle<xobject> target, cipXMLSoapCall* call,
                    cipXMLSoapResponse* response) override;
};

// Reads a file named by a Windows text; false when it cannot be read.
bool nxReadFile(const std::string& windowsPath, std::string& content);
