// The editor's workspace file operations: a content's place in the WLD, its
// file fetched from the host (zipped content unpacked), copies, deletion,
// and the model folders that follow a renamed model file
// (wld/wldeditor.h).
//
// Divisions, in order:
//   1. places
//   2. fetching and copying
//   3. deleting
//   4. renamed models

#include "wld/btkzip.h"
#include "wld/wldeditor.h"

#include <coretools/msgids.h>

#include <winshim/path.h>
#include <winshim/syscall.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

// ---------------------------------------------------------------------------
// 1. places
// ---------------------------------------------------------------------------

namespace {

xstring contentNameOf(const xrchandle<CMDBModelOneContent_X12>& modelContent) {
    const xrchandle<CMDBContent_X12> content = modelContent ? modelContent->getContent() : nullptr;
    return content ? content->getName() : xstring();
}

}  // namespace

xstring mhvxWLDEditorImpl::contentFilePath(xrchandle<CMDBModelOneContent_X12> modelContent,
                                           bool currentAndCreate, xstring& relative) {
    relative = xstring();
    unsigned char outside = mhvxWLDAdapterImpl::LocationNone;
    const xstring rel = mAdapter->contentLocation(modelContent, currentAndCreate, false, outside);
    if (rel.isNull())
        return xstring();
    xstring answer = rel;
    // A name of the layer's private forms (a journal, a set-aside file...)
    // is never a content's: the next adapter would act on it as its own. A
    // place to write is refused; a place only looked at is none.
    if (hasWldPrivateStep(rel.str())) {
        if (currentAndCreate)
            raiseContentEditorError(msgid::kPlaceFailed,
                                    placeFailureName(contentNameOf(modelContent), rel).wstr());
        return xstring();
    }
    if (outside == mhvxWLDAdapterImpl::LocationInside) {
        const xstring root = mAdapter->getCachedPath();
        // Names come from the host and the CAD side: a place inside the WLD
        // never leads out of it.
        if (!memberConfined(root.str(), rel.str()))
            return xstring();
        answer = xstring((btkFSEntry(root.str()) / rel.str()).GetPath());
        relative = rel;
    }
    const btkFSEntry parent = btkFSEntry(answer.str()).GetHead();
    if (currentAndCreate && !parent.IsEmpty() && !parent.Exists()) {
        // Within a sync-down a folder made in the WLD is journalled, so a
        // roll-back removes it.
        const bool made =
            mJournal.active && mDisk.begun() && outside == mhvxWLDAdapterImpl::LocationInside
                ? makeFolderJournalled(winshim::toLinuxPath(parent.GetPath()), modelContent)
                : parent.CreateDir(true);
        if (!made)
            raiseContentEditorError(msgid::kFolderCreateFailed, answer.wstr());
    }
    return answer;
}

// ---------------------------------------------------------------------------
// 2. fetching and copying
// ---------------------------------------------------------------------------

namespace {

// A member name that Windows would read as a path of other folders than
// the one unzip writes it as on Linux: a backslash, a ".." step, or an
// absolute name (from the root or a drive).
bool foreignMemberName(const std::string& name) {
    if (name.find('\\') != std::string::npos || (!name.empty() && name[0] == '/') ||
        (name.size() >= 2 && name[1] == ':'))
        return true;
    for (size_t from = 0;;) {
        const size_t cut = name.find('/', from);
        if (name.compare(from, cut == std::string::npos ? std::string::npos : cut - from, "..") ==
            0)
            return true;
        if (cut == std::string::npos)
            return false;
        from = cut + 1;
    }
}

}  // namespace

xstring placeFailureName(const xstring& name, const xstring& dest) {
    // A template ("{$CAD_NAME}") tells the user nothing; the file's name does.
    if (dest.isText() && !dest.isEmpty() && name.isText() &&
        name.view().find("{$") != std::string_view::npos)
        return lastPathComponent(dest);
    return name;
}

