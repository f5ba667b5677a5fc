#pragma once
// The NX WLD adapter: the generic WLD adapter with NX's answers to the
// traits. NX keeps a model's secondary contents in the model's folder
// ("<name>.dir"), has instance files, never zips directory content and never
// keeps zipped content unpacked. The host gets one per workspace from the WLD
// adapter factory and uses it directly, without RPC; nothing is shared
// between two of them.

#include <wld/wldadapter.h>

class mhvxWLDAdapter_ug : public mhvxWLDAdapterImpl {
public:
    explicit mhvxWLDAdapter_ug(xrchandle<CMDBWSInfo_X12> workspace)
        : mhvxWLDAdapterImpl(std::move(workspace)) {}

    bool keepsSecondaryInModelFolder() override { return true; }
    bool keepsInstancesInGenericFolder() override { return false; }
    bool modelFolderHasDirSuffix() override { return true; }
    bool genericFolderHasDirSuffix() override { return false; }
    bool reservedTrait() override { return false; }
    xstring getCADAuthAppName() override { return "UG"; }
    bool hasInstanceFile() override { return true; }
    xstring getDefaultAppRole() override { return "GENERAL"; }
    bool useCadToolMultiPrimaryContentNames() override { return false; }
    bool supportsAutoAttach() override { return true; }
    bool shouldZipOnUpsync() override { return false; }
    bool keepsZipContentUnpacked() override { return false; }
    // Never asked while keepsZipContentUnpacked answers false.
    int checkUnpackedZipContent(xrchandle<xanysequence>, xstring, xstring, xstring) override {
        return 1;
    }
};
