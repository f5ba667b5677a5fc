#pragma once
// A simulated NX 4 installation under one folder, as NX discovery finds it:
//
//   <root>/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Unigraphics Solutions/NX/4.0/@UGII_BASE_DIR
//                                  the store's value file: "N:\NX4"
//   <root>/drive_n/                drive N: (MHVX_DRIVE_N)
//   <root>/drive_n/NX4/ugii/       the NX folder: ugraf.exe, ugs_router.exe,
//                                  ugii_env.dat, menus/custom_dirs.dat_default
//   <root>/appdata/                the per-user application data (APPDATA),
//                                  where the ".rpc" handshake folder goes
//   <root>/workspace/              a workspace folder for saved models
//   <root>/drive_n/hvx/            the product home "N:\hvx", named by the
//                                  per-user home file <root>/appdata/Zerith/
//                                  Morvane Halvex/hvx_home, with the message
//                                  catalogue in text/usascii/ and the language
//                                  extension file text/kdx_i18n.res, when a
//                                  catalogue is given
//
// ugraf.exe and ugs_router.exe are copies of the simulated programs (copies,
// not links: a running NX is recognised by its executable's own path).

#include <string>
#include <utility>
#include <vector>

struct NxInstallPrograms {
    NxInstallPrograms(std::string nxProgram, std::string routerProgram,
                      std::string catalogueDir = {})
        : nx(std::move(nxProgram)),
          router(std::move(routerProgram)),
          catalogue(std::move(catalogueDir)) {}
    std::string nx;         // the simulated NX executable
    std::string router;     // the simulated router
    std::string catalogue;  // folder of the built message catalogue; none when empty
};

struct NxInstallation {
    std::string root;          // Linux path of the root folder
    std::string registryDir;   // MHVX_REGISTRY_DIR
    std::string driveDir;      // MHVX_DRIVE_N
    std::string appDataDir;    // APPDATA
    std::string workspaceDir;  // Linux path of the workspace folder
    std::string ugiiLinuxDir;  // Linux path of the NX folder
    std::string baseDir;       // "N:\NX4", the registry's UGII_BASE_DIR
    std::string ugiiDir;       // "N:\NX4\ugii\"
    std::string routerLog;     // where the router records its calls
    std::string productHome;   // "N:\hvx" when a catalogue was installed, else empty
    std::string textDir;       // Linux path of its text/usascii folder

    // The variables a process sets to see this installation, in order.
    std::vector<std::pair<std::string, std::string>> environment() const;
};

// Makes the installation under root (created when missing). The key is
// "4.0" (NX 4, version "22") or "5.0" (NX 5, "23"). False with the reason
// when a folder or file cannot be made.
bool makeNxInstallation(const std::string& root, const NxInstallPrograms& programs,
                        NxInstallation& out, std::string& error, const char* key = "4.0");

// The router's record of one call: its arguments after the program name,
// separated by tabs, with "\\", "\t" and "\n" escaped; one line per call.
std::string routerRecordLine(const std::vector<std::string>& args);
