// The content data accessor (wld/contentdata.h).
//
// Divisions, in order:
//   1. finding and making the accessor
//   2. paths of the record
//   3. copying and flags
//   4. time stamps and comparison
//   5. member lists

#include "wld/contentdata.h"

#include "wld/wldadapter.h"

#include <cmath>
#include <string>

// ---------------------------------------------------------------------------
// 1. finding and making the accessor
// ---------------------------------------------------------------------------

xrchandle<mhvxContentDataAccessor> accessorOf(xrchandle<CMDBContent_X12> content) {
    if (!content)
        return nullptr;
    // The accessor wraps the record and keeps no data of its own. Callers fill the record through
    // it and do not set the user data again.
    const xany data = content->getUserData();
    if (data.getKind() != xany::Object) {
        // Uninitialised and null hold no record; any other kind is host data
        // of the wrong form, never a reason to stop.
        if (!data.isNull() && !data.isUninit())
            if (btkOStream* out = wldDetailStream())
                *out << "Content UserData of kind " << static_cast<int>(data.getKind())
                     << " is not a content data record" << endl;
        return nullptr;
    }
    ContentData_L01* record = ContentData_L01::tryCast(data.toObject());
    if (xIsNullOrMarker(record))
        return nullptr;
    return xrchandle<mhvxContentDataAccessor>(new mhvxContentDataAccessor(record));
}

xrchandle<mhvxContentDataAccessor> createUserData(xrchandle<CMDBContent_X12> content) {
    if (!content)
        return nullptr;
    // Reading the new record back through accessorOf puts it through the same checks as a later
    // lookup, so a record that did not take gives null here. Any record the content had is
    // replaced; callers try accessorOf first.
    xrchandle<ContentData_L01> record(new ContentData_L01_i());
    content->setUserData(xany(static_cast<xobject*>(record.get())));
    return accessorOf(content);
}

xrchandle<ContentPathEntrySeq_L01> mhvxContentDataAccessor::entries() {
    xrchandle<ContentPathEntrySeq_L01> list = mRecord->getEntries();
    if (!list)
        list = ContentPathEntrySeq_L01::create();
    return list;
}

// ---------------------------------------------------------------------------
// 2. paths of the record
// ---------------------------------------------------------------------------

xstring mhvxContentDataAccessor::contentRoot(bool& isWLD) {
    // isWLD tells how to read the root: true means it is kept relative to the WLD root, and
    // contentRootPath must join the two before the disk is touched.
    isWLD = mRecord->getIsWLDPath() != 0;
    return mRecord->getRootPath();
}

bool mhvxContentDataAccessor::isZipContent() { return mRecord->getIsZipContent() != 0; }

xstring mhvxContentDataAccessor::contentPath(bool& isWLD) {
    isWLD = mRecord->getIsWLDPath() != 0;
    // Zip content is one archive named by the content name, so its path is the root plus that
    // name. Other content is represented by its first entry. The result is as relative or absolute
    // as the recorded root.
    btkFSEntry path(mRecord->getRootPath().str());
    if (isZipContent())
        path /= mRecord->getContentName().str();
    else
        path /= entries()->get(0)->getPath().str();
    if (path.IsEmpty())
        return xstring();
    return xstring(path.GetPath());
}

xstring mhvxContentDataAccessor::currentContentPath(xrchandle<CMDBModelOneContent_X12> modelContent,
                                                    bool& isWLD) {
    const xstring path = contentPath(isWLD);
    if (path.isNull())
        return path;
    // The recorded path gives the folder and the model's present name gives the last component. A
    // record at parts\a.prt whose content now expands to b.prt yields parts\b.prt. For zip content
    // the extension is dropped, so b.zip yields parts\b.
    bool fromCadName = false;
    xstring name = modelContent ? expandModelContentName(modelContent->getModel(),
                                                         modelContent->getContent(), fromCadName)
                                : xstring();
    if (isZipContent())
        name = xstring(btkFSEntry(name.str()).DropExtension().GetPath());
    return xstring((btkFSEntry(path.str()).GetHead() / name.str()).GetPath());
}

