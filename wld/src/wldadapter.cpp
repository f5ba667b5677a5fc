// The generic WLD adapter (wld/wldadapter.h).
//
// Divisions, in order:
//   1. construction, reflection, logging
//   2. the WLD root
//   3. WLDAdapter_X12 operations
//   4. content places by role
//   5. content locations and folders

#include "wld/wldadapter.h"

#include "wld/syncjournal.h"
#include "wld/wldeditor.h"

#include <winshim/path.h>

#include <string>

namespace {

// Does not return, so callers need no value after it.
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
    // The reference is released by hand before the pointer is cleared.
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
    // A null logger passes through, so a scope can be opened without one.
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
    // setWLDClient has to come before any call that needs the root; until then such a call ends in
    // this exception.
    if (!mClient)
        raiseWLD("The WLD root is not known: the WLD client has not been set.");
    return mClient->getWLDRoot(std::move(workspace), appName.c_str(), create ? 1 : 0);
}

// Only a call with create set fills the cache. Until then each plain query asks the client again,
// and such a query neither requests the root's creation nor starts a recovery. An empty answer is
// not kept in effect, since the next call finds the cache empty and asks again.
xstring mhvxWLDAdapterImpl::wldRootPath(bool create) {
    if (!mCachedRoot.view().empty())
        return mCachedRoot;
    xstring root = computeWLDRoot(mWorkspace, getCADAuthAppName(), create);
    if (create) {
        mCachedRoot = root;
        recoverJournalsIn(root);
    }
    return root;
}

void mhvxWLDAdapterImpl::recoverWorkspace() {
    // A cached root has already been through recovery in wldRootPath. Otherwise the root is asked
    // for without creating it.
    if (mCachedRoot.view().empty())
        recoverJournalsIn(computeWLDRoot(mWorkspace, getCADAuthAppName(), false));
}

void mhvxWLDAdapterImpl::recoverJournalsIn(const xstring& root) {
    // Before anything touches the workspace: the calls of host processes
    // that died inside a sync-down are rolled back, once per root.
    if (!root.isText() || root.isEmpty() || root == mRecoveredRoot)
        return;
    // The root is noted before the recovery runs, so a later call with the same root does not
    // start it again, whatever came of the first. Only the latest root is remembered.
    mRecoveredRoot = root;
    // The journal code works with Linux file calls, so the root is translated first.
    recoverSyncJournals(winshim::toLinuxPath(root.str()), wldLog);
}

// ---------------------------------------------------------------------------
// 3. WLDAdapter_X12 operations
// ---------------------------------------------------------------------------

xrchandle<WLDEditor> mhvxWLDAdapterImpl::getEditor() {
    // The editor is given a handle to this adapter, through which it reaches the root and the
    // content paths.
    return xrchandle<WLDEditor>(new mhvxWLDEditorImpl(xrchandle<mhvxWLDAdapterImpl>(this)));
}

// The answer is null when the path is not text or does not lie within the root. Otherwise it is
// the remainder below the root in lower case, so spellings that differ only in case give the same
// result.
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

// True requires a root that is a folder and a listing that worked and found nothing. False
// therefore also covers a missing root and a failed listing, and does not prove that there are
// files.
unsigned char mhvxWLDAdapterImpl::isWLDDirectoryEmpty() {
    auto scope = logScope();
    const btkFSEntry root(wldRootPath(false).str());
    if (!root.IsLinkToDirectory())
        return false;
    const btkFSList listing(root, "*");
    return listing.IsValid() && listing.GetCount() == 0;
}

// Asks for the root without creating it, as otherwise the question could change its own answer.
unsigned char mhvxWLDAdapterImpl::existsWLDPath() {
    auto scope = logScope();
    return btkFSEntry(wldRootPath(false).str()).Exists();
}

// More than a getter: the first call asks the client to create the root, caches it and rolls back
// journals left there.
xstring mhvxWLDAdapterImpl::getCachedPath() {
    auto scope = logScope();
    return wldRootPath(true);
}

// A root that is already cached stays in use; a new client is asked only while the cache is empty.
void mhvxWLDAdapterImpl::setWLDClient(xrchandle<WLDClient_X12> client) {
    mClient = std::move(client);
}

xrchandle<WLDAppDescriptor_X12> mhvxWLDAdapterImpl::getWLDAppDescriptor() {
    return xrchandle<WLDAppDescriptor_X12>(new WLDAppDescriptor_X12_i(
        getCADAuthAppName(), hasInstanceFile(), getDefaultAppRole(),
        useCadToolMultiPrimaryContentNames(), supportsAutoAttach(), shouldZipOnUpsync()));
}

