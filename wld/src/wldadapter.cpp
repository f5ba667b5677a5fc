// The generic WLD adapter (wld/wldadapter.h).
//
// Divisions, in order:
//   1. construction, reflection, logging
//   2. the WLD root
//   3. WLDAdapter_X12 operations
//   4. content places by role

#include "wld/wldadapter.h"

#include <string>

namespace {

[[noreturn]] void raiseWLD(const char* description) {
    xthrow(xrcunihandle<xthrowable>(new XWLD_i(xstring(description), nullptr)));
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. construction, reflection, logging
// ---------------------------------------------------------------------------

mhvxWLDAdapterImpl::mhvxWLDAdapterImpl(xrchandle<CMDBWSInfo_X12> workspace)
    : mWorkspace(std::move(workspace)),
      mLogger(btkLogger::CreateNestedOnCurrent("mhvx_WLD", "MHVX WLD")) {}

mhvxWLDAdapterImpl::~mhvxWLDAdapterImpl() {
    if (mLogger)
        mLogger->Release();
    mLogger = nullptr;
    mClient = nullptr;
    mCachedRoot = xstring();
    mWorkspace = nullptr;
}

xrttiobject* mhvxWLDAdapterImpl::giveRtti() { return WLDAdapter_X12::getClassRtti(); }

void* mhvxWLDAdapterImpl::dyndowncast(const xrttiobject* target) {
    return WLDAdapter_X12::dyndowncast(target);
}

namespace {

// A further reference for a scope that releases one when it ends.
btkLogger* withReference(btkLogger* logger) {
    if (logger)
        logger->AddRef();
    return logger;
}

}  // namespace

mhvxWLDAdapterImpl::LogScope::LogScope(btkLogger* logger) : mLocal(withReference(logger)) {}

// ---------------------------------------------------------------------------
// 2. the WLD root
// ---------------------------------------------------------------------------

xstring mhvxWLDAdapterImpl::computeWLDRoot(xrchandle<CMDBWSInfo_X12> workspace,
                                           const xstring& appName, bool create) {
    if (!mClient)
        raiseWLD("The WLD root is not known: the WLD client has not been set.");
    return mClient->getWLDRoot(std::move(workspace), appName.c_str(), create ? 1 : 0);
}

xstring mhvxWLDAdapterImpl::wldRootPath(bool create) {
    if (!mCachedRoot.view().empty())
        return mCachedRoot;
    xstring root = computeWLDRoot(mWorkspace, getCADAuthAppName(), create);
    if (create)
        mCachedRoot = root;
    return root;
}

// ---------------------------------------------------------------------------
// 3. WLDAdapter_X12 operations
// ---------------------------------------------------------------------------

xrchandle<CMDBSyncStatus_X12> mhvxWLDAdapterImpl::getModelSyncStatus(
    xrchandle<CMDBModelAllContent_X12>, unsigned char, int) {
    raiseWLD("Not implemented");
}

xrchandle<CMDBSyncStatus_X12> mhvxWLDAdapterImpl::getContentsSyncStatus(
    xrchandle<CMDBModelOneContentSeq_X12>, unsigned char) {
    raiseWLD("Not implemented");
}

xrchandle<WLDPathMapper> mhvxWLDAdapterImpl::createPathMapper(
    xrchandle<CMDBModelOneContentSeq_X12>) {
    raiseWLD("Not implemented");
}

xrchandle<WLDEditor> mhvxWLDAdapterImpl::getEditor() { raiseWLD("Not implemented"); }

xstring mhvxWLDAdapterImpl::getWLDRelativePath(const char* path) {
    auto scope = logScope();
    const xstring root = wldRootPath(false);
    const xstring given(path);
    if (!given.isText())
        return xstring();
    std::string rest;
    if (!wldPathWithin(root.view(), given.view(), &rest))
        return xstring();
    return wldLowerCase(xstring(rest));
}

unsigned char mhvxWLDAdapterImpl::isWLDDirectoryEmpty() {
    auto scope = logScope();
    const btkFSEntry root(wldRootPath(false).str());
    if (!root.IsLinkToDirectory())
        return false;
    const btkFSList listing(root, "*");
    return listing.IsValid() && listing.GetCount() == 0;
}

unsigned char mhvxWLDAdapterImpl::existsWLDPath() {
    auto scope = logScope();
    return btkFSEntry(wldRootPath(false).str()).Exists();
}

xstring mhvxWLDAdapterImpl::getCachedPath() {
    auto scope = logScope();
    return wldRootPath(true);
}

void mhvxWLDAdapterImpl::setWLDClient(xrchandle<WLDClient_X12> client) {
    mClient = std::move(client);
}

xrchandle<WLDAppDescriptor_X12> mhvxWLDAdapterImpl::getWLDAppDescriptor() {
    return xrchandle<WLDAppDescriptor_X12>(new WLDAppDescriptor_X12_i(
        getCADAuthAppName(), hasInstanceFile(), getDefaultAppRole(),
        useCadToolMultiPrimaryContentNames(), supportsAutoAttach(), shouldZipOnUpsync()));
}

xstring mhvxWLDAdapterImpl::getContentNameTemplate(xrchandle<ContentItem_X12> item,
                                                   xrchandle<CMDBModel_X12> model, int mode) {
    auto scope = logScope();
    const xstring name = lastPathComponent(item ? item->getRootPath() : xstring());
    if (mode == 1)
        return name;
    if (shouldZipOnUpsync() && hasMemberPaths(item))
        return cadNameToken() + ".zip";
    const xstring cadName = model ? model->getCadName() : xstring();
    if (name == cadName)
        return cadNameToken();
    // An empty base would match every name and turn it into a template that
    // renames the file: such a name stays as it is.
    const std::u16string base = xstring(btkFSEntry(cadName.str()).DropExtension().GetPath()).wide();
    const std::u16string wideName = name.wide();
    if (!base.empty() && wideName.size() >= base.size() &&
        wldLowerCase(xstring(std::u16string_view(wideName).substr(0, base.size()))) ==
            wldLowerCase(xstring(std::u16string_view(base))))
        return cadNameNoExtToken() +
               xstring(std::u16string_view(wideName).substr(base.size())).c_str();
    return name;
}

xstring mhvxWLDAdapterImpl::getContentLocation(xrchandle<CMDBModelOneContent_X12>, unsigned char,
                                               unsigned char) {
    raiseWLD("Not implemented");
}

xstring mhvxWLDAdapterImpl::getModelWLDPath(xrchandle<CMDBModel_X12> model) {
    auto scope = logScope();
    const xstring cadName = model ? model->getCadName() : xstring();
    const xstring folder = keepsSecondaryInModelFolder() ? modelFolderPath(cadName) : cadName;
    return wldRootPath(true) + "/" + folder;
}

// ---------------------------------------------------------------------------
// 4. content places by role
// ---------------------------------------------------------------------------

xstring mhvxWLDAdapterImpl::modelFolderPath(const xstring& name) {
    return modelFolderName(name, modelFolderHasDirSuffix());
}

xstring mhvxWLDAdapterImpl::genericFolderPath(const xstring& name) {
    return modelFolderName(name, genericFolderHasDirSuffix());
}

xstring mhvxWLDAdapterImpl::contentPathForRole(xrchandle<CMDBModelOneContent_X12> modelContent) {
    if (!modelContent)
        return xstring();
    const xrchandle<CMDBModel_X12> model = modelContent->getModel();
    const xrchandle<CMDBContent_X12> content = modelContent->getContent();
    const xstring cadName = model ? model->getCadName() : xstring();
    if (cadName.isNull())
        return xstring();
    bool fromCadName = false;
    const xstring file = content ? expandContentName(cadName, content, fromCadName) : cadName;
    const int role = content ? content->getRole() : mhvxCMDBContentRole_Unknown;
    switch (role) {
        case mhvxCMDBContentRole_Primary:
        case mhvxCMDBContentRole_FamilyTable:
        case mhvxCMDBContentRole_Unknown:
            if (!isInstanceModel(model))
                return file;
            if (!hasInstanceFile())
                return xstring();
            if (!keepsInstancesInGenericFolder())
                return file;
            return joinModelFolder(model->getLibraryCadName(), file, genericFolderHasDirSuffix());
        case mhvxCMDBContentRole_Secondary:
            if (!keepsSecondaryInModelFolder())
                return file;
            return joinModelFolder(cadName, file, modelFolderHasDirSuffix());
        default:
            return xstring();
    }
}