xrchandle<ContentItem_X12> mhvxContentDataAccessor::normaliseItem(xrchandle<ContentItem_X12> item,
                                                                  bool underWLD,
                                                                  const xstring& wldRoot) {
    const xstring rootPath = item->getRootPath();
    // The changes below go to a new item, so the root path of the caller's item stays as it was.
    xrchandle<ContentItem_X12> copy(new ContentItem_X12_i(
        item->getName(), item->getCategory(), item->getRole(), rootPath, item->getMemberPaths()));
    std::string below;  // the root path after the WLD root and one separator
    if (underWLD)
        (void)wldPathWithin(wldRoot.view(), rootPath.view(), &below);
    // An item without members becomes one with a single member, so later code handles just one
    // form. With the WLD root C:\ws, the item C:\ws\parts\a.prt gets an empty root and the member
    // parts\a.prt. Outside the WLD root it keeps its full path as root and gets an empty member.
    if (!item->getMemberPaths()) {
        xrchandle<xanysequence> list(xanysequence::create());
        const xrchandle<FileDescriptor_X12> only(
            new FileDescriptor_X12_i(underWLD ? xstring(below) : xstring(""), 0, XBOOL_NULL));
        list->append(xany(static_cast<xobject*>(only.get())));
        copy->setRootPath(underWLD ? "" : rootPath.c_str());
        copy->setMemberPaths(list);
    } else if (underWLD && btkFSEntry(rootPath.str()).IsAbsolute()) {
        // With members, only the root is shortened: C:\ws\asm becomes asm. The member paths are
        // relative to that root and stay valid.
        copy->setRootPath(below.c_str());
    }
    return copy;
}

bool mhvxContentDataAccessor::matchesRoot(const xstring& path, bool wldForm) {
    // Case is ignored on both sides. Two paths of the same form must be equal; when one is
    // WLD-relative and the other not, the given path has to end in the recorded root.
    const xstring root = wldLowerCase(mRecord->getRootPath());
    const xstring given = wldLowerCase(path);
    if ((mRecord->getIsWLDPath() != 0) == wldForm)
        return root == given;
    return endsWithPathComponent(given, root);
}

// ---------------------------------------------------------------------------
// 3. copying and flags
// ---------------------------------------------------------------------------

void mhvxContentDataAccessor::copyFrom(const mhvxContentDataAccessor& other) {
    ContentData_L01* from = other.mRecord.get();
    // The validity status and the as-stored map are not taken over. The caller must set a status
    // that fits the target, as copyContentUserData does.
    mRecord->setEntries(from->getEntries());
    mRecord->setRootPath(from->getRootPath().c_str());
    mRecord->setIsWLDPath(from->getIsWLDPath());
    mRecord->setIsZipContent(from->getIsZipContent());
    mRecord->setContentName(from->getContentName().c_str());
}

// Status 3 keeps the entries and their stamps but stops their use: recordedTime refuses them and
// statusByValidity answers 5 without looking at a file.
void mhvxContentDataAccessor::invalidate() { mRecord->setIsValidStatus(3); }

void mhvxContentDataAccessor::setAsStoredMap(xrchandle<xstringdictionary> map) {
    mRecord->setAsStoredMap(std::move(map));
}

void mhvxContentDataAccessor::clearAsStoredMap() { mRecord->setAsStoredMap(nullptr); }

xrchandle<xstringdictionary> mhvxContentDataAccessor::getAsStoredMap() {
    return mRecord->getAsStoredMap();
}

// ---------------------------------------------------------------------------
// 4. time stamps and comparison
// ---------------------------------------------------------------------------

bool mhvxContentDataAccessor::recordedTime(ContentPathEntry_L01* entry, std::int64_t& seconds) {
    // Stamps count only while the status is 1. On false, seconds is left as the caller set it.
    if (mRecord->getIsValidStatus() != 1)
        return false;
    const double stamp = entry->getTimeStamp();
    // A stamp no file can have (the null and uninitialised reals among them)
    // is not a recorded time.
    if (!std::isfinite(stamp) || std::fabs(stamp) >= 9.2e18)
        return false;
    // The bound above lies just under 2^63, about 9.223e18, so this conversion cannot overflow. A
    // fraction is cut toward zero: 12.9 becomes 12.
    seconds = static_cast<std::int64_t>(std::trunc(stamp));
    return true;
}

bool mhvxContentDataAccessor::fileModTime(const xstring& path, std::int64_t& seconds) {
    const btkFSEntryInfo info(btkFSEntry(path.str()));
    if (!info.Exists())
        return false;
    seconds = info.GetModificationTime().GetSeconds();
    return true;
}

int mhvxContentDataAccessor::stampEntry(ContentPathEntry_L01* entry, const xstring& root) {
    const btkFSEntry path = btkFSEntry(root.str()) / entry->getPath().str();
    std::int64_t seconds = 0;
    // Returns 1 when the stamp was taken and 2 when the file is absent, in which case the entry
    // keeps its former stamp.
    if (!fileModTime(xstring(path.GetPath()), seconds))
        return 2;
    entry->setTimeStamp(static_cast<double>(seconds));
    return 1;
}