// Turns a file name into a template by replacing the part that comes from the CAD name with a
// token, so that the name can follow a renamed model. Mode 1 skips this and gives the plain name.
xstring mhvxWLDAdapterImpl::getContentNameTemplate(xrchandle<ContentItem_X12> item,
                                                   xrchandle<CMDBModel_X12> model, int mode) {
    auto scope = logScope();
    const xstring name = lastPathComponent(item ? item->getRootPath() : xstring());
    if (mode == 1)
        return name;
    // An item with member paths is packed, so its own file name plays no part in the template.
    if (shouldZipOnUpsync() && hasMemberPaths(item))
        return cadNameToken() + ".zip";
    const xstring cadName = model ? model->getCadName() : xstring();
    if (name == cadName)
        return cadNameToken();
    // An empty base would match every name and turn it into a template that
    // renames the file: such a name stays as it is.
    const std::u16string base = xstring(btkFSEntry(cadName.str()).DropExtension().GetPath()).wide();
    const std::u16string wideName = name.wide();
    // The comparison ignores case, but the remainder keeps its spelling. With the CAD name
    // "bracket.prt" the base is "bracket", so "Bracket_v2.pdf" becomes the token without extension
    // followed by "_v2.pdf".
    if (!base.empty() && wideName.size() >= base.size() &&
        wldLowerCase(xstring(std::u16string_view(wideName).substr(0, base.size()))) ==
            wldLowerCase(xstring(std::u16string_view(base))))
        return cadNameNoExtToken() +
               xstring(std::u16string_view(wideName).substr(base.size())).c_str();
    return name;
}

xstring mhvxWLDAdapterImpl::getContentLocation(xrchandle<CMDBModelOneContent_X12> content,
                                               unsigned char currentName,
                                               unsigned char withFolder) {
    auto scope = logScope();
    unsigned char outside = LocationNone;
    // The inside or outside result is dropped here. Callers that need it use contentLocation
    // directly.
    return contentLocation(std::move(content), currentName != 0, withFolder != 0, outside);
}

xstring mhvxWLDAdapterImpl::getModelWLDPath(xrchandle<CMDBModel_X12> model) {
    auto scope = logScope();
    const xstring cadName = model ? model->getCadName() : xstring();
    // When secondary files have a model folder of their own, that folder is the model's path;
    // otherwise it is the CAD name directly below the root.
    const xstring folder = keepsSecondaryInModelFolder() ? modelFolderPath(cadName) : cadName;
    return wldRootPath(true) + "/" + folder;
}

// ---------------------------------------------------------------------------
// 4. content places by role
// ---------------------------------------------------------------------------

xstring mhvxWLDAdapterImpl::modelFolderPath(const xstring& name) {
    // The same naming as for the generic folder, but each has its own setting for the suffix.
    return modelFolderName(name, modelFolderHasDirSuffix());
}

xstring mhvxWLDAdapterImpl::genericFolderPath(const xstring& name) {
    return modelFolderName(name, genericFolderHasDirSuffix());
}

// Derives the place from the model's CAD name and the content's role, relative to the root. Null
// means that this content has no place in the WLD.
xstring mhvxWLDAdapterImpl::contentPathForRole(xrchandle<CMDBModelOneContent_X12> modelContent) {
    if (!modelContent)
        return xstring();
    const xrchandle<CMDBModel_X12> model = modelContent->getModel();
    const xrchandle<CMDBContent_X12> content = modelContent->getContent();
    const xstring cadName = model ? model->getCadName() : xstring();
    if (cadName.isNull())
        return xstring();
    bool fromCadName = false;
    // Without a content the CAD name itself is the file name and the role is unknown, which is
    // handled like a primary file.
    const xstring file = content ? expandContentName(cadName, content, fromCadName) : cadName;
    const int role = content ? content->getRole() : mhvxCMDBContentRole_Unknown;
    switch (role) {
        case mhvxCMDBContentRole_Primary:
        case mhvxCMDBContentRole_FamilyTable:
        case mhvxCMDBContentRole_Unknown:
            if (!isInstanceModel(model))
                return file;
            // The order of the tests matters: an instance without a file of its own has no place,
            // whichever folder setting applies.
            if (!hasInstanceFile())
                return xstring();
            if (!keepsInstancesInGenericFolder())
                return file;
            // The folder is named after the library's CAD name, not the instance's, so the
            // instances of one library share it.
            return joinModelFolder(model->getLibraryCadName(), file, genericFolderHasDirSuffix());
        case mhvxCMDBContentRole_Secondary:
            if (!keepsSecondaryInModelFolder())
                return file;
            return joinModelFolder(cadName, file, modelFolderHasDirSuffix());
        default:
            return xstring();
    }
}

// ---------------------------------------------------------------------------
// 5. content locations and folders
// ---------------------------------------------------------------------------

xstring mhvxWLDAdapterImpl::contentLocation(xrchandle<CMDBModelOneContent_X12> modelContent,
                                            bool currentName, bool withFolder,
                                            unsigned char& outside) {
    // Recorded data takes precedence over the place derived from the role. The result is null with
    // LocationNone when there is no name; otherwise outside tells the caller whether the name is
    // relative to the root or a full path.
    outside = LocationNone;
    xstring folder, name;
    const xrchandle<mhvxContentDataAccessor> accessor =
        accessorOf(modelContent ? modelContent->getContent() : nullptr);
    if (accessor) {
        bool isWLD = false;
        name = currentName ? accessor->currentContentPath(modelContent, isWLD)
                           : accessor->contentPath(isWLD);
        // A record outside the WLD has no folder: its name is a full path.
        if (isWLD)
            folder = wldRootPath(false);
    } else {
        // A derived place uses the cached root, which is created if need be, whereas the recorded
        // branch above only asks for it.
        folder = getCachedPath();
        name = contentPathForRole(modelContent);
    }
    if (name.isNull())
        return xstring();
    if (folder.isNull()) {
        // withFolder has no effect here, since the name is already complete.
        outside = LocationOutside;
        return name;
    }
    outside = LocationInside;
    // LocationInside is set before this return, so a caller that gets only the relative name still
    // learns where it belongs.
    if (!withFolder)
        return name;
    return xstring((btkFSEntry(folder.str()) / name.str()).GetPath());
}