void mhvxWLDEditorImpl::proveWritable(const xstring& path) {
    const auto refuse = [&] {
        raiseContentEditorError(msgid::kOpenForWriteFailed, lastPathComponent(path).wstr());
    };
    const std::string linux = path.isText() ? winshim::toLinuxPath(path.str()) : std::string();
    if (linux.empty())
        refuse();
    struct ::stat st;
    if (winshim::sys::lstat(linux.c_str(), &st) != 0 && errno == ENOENT) {
        // Made under a private name beside its place, recorded as made (its
        // `done` flushes it first, rule 5) and only then renamed into place
        // where nothing stands: a visible name never holds a file the
        // journal does not know, and a kill leaves only the private name,
        // which a recovery removes.
        const std::string made = wldNewFileName(linux);
        const mhvxJournalLine madeLine =
            journalled(mDisk.fetch(made), nullptr, made, std::string());
        if (madeLine.isRefused())
            refuse();
        {
            const winshim::sys::UniqueFd fd(winshim::sys::open(
                made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (!fd.valid())
                refuse();
        }
        const mhvxJournalLine placeLine =
            journalled(mDisk.fetch(linux), nullptr, path.str(), std::string());
        const bool recorded = !placeLine.isRefused() && !mDisk.done(linux, made).isRefused();
        if (recorded && winshim::sys::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, linux.c_str(),
                                                RENAME_NOREPLACE) == 0) {
            // Only a file this editor makes is one it may later remove.
            mCreatedFiles.insert(path.str());
            return;
        }
        const int saved = errno;
        if (winshim::sys::unlink(made.c_str()) == 0)
            (void)mDisk.undone(madeLine.line());
        // Whatever stands at the place now is not the call's.
        if (placeLine.written())
            (void)mDisk.undone(placeLine.line());
        if (!recorded || saved != EEXIST)
            refuse();
        // A file came meanwhile: it is proved as one already there.
    }
    // A file already there is opened without truncating it.
    const winshim::sys::UniqueFd fd(winshim::sys::open(linux.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.valid())
        refuse();
}

xrchandle<ContentItem_X12> mhvxWLDEditorImpl::downloadContent(
    xrchandle<CMDBModelOneContent_X12> modelContent, const xstring&, xstring& relative,
    bool createEmpty) {
    const xstring name = contentNameOf(modelContent);
    const xstring dest = contentFilePath(modelContent, true, relative);
    if (dest.isNull())
        raiseContentEditorError(msgid::kPlaceFailed, name.wstr());
    const bool zipped = mAdapter->isZipContent(modelContent);
    const xrchandle<ContentItem_X12> item(
        new ContentItem_X12_i(name, xstring(), xstring(), dest, nullptr));
    if (createEmpty && !zipped) {
        proveWritable(dest);
        return item;
    }
    mhvxTempGuard archive;
    if (!createEmpty && zipped) {
        archive = mhvxTempGuard(makeZipTempName());
        if (archive.path().isNull())
            raiseContentEditorError(msgid::kPlaceFailed, placeFailureName(name, dest).wstr());
    }
    if (!createEmpty) {
        const xstring target = zipped ? archive.path() : dest;
        const xrchandle<WLDClient_X12> client = mAdapter->getWLDClient();
        if (!client || !client->copyContentTo(modelContent, target.c_str()))
            raiseContentEditorError(msgid::kPlaceFailed, placeFailureName(name, dest).wstr());
    }
    if (!zipped)
        return item;
    const xrchandle<mhvxContentDataAccessor> accessor =
        accessorOf(modelContent ? modelContent->getContent() : nullptr);
    xrchandle<xanysequence> members = accessor ? accessor->memberDescriptors() : nullptr;
    // Within a sync-down, the folder is made (journalled) only once the
    // archive is known to be sound.
    const bool journalled = !createEmpty && mJournal.active && mDisk.begun();
    const xstring folderAbsolute = mAdapter->contentDirectory(modelContent, !journalled, true);
    const xstring folderRelative = mAdapter->contentDirectory(modelContent, false, false);
    if (createEmpty) {
        // Checking only: the content's folder proves the place; there is no
        // archive to unpack.
        if (!folderAbsolute.isText() || !btkFSEntry(folderAbsolute.str()).IsDirectory())
            raiseContentEditorError(msgid::kPlaceFailed, placeFailureName(name, dest).wstr());
    } else {
        // Foreign archives only: our own packer writes "/" alone.
        const xrchandle<xanysequence> listing = listZipContent(archive.path());
        for (int i = 0; listing && i < listing->length(); ++i) {
            const xstring member = makePathEntry(listing->get(i))->getPath();
            if (member.isText() &&
                (foreignMemberName(member.str()) || hasWldPrivateStep(member.str())))
                raiseContentEditorError(msgid::kPlaceFailed, member.wstr());
        }
        xrchandle<xanysequence> listed;
        if (journalled)
            listed =
                unpackAndMoveIn(archive.path(), folderAbsolute, members.isNull(), modelContent);
        else
            listed = unzipContent(archive.path(), folderAbsolute, members.isNull());
        if (!members)
            members = listed;
    }
    item->setRootPath(folderRelative.c_str());
    item->setMemberPaths(members);
    return item;
}

xrchandle<xanysequence> mhvxWLDEditorImpl::unzipContent(const xstring& archive,
                                                        const xstring& folder, bool wantList) {
    btkUnzip unzip;
    if (archive.isText() && unzip.Open(btkFSEntry(archive.str())))
        unzip.ExtractAll(btkFSEntry(folder.isText() ? folder.str() : std::string()), nullptr);
    else if (unzip.GetError() == 0)
        unzip.SetError(btkUnzip::ERR_NO_ARCHIVE);
    xrchandle<xanysequence> list;
    if (wantList)
        list = listZipContent(archive);
    if (unzip.GetError() != 0)
        raiseContentEditorError(msgid::kPackFailed);
    return list;
}

bool mhvxWLDEditorImpl::copyFile(const xstring& source, const xstring& target) {
    const std::unique_ptr<btkFileStream> in = openFileForRead(source);
    const std::unique_ptr<btkFileStream> out = openFileForWrite(target);
    char buffer[65536];
    for (;;) {
        const size_t n = in->Read(buffer, sizeof buffer);
        if (n == 0 || out->Write(buffer, n).IsFail())
            break;
    }
    const bool ok = !in->IsBad() && !out->IsFail();
    const bool closed = out->Close();
    (void)in->Close();
    return ok && closed;
}

// ---------------------------------------------------------------------------
// 3. deleting
// ---------------------------------------------------------------------------

void mhvxWLDEditorImpl::deleteContent(xrchandle<CMDBModelOneContent_X12> modelContent,
                                      bool checkOnly) {
    xstring relative;
    const xstring path = contentFilePath(modelContent, false, relative);
    const xstring fileName = lastPathComponent(path);
    const bool memberWise =
        mAdapter->isZipContent(modelContent) && mAdapter->keepsZipContentUnpacked();
    if (checkOnly) {
        if (!path.isText() || !btkFSEntry(path.str()).Access(0))
            raiseContentEditorError(msgid::kAccessFailed, fileName.wstr());
        return;
    }
    if (memberWise) {
        const xrchandle<xstringsequence> members = mAdapter->contentMemberPaths(modelContent, true);
        std::vector<btkFSEntry> folders;
        bool ok = true;
        for (int i = members ? members->length() - 1 : -1; i >= 0 && ok; --i) {
            const btkFSEntry member(members->get(i).str());
            if (member.IsDirectory())
                folders.insert(folders.begin(), member);
            else
                ok = member.Erase();
        }
        for (auto it = folders.rbegin(); ok && it != folders.rend(); ++it)
            ok = it->Erase();
        if (!ok)
            raiseContentEditorError(msgid::kEraseFailed, fileName.wstr());
    } else if (!path.isText() || !btkFSEntry(path.str()).Erase()) {
        raiseContentEditorError(msgid::kEraseFailed, fileName.wstr());
    }
    const xrchandle<CMDBContent_X12> content = modelContent ? modelContent->getContent() : nullptr;
    if (content && content->getRole() == mhvxCMDBContentRole_Secondary)
        removeEmptyFolder(path, relative);
    (void)invalidateContentData(modelContent, true);
}

// ---------------------------------------------------------------------------
// 4. renamed models
// ---------------------------------------------------------------------------

void mhvxWLDEditorImpl::renameModelDirectories(xrchandle<CMDBModel_X12> model,
                                               const xstring& oldPath, const xstring& newPath,
                                               const xstring& oldRelative, const xstring&,
                                               bool back) {
    // Only a model file directly in the WLD root has folders named after it.
    if (oldRelative.isText() && !btkFSEntry(oldRelative.str()).GetHead().IsEmpty())
        return;
    const btkFSEntry oldFile(oldPath.str());
    const btkFSEntry folder = oldFile.GetHead();
    const std::string oldName = oldFile.GetTail();
    const std::string newName = btkFSEntry(newPath.str()).GetTail();
    const xrchandle<WLDClient_X12> client = mAdapter->getWLDClient();

    const xstring newDirName = mAdapter->modelFolderPath(newName);
    const btkFSEntry oldDir = folder / mAdapter->modelFolderPath(oldName).str();
    const btkFSEntry newDir = folder / newDirName.str();
    // In a roll-back the journal may have moved the folder back already.
    const bool movedBack = back && !oldDir.IsDirectory() && newDir.IsDirectory();
    if (oldDir.IsDirectory() || movedBack) {
        if (!movedBack &&
            (newDir.Exists() ||
             journalMove(xstring(oldDir.GetPath()), xstring(newDir.GetPath())).isRefused() ||
             !oldDir.Move(newDir)))
            raiseContentEditorError(msgid::kModelFolderRenameFailed);
        recreatePrimaryContents(client ? client->getModelAllContent(model) : nullptr,
                                xstring(newDir.GetPath()), newDirName);
    }

    if (!isGenericModel(model) || !mAdapter->hasInstanceFile() ||
        !mAdapter->keepsInstancesInGenericFolder())
        return;
    const xstring newGenericName = mAdapter->genericFolderPath(newName);
    const btkFSEntry oldDir2 = folder / mAdapter->genericFolderPath(oldName).str();
    const btkFSEntry newDir2 = folder / newGenericName.str();
    if (!(oldDir2 == oldDir)) {
        const bool movedBack2 = back && !oldDir2.IsDirectory() && newDir2.IsDirectory();
        if (!oldDir2.IsDirectory() && !movedBack2)
            return;
        if (!movedBack2 &&
            (newDir2.Exists() ||
             journalMove(xstring(oldDir2.GetPath()), xstring(newDir2.GetPath())).isRefused() ||
             !oldDir2.Move(newDir2)))
            raiseContentEditorError(msgid::kGenericFolderRenameFailed);
    }
    const xstring name = model->getCadName();
    const xrchandle<CMDBModelAllContentSeq_X12> instances =
        client ? client->getInstanceModelContents(model) : nullptr;
    for (int i = 0; instances && i < instances->length(); ++i) {
        const xrchandle<CMDBModelAllContent_X12> element = instances->get(i);
        const xrchandle<CMDBModel_X12> instance = element ? element->getModel() : nullptr;
        if (instance && instance->getCadName() != name)
            relocateRelatedModel(element, xstring(newDir2.GetPath()), newGenericName);
    }
}

void mhvxWLDEditorImpl::relocateRelatedModel(xrchandle<CMDBModelAllContent_X12> modelContents,
                                             const xstring& folder, const xstring& relativeFolder) {
    if (!modelContents)
        return;
    const xrchandle<CMDBModel_X12> model = modelContents->getModel();
    if (hasSeveralPrimaries(modelContents)) {
        const xrchandle<CMDBContentSeq_X12> primaries = primaryContents(modelContents);
        for (int i = 0; primaries && i < primaries->length(); ++i)
            recreateContentUserData(model, primaries->get(i), folder, relativeFolder);
    } else if (const xrchandle<CMDBContent_X12> c = findPlaceholderPrimary(modelContents)) {
        recreateContentUserData(model, c, folder, relativeFolder);
    }
    const xstring sub = mAdapter->modelFolderPath(model ? model->getCadName() : xstring());
    recreatePrimaryContents(modelContents, folder + "/" + sub, relativeFolder + "/" + sub);
}