int mhvxContentDataAccessor::compareEntry(const xstring& path, ContentPathEntry_L01* entry) {
    // An entry without a usable stamp compares as 0, so a file modified after the epoch counts as
    // newer.
    std::int64_t stored = 0;
    (void)recordedTime(entry, stored);
    std::int64_t file = 0;
    if (!fileModTime(path, file))
        return 4;
    // With 1000 recorded, a file time of 1000 gives 1 for same, 900 gives 2 for older and 1100
    // gives 3 for newer. A missing file gave 4 above.
    if (stored == file)
        return 1;
    return stored > file ? 2 : 3;
}

int mhvxContentDataAccessor::compareEntries(const xstring& wldRoot, mhvxWLDAdapterTraits& traits,
                                            const xstring& modelType) {
    bool isWLD = false;
    const xstring rootPath = contentRoot(isWLD);
    const btkFSEntry root(contentRootPath(rootPath, wldRoot, isWLD).str());
    const xrchandle<ContentPathEntrySeq_L01> list = entries();
    // The walk ends at the first entry that differs, so the result is that entry's state and not
    // the worst of all. A folder counts as unchanged, whatever its own time. An empty list gives
    // 1.
    int r = 1;
    for (int i = 0; i < list->length() && r == 1; ++i) {
        const xrchandle<ContentPathEntry_L01> entry = list->get(i);
        const btkFSEntry path = root / entry->getPath().str();
        r = btkFSEntryInfo(path).IsDirectory() ? 1
                                               : compareEntry(xstring(path.GetPath()), entry.get());
    }
    if (r != 1)
        return r;
    // Reached only when each entry matched. Where the adapter keeps zip content unpacked, the
    // unpacked files can still differ, so the adapter has the last word.
    if (traits.keepsZipContentUnpacked() && isZipContent())
        return traits.checkUnpackedZipContent(memberDescriptors(), xstring(root.GetPath()),
                                              mRecord->getContentName(), modelType);
    return 1;
}

int mhvxContentDataAccessor::statusByValidity(const xstring& wldRoot, mhvxWLDAdapterTraits& traits,
                                              const xstring& modelType) {
    // Only status 1 leads to a comparison with the disk. Status 2, set by fillContentData when a
    // member could not be stamped, falls to the default and reads as 4, missing.
    switch (mRecord->getIsValidStatus()) {
        case 1:
            return compareEntries(wldRoot, traits, modelType);
        case 3:
            return 5;
        default:
            return 4;
    }
}

// ---------------------------------------------------------------------------
// 5. member lists
// ---------------------------------------------------------------------------

xrchandle<xstringsequence> mhvxContentDataAccessor::memberPathsUnder(const xstring& prefix,
                                                                     bool relative,
                                                                     const xstring& wldRoot) {
    bool isWLD = false;
    const xstring rootPath = contentRoot(isWLD);
    const xstring root = contentRootPath(rootPath, wldRoot, isWLD);
    const std::size_t n = root.length();
    xrchandle<xstringsequence> list(xstringsequence::create());
    const xrchandle<ContentPathEntrySeq_L01> all = entries();
    for (int i = 0; i < all->length(); ++i) {
        // Paths are built in full first, so that the prefix test and the cut below work on the
        // same text. An empty prefix lets each entry through; otherwise the skipped ones make the
        // result shorter than the entry list.
        std::string full = (btkFSEntry(root.str()) / all->get(i)->getPath().str()).GetPath();
        if (!prefix.view().empty() && !wldPathWithin(prefix.view(), full))
            continue;
        // Cuts the root and one separator. With the root C:\ws, n is 5 and C:\ws\a\b.prt gives
        // a\b.prt from position 6. A member that is the root itself gives an empty text.
        if (relative)
            full = full.size() > n + 1 ? full.substr(n + 1) : std::string();
        list->append(xstring(full));
    }
    return list;
}

xrchandle<xstringsequence> mhvxContentDataAccessor::memberPaths(const xstring& wldRoot) {
    bool isWLD = false;
    const xstring rootPath = contentRoot(isWLD);
    // The root serves as its own prefix, so an entry that does not lie within it is left out.
    return memberPathsUnder(contentRootPath(rootPath, wldRoot, isWLD), true, wldRoot);
}

xrchandle<xanysequence> mhvxContentDataAccessor::memberDescriptors() {
    xrchandle<xanysequence> list(xanysequence::create());
    const xrchandle<ContentPathEntrySeq_L01> all = entries();
    for (int i = 0; i < all->length(); ++i) {
        const xrchandle<FileDescriptor_X12> d(
            new FileDescriptor_X12_i(all->get(i)->getPath(), 1, 1));
        list->append(xany(static_cast<xobject*>(d.get())));
    }
    return list;
}