xstring mhvxWLDAdapterImpl::contentPathOrEmpty(xrchandle<CMDBModelOneContent_X12> modelContent) {
    const xstring path = getContentLocation(std::move(modelContent), false, true);
    // For callers that need a string in every case: a null location becomes an empty one.
    return path.isNull() ? xstring("") : path;
}

// Without recorded data the folder is the root itself. A relative answer is given only for a
// folder within the root; one elsewhere comes back in full even if absolute is false.
xstring mhvxWLDAdapterImpl::contentDirectory(xrchandle<CMDBModelOneContent_X12> modelContent,
                                             bool createFolder, bool absolute) {
    const xrchandle<CMDBContent_X12> content = modelContent ? modelContent->getContent() : nullptr;
    if (!content)
        return xstring();
    const xstring root = getCachedPath();
    xstring folder = root;
    if (const xrchandle<mhvxContentDataAccessor> accessor = accessorOf(content)) {
        bool isWLD = false;
        const xstring rootPath = accessor->contentRoot(isWLD);
        folder = contentRootPath(rootPath, root, isWLD);
    }
    xstring answer = folder;
    std::string rest;
    if (!absolute && wldPathWithin(root.view(), folder.view(), &rest))
        answer = xstring(rest);
    const btkFSEntry entry(folder.str());
    // Creation works on the full folder, not on the answer, which may be relative. Its result is
    // not passed on, so the answer is the same if the folder could not be made.
    if (createFolder && !entry.IsEmpty() && !entry.Exists())
        (void)entry.CreateDir(true);
    return answer;
}

bool mhvxWLDAdapterImpl::isZipContent(xrchandle<CMDBModelOneContent_X12> modelContent) {
    const xrchandle<CMDBContent_X12> content = modelContent ? modelContent->getContent() : nullptr;
    if (!content)
        return false;
    if (const xrchandle<mhvxContentDataAccessor> accessor = accessorOf(content))
        return accessor->isZipContent();
    // Without a record, the derived name must end in zip and the adapter must zip on upsync; the
    // extension alone does not decide.
    return btkFSEntry(contentPathForRole(modelContent).str()).GetExtension() == "zip" &&
           shouldZipOnUpsync();
}

// Answers false only if the expected name comes from the CAD name and differs from the recorded
// one. A missing content, record or recorded path counts as unchanged.
bool mhvxWLDAdapterImpl::isContentNameUnchanged(xrchandle<CMDBModelOneContent_X12> modelContent) {
    const xrchandle<CMDBContent_X12> content = modelContent ? modelContent->getContent() : nullptr;
    if (!content)
        return true;
    const xrchandle<mhvxContentDataAccessor> accessor = accessorOf(content);
    if (!accessor)
        return true;
    bool isWLD = false;
    const xstring recorded = accessor->contentPath(isWLD);
    if (recorded.isNull())
        return true;
    // Only the last component is compared, in lower case, so another folder or spelling is no
    // change.
    const xstring current = wldLowerCase(lastPathComponent(recorded));
    bool fromCadName = false;
    const xrchandle<CMDBModel_X12> model = modelContent->getModel();
    const xstring expected = wldLowerCase(
        expandContentName(model ? model->getCadName() : xstring(), content, fromCadName));
    // If "sub/Bracket.prt" is recorded and the CAD name now gives "plate.prt", "bracket.prt"
    // differs from it and the answer is false. The same difference with a name not taken from the
    // CAD name gives true.
    return !(fromCadName && current != expected);
}

// Null means there is no recorded data, which differs from a list without members.
xrchandle<xstringsequence> mhvxWLDAdapterImpl::contentMemberPaths(
    xrchandle<CMDBModelOneContent_X12> modelContent, bool absolute) {
    const xrchandle<mhvxContentDataAccessor> accessor =
        accessorOf(modelContent ? modelContent->getContent() : nullptr);
    if (!accessor)
        return nullptr;
    const xrchandle<xstringsequence> members = accessor->memberPaths(getCachedPath());
    if (!absolute)
        return members;
    // The folder is asked for in absolute form and without creating it, so listing the members
    // does not change the disk. Each member is then joined to it in the order of the record.
    const btkFSEntry folder(contentDirectory(modelContent, false, true).str());
    xrchandle<xstringsequence> list(xstringsequence::create());
    for (int i = 0; i < members->length(); ++i)
        list->append(xstring((folder / members->get(i).str()).GetPath()));
    return list;
}
