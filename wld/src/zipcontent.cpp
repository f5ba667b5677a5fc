// Zipped content: a content item's members copied into a private temporary
// folder and packed into an archive, archives listed back as file
// descriptors, and the editor's small file helpers (wld/wldeditor.h).
//
// Temporaries are never predictable names in the shared temporary folder:
// every folder is made atomically with mode 0700 (btkFSEntry::MakeTempDir),
// and an archive name lies alone in such a folder (makeZipTempName). What an
// operation made is erased on every path, failures included; an archive
// handed to the caller goes with its folder (eraseZipTempName).
//
// Divisions, in order:
//   1. temporary names
//   2. copying the members
//   3. packing and listing
//   4. file streams and emptied folders

#include "wld/btkzip.h"
#include "wld/wldeditor.h"

#include <coretools/msgids.h>

#include <string>

// ---------------------------------------------------------------------------
// 1. temporary names
// ---------------------------------------------------------------------------

namespace {

constexpr const char* kArchiveStem = "zipcontentFile";

}  // namespace

xstring makeZipTempName() {
    btkFSEntry folder;
    if (!btkFSEntry::MakeTempDir(kArchiveStem, folder))
        return xstring();
    return xstring((folder / (std::string(kArchiveStem) + ".zip")).GetPath());
}

void eraseZipTempName(const xstring& archive) {
    if (!archive.isText())
        return;
    const btkFSEntry file(archive.str());
    const btkFSEntry folder = file.GetHead();
    // Only a folder of makeZipTempName goes with the archive.
    if (file.GetTail() == std::string(kArchiveStem) + ".zip" &&
        folder.GetTail().StartsWith(std::string(kArchiveStem) + "_"))
        (void)folder.Erase();
    else
        (void)file.Erase();
}

mhvxTempGuard& mhvxTempGuard::operator=(mhvxTempGuard&& other) noexcept {
    if (this != &other) {
        eraseZipTempName(mPath);
        mPath = other.release();
    }
    return *this;
}

mhvxTempGuard::~mhvxTempGuard() { eraseZipTempName(mPath); }

xstring mhvxTempGuard::release() {
    xstring path = std::move(mPath);
    mPath = xstring();
    return path;
}

// ---------------------------------------------------------------------------
// 2. copying the members
// ---------------------------------------------------------------------------

namespace {

// A member's relative path and whether a folder there stands for everything
// below it: a text ending in "\" (dropped), or a descriptor without
// IncludeNoDirContent.
std::string memberPathOf(const xany& member, bool& expand) {
    expand = false;
    if (member.getKind() == xany::Object) {
        FileDescriptor_X12* d = FileDescriptor_X12::cast(member.toObject());
        if (xIsNullOrMarker(d))
            return {};
        expand = !d->getIncludeNoDirContent();
        return d->getPath().str();
    }
    const xstring text = makePathEntry(member)->getPath();
    std::string path = text.isText() ? text.str() : std::string();
    if (endsWithBackslash(text)) {
        expand = true;
        path.pop_back();
    }
    return path;
}

}  // namespace

xstring mhvxWLDEditorImpl::copyContentMembers(xrchandle<ContentItem_X12> item) {
    btkFSEntry made;
    if (!btkFSEntry::MakeTempDir("zipcontentDir", made))
        raiseContentEditorError(msgid::kPackFailed);
    mhvxTempGuard folder{xstring(made.GetPath())};
    const xstring rootText = item ? item->getRootPath() : xstring();
    const std::string root = rootText.isText() ? rootText.str() : std::string();
    // A private list: expansions never touch the item.
    xrchandle<xanysequence> members(xanysequence::create());
    const xrchandle<xanysequence> given = item ? item->getMemberPaths() : nullptr;
    for (int i = 0; given && i < given->length(); ++i)
        members->append(given->get(i));

    for (int i = 0; i < members->length(); ++i) {
        bool expand = false;
        const std::string rel = memberPathOf(members->get(i), expand);
        if (rel.empty())
            continue;
        const btkFSEntry source = btkFSEntry(root) / rel;
        // Members come from the CAD side: nothing outside the root is read,
        // nothing outside the temporary folder written.
        if (root.empty() || !memberConfined(root, rel) || !resolvesWithin(root, source.GetPath()))
            raiseContentEditorError(msgid::kPackFailed);
        const btkFSEntry target = made / rel;
        if (expand && source.IsDirectory()) {
            const xrchandle<xanysequence> below =
                gatherFolderMembers(xstring(source.GetPath()), true, false, xstring(root));
            for (int j = below->length() - 1; j >= 0; --j)
                members->insert(i + 1, below->get(j));
        }
        if (!source.Exists())
            continue;  // a missing member is left out (a dangling link was refused)
        createParentFolderFor(target, source);
        // A member listed twice (a file also below a folder member) is copied
        // again over its first copy, which lies in our own folder.
        const bool copied =
            source.IsDirectory() ? target.CreateDir(true) : source.Copy(target, true);
        // A member that exists but could not be copied would leave the
        // archive short while the caller reports success.
        if (!copied)
            raiseContentEditorError(msgid::kPackFailed);
    }
    return folder.release();
}

// ---------------------------------------------------------------------------
// 3. packing and listing
// ---------------------------------------------------------------------------

xstring mhvxWLDEditorImpl::zipContentDirectory(xrchandle<ContentItem_X12> item) {
    btkZip zip;
    const mhvxTempGuard members(copyContentMembers(std::move(item)));
    const xstring archive = makeZipTempName();
    if (archive.isNull())
        raiseContentEditorError(msgid::kPackFailed);
    mhvxTempGuard packed(archive);
    (void)zip.SetZipFile(btkFSEntry(archive.str()));
    // zip runs in the members' folder; the process's current folder stays.
    zip.SetWorkDir(btkFSEntry(members.path().str()));
    if (!zip.AddCurDir(false))
        raiseContentEditorError(msgid::kPackFailed);
    return packed.release();
}

xrchandle<xanysequence> mhvxWLDEditorImpl::listZipContent(const xstring& archive) {
    btkUnzip unzip;
    if (!archive.isText() || !unzip.Open(btkFSEntry(archive.str())))
        return nullptr;
    btkClassXArray<btkZipEntry> entries;
    if (!unzip.List(entries))
        return nullptr;
    xrchandle<xanysequence> list(xanysequence::create());
    for (const btkZipEntry& e : entries) {
        const xrchandle<FileDescriptor_X12> d(
            new FileDescriptor_X12_i(xstring(e.Name.GetPath()), 1, 1));
        list->append(xany(static_cast<xobject*>(d.get())));
    }
    return list;
}

// ---------------------------------------------------------------------------
// 4. file streams and emptied folders
// ---------------------------------------------------------------------------

namespace {

std::unique_ptr<btkFileStream> openFileStream(const xstring& path, int mode, msgid::Id message) {
    auto stream = std::make_unique<btkFileStream>();
    if (!path.isText() || !stream->Open(path.str(), mode, btkGetBinarySerializer()))
        raiseContentEditorError(message, lastPathComponent(path).wstr());
    return stream;
}

}  // namespace

std::unique_ptr<btkFileStream> openFileForRead(const xstring& path) {
    return openFileStream(path, btkFileStream::READ, msgid::kOpenForReadFailed);
}

std::unique_ptr<btkFileStream> openFileForWrite(const xstring& path) {
    return openFileStream(path, btkFileStream::WRITE, msgid::kOpenForWriteFailed);
}

void removeEmptyFolder(const xstring& path, const xstring& relative) {
    // A file directly in the WLD root never takes a folder with it.
    if (!relative.isText() || btkFSEntry(relative.str()).GetHead().IsEmpty() || !path.isText())
        return;
    const btkFSEntry folder = btkFSEntry(path.str()).GetHead();
    if (folder.IsEmpty() || !folder.IsDirectory())
        return;
    const btkFSList listing(folder, "*");
    if (!listing.IsValid() || listing.GetCount() != 0)
        return;
    if (!folder.Erase())
        raiseContentEditorError(msgid::kEmptiedFolderEraseFailed, xstring(folder.GetPath()).wstr());
}
