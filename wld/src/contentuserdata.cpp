// Content user data: the editor's operations that create, fill, copy,
// invalidate and rebuild a content's record, and sort contents by how the
// workspace stands against their records (wld/wldeditor.h).
//
// Divisions, in order:
//   1. member confinement
//   2. creating and filling a record
//   3. copying, invalidating and rebuilding
//   4. sync state

#include "wld/wldeditor.h"

#include <coretools/msgids.h>

#include <winshim/path.h>
#include <winshim/syscall.h>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// 1. member confinement
// ---------------------------------------------------------------------------

namespace {

std::vector<std::string> componentsOf(std::string_view path) {
    std::vector<std::string> out;
    std::string part;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!part.empty())
                out.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        out.push_back(part);
    return out;
}

// The resolved Linux form of a path text; "" when it cannot be resolved.
std::string resolved(const std::string& text) {
    const std::string linux = winshim::toLinuxPath(text);
    if (linux.empty())
        return {};
    char buf[PATH_MAX];
    // allow(call-table): a name resolution in libc over lstat and readlink, no file opened or
    // changed; a test gives the path it resolves
    return ::realpath(linux.c_str(), buf) ? std::string(buf) : std::string();
}

// The text of a member as the record takes it (its string or its
// descriptor's Path).
std::string memberText(const xany& member) {
    // Goes through makePathEntry, as fillContentData does, so the text that is checked is the text
    // that will be recorded.
    const xrchandle<ContentPathEntry_L01> entry = makePathEntry(member);
    return entry->getPath().str();
}

}  // namespace

// A member that is itself a link is recorded as it is.
bool memberConfined(const std::string& root, std::string member) {
    // A trailing backslash only marks a folder member. It is removed from the local copy so that
    // the folder is judged like any other name; what is then empty stands for the root itself.
    if (!member.empty() && member.back() == '\\')
        member.pop_back();
    if (member.empty())
        return true;
    // The second test catches drive forms such as C:a.prt, which carry a drive without being
    // absolute.
    if (btkFSEntry(member).IsAbsolute() || (member.size() >= 2 && member[1] == ':'))
        return false;
    const std::vector<std::string> parts = componentsOf(member);
    // Refused wherever it stands, even in a\..\b which would come back under the root, because
    // through a link the parent need not be the folder the text suggests.
    for (const std::string& part : parts)
        if (part == "..")
            return false;
    btkFSEntry walk(root);
    std::string realRoot;
    // Only the folders above the last part are walked: for a\b\c.prt these are a and a\b. Writing
    // the bound as i + 1 keeps an empty list from wrapping around, as size() - 1 would.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        walk /= parts[i];
        struct stat st {};
        const std::string linux = winshim::toLinuxPath(walk.GetPath());
        // Plain folders and parts that do not exist yet cannot lead elsewhere, so only links are
        // resolved.
        if (linux.empty() || winshim::sys::lstat(linux.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            continue;
        // Resolved at the first link found and kept for the next ones. The root may itself lie
        // behind a link, so comparing a resolved target with the unresolved root would refuse good
        // members.
        if (realRoot.empty())
            realRoot = resolved(root);
        const std::string target = resolved(walk.GetPath());
        // A link whose target cannot be resolved is refused as well.
        if (realRoot.empty() || target.empty() || !wldPathWithin(realRoot, target))
            return false;
    }
    return true;
}

bool resolvesWithin(const std::string& root, const std::string& path) {
    // Unlike memberConfined, this also follows the last component, since the question is where a
    // read would end up. A dangling link exists for lstat but resolves to nothing, so it gives
    // false, while a path that is absent gives true.
    struct stat st {};
    const std::string linux = winshim::toLinuxPath(path);
    if (linux.empty() || winshim::sys::lstat(linux.c_str(), &st) != 0)
        return true;  // nothing there to read
    const std::string realRoot = resolved(root);
    const std::string target = resolved(path);
    return !realRoot.empty() && !target.empty() && wldPathWithin(realRoot, target);
}

// ---------------------------------------------------------------------------
// 2. creating and filling a record
// ---------------------------------------------------------------------------

void mhvxWLDEditorImpl::refuseRecord(const xstring& contentName) {
    if (btkOStream* out = wldDetailStream())
        *out << "Creating Content User Defined Data - FAILED "
             << "ContentName= " << (contentName.isNull() ? "nil" : contentName.str()) << endl;
    // Must not return: callers go on to use the item or accessor they have just found to be null,
    // with no further test.
    raiseContentEditorError(msgid::kContentDataFailed, contentName.wstr());
}

void mhvxWLDEditorImpl::CreateContentUserDefinedData(
    xrchandle<ContentItem_X12> item, xrchandle<CMDBModelOneContent_X12> modelContent,
    xrchandle<xstringdictionary> asStoredMap, bool clearAsStoredMap) {
    const xrchandle<CMDBContent_X12> content = modelContent ? modelContent->getContent() : nullptr;
    const auto scope = mAdapter->logScope();
    if (btkOStream* out = wldDetailStream())
        *out << "mhvxWLDEditorImpl::CreateContentUserDefinedData "
             << "called with contentItem = " << endl;
    dumpContentItem(item, "");
    const xstring name = content ? content->getName() : xstring();
    if (!item)
        refuseRecord(name);
    // Both conditions are needed: an item without members is a single file and is recorded as such
    // even when the adapter zips.
    const bool zipped = hasMemberPaths(item) && mAdapter->shouldZipOnUpsync();
    const xstring wldRoot = mAdapter->getCachedPath();

    // Every member is checked before anything is recorded.
    const xrchandle<xanysequence> members = item->getMemberPaths();
    if (members) {
        const xstring itemRoot = item->getRootPath();
        for (int i = 0; i < members->length(); ++i) {
            // One member that fails refuses the whole item. As this runs before a record is made
            // or changed, the content keeps the data it had.
            if (!memberConfined(itemRoot.str(), memberText(members->get(i)))) {
                if (btkOStream* out = wldDetailStream())
                    *out << "Member path outside the content root: "
                         << memberPathText(members->get(i)).str() << endl;
                refuseRecord(name);
            }
        }
    }

    // An existing record is reused, so its as-stored map survives unless it is replaced or cleared
    // below. With no content both calls give null and the record is refused.
    xrchandle<mhvxContentDataAccessor> accessor = accessorOf(content);
    if (!accessor)
        accessor = createUserData(content);
    if (!accessor)
        refuseRecord(name);
    // An accessor exists only for a content, and the content came from modelContent, so
    // modelContent is not null from here on.
    const xrchandle<CMDBModel_X12> model = modelContent->getModel();
    fillContentData(*accessor, item, zipped, wldRoot, model ? model->getCadName() : xstring());
    // A map that is given wins over the clear flag. With neither, the map already in the record
    // stays.
    if (asStoredMap)
        accessor->setAsStoredMap(asStoredMap);
    else if (clearAsStoredMap)
        accessor->clearAsStoredMap();
    // Told last, when the record is complete, so that a client reading it now sees the new entries
    // and status.
    if (const xrchandle<WLDClient_X12> client = mAdapter->getWLDClient())
        client->contentDataChanged(modelContent);
}

void mhvxWLDEditorImpl::fillContentData(mhvxContentDataAccessor& accessor,
                                        xrchandle<ContentItem_X12> item, bool zipped,
                                        const xstring& wldRoot, const xstring& contentName) {
    // Must be worked out before normaliseItem, which cuts the WLD root off the root path. Tested
    // afterwards, the shortened path would no longer show where it lay.
    const bool underWLD = wldPathWithin(wldRoot.view(), item->getRootPath().view());
    item = accessor.normaliseItem(item, underWLD, wldRoot);
    const xrchandle<xanysequence> members = item->getMemberPaths();
    xrchandle<ContentPathEntrySeq_L01> entries(ContentPathEntrySeq_L01::create());
    int status = 1;
    // Joins the shortened root to the WLD root again. The record keeps the short form, while the
    // disk is reached through this one.
    const xstring root = contentRootPath(item->getRootPath(), wldRoot, underWLD);
    // The member list grows while it is walked: a folder member adds what
    // lies below it.
    for (int i = 0; members && i < members->length(); ++i) {
        const xrchandle<ContentPathEntry_L01> entry = makePathEntry(members->get(i));
        xstring path = entry->getPath();
        const bool folderMember = endsWithBackslash(path);
        if (folderMember) {
            path = xstring(path.view().substr(0, path.length() - 1));
            entry->setPath(path.c_str());
        }
        const btkFSEntry full = btkFSEntry(root.str()) / path.str();
        if (folderMember && full.IsDirectory()) {
            // The found members go to the end of the list being walked, and length() is read again
            // on each pass, so the same loop stamps and records them. The folder keeps its own
            // entry too.
            const xrchandle<xanysequence> below =
                gatherFolderMembers(xstring(full.GetPath()), true, false, root);
            for (int j = 0; j < below->length(); ++j)
                members->append(below->get(j));
        }
        // One member that cannot be stamped marks the whole record with status 2, yet it is still
        // recorded and the loop goes on. statusByValidity then answers 4 without comparing the
        // other members.
        if (accessor.stampEntry(entry.get(), root) != 1)
            status = 2;
        entries->append(entry);
    }
    ContentData_L01* record = accessor.record();
    // The record is written only after all members are gathered, so a failure in the loop leaves
    // its former fields as they were.
    record->setEntries(entries);
    record->setRootPath(item->getRootPath().c_str());
    record->setIsWLDPath(underWLD);
    record->setIsValidStatus(status);
    record->setIsZipContent(zipped);
    // This is the model's CAD name, passed in by CreateContentUserDefinedData. For zipped content
    // contentPath joins it to the root to find the archive.
    record->setContentName(contentName.c_str());
}

// ---------------------------------------------------------------------------
// 3. copying, invalidating and rebuilding
// ---------------------------------------------------------------------------

void mhvxWLDEditorImpl::copyContentUserData(xrchandle<CMDBModelOneContent_X12> source,
                                            xrchandle<CMDBModelOneContent_X12> target) {
    const xrchandle<mhvxContentDataAccessor> from =
        accessorOf(source ? source->getContent() : nullptr);
    // A source without a record leaves the target's record untouched, but the client is still told
    // about the target below.
    if (from) {
        const xrchandle<CMDBContent_X12> content = target ? target->getContent() : nullptr;
        xrchandle<mhvxContentDataAccessor> to = accessorOf(content);
        if (!to)
            to = createUserData(content);
        if (!to)
            refuseRecord(content ? content->getName() : xstring());
        to->copyFrom(*from);
        // The copied stamps describe the source's files and say nothing about the target's, so the
        // copy starts as invalid. It has to follow copyFrom, which leaves the target's old status
        // in place.
        to->record()->setIsValidStatus(3);
    }
    if (const xrchandle<WLDClient_X12> client = mAdapter->getWLDClient())
        client->contentDataChanged(target);
}

bool mhvxWLDEditorImpl::invalidateContentData(xrchandle<CMDBModelOneContent_X12> modelContent,
                                              bool clearAsStoredMap) {
    const xrchandle<mhvxContentDataAccessor> accessor =
        accessorOf(modelContent ? modelContent->getContent() : nullptr);
    if (!accessor)
        return false;
    // The entries and root stay readable, so contentPath and memberPaths still work on an
    // invalidated record. Only the comparison with the disk is switched off.
    accessor->invalidate();
    if (clearAsStoredMap)
        accessor->clearAsStoredMap();
    if (const xrchandle<WLDClient_X12> client = mAdapter->getWLDClient())
        client->contentDataChanged(modelContent);
    return true;
}

void mhvxWLDEditorImpl::invalidateModifiedContents(
    xrchandle<CMDBModificationInfoSeq_X12> modifications) {
    for (int i = 0; modifications && i < modifications->length(); ++i) {
        const xrchandle<CMDBModificationInfo_X12> info = modifications->get(i);
        if (!info)
            continue;
        const xrchandle<CMDBModelOneContent_X12> oldContent = info->getOldContent();
        const xrchandle<CMDBModelOneContent_X12> newContent = info->getNewContent();
        bool clear = true;
        // Type 3 matters only when the CAD name changed. From a.prt to a.prt nothing is done; from
        // a.prt to b.prt both records are invalidated but keep their as-stored maps. Other types
        // invalidate both and clear the maps. Two missing models compare as equal names and are
        // skipped.
        if (getModType(info) == 3) {
            const xrchandle<CMDBModel_X12> oldModel = oldContent->getModel();
            const xrchandle<CMDBModel_X12> newModel = newContent->getModel();
            if ((oldModel ? oldModel->getCadName() : xstring()) ==
                (newModel ? newModel->getCadName() : xstring()))
                continue;
            clear = false;
        }
        if (newContent)
            (void)invalidateContentData(newContent, clear);
        if (oldContent)
            (void)invalidateContentData(oldContent, clear);
    }
}

void mhvxWLDEditorImpl::recreateContentUserData(xrchandle<CMDBModel_X12> model,
                                                xrchandle<CMDBContent_X12> content,
                                                const xstring& folder, const xstring&) {
    xstring name = content ? content->getName() : xstring();
    // The token stands for the model's CAD name and is no file name, so it must be expanded before
    // it is joined to the folder.
    if (name == cadNameToken()) {
        bool fromCadName = false;
        name = expandContentName(model ? model->getCadName() : xstring(), content, fromCadName);
    }
    const xstring root((btkFSEntry(folder.str()) / name.str()).GetPath());
    const xrchandle<WLDClient_X12> client = mAdapter->getWLDClient();
    // Only the client can make the pair. Without one it is null, no content is found in
    // CreateContentUserDefinedData, and the call ends in refuseRecord.
    const xrchandle<CMDBModelOneContent_X12> modelContent =
        client ? client->makeModelContent(model, content) : nullptr;
    // Has no members and the full file path as root, so normaliseItem turns it into a record with
    // one entry. The item carries the unexpanded name; only the root uses the expanded one.
    const xrchandle<ContentItem_X12> item(new ContentItem_X12_i(
        content ? content->getName() : xstring(), xstring(), xstring(), root, nullptr));
    CreateContentUserDefinedData(item, modelContent, nullptr, true);
}

void mhvxWLDEditorImpl::recreatePrimaryContents(xrchandle<CMDBModelAllContent_X12> modelContents,
                                                const xstring& folder,
                                                const xstring& relativeFolder) {
    const xrchandle<CMDBContentSeq_X12> primaries = primaryContents(modelContents);
    // Each primary gets a record of its own, and its old as-stored map is cleared on the way.
    for (int i = 0; primaries && i < primaries->length(); ++i)
        recreateContentUserData(modelContents->getModel(), primaries->get(i), folder,
                                relativeFolder);
}

// ---------------------------------------------------------------------------
// 4. sync state
// ---------------------------------------------------------------------------

int mhvxWLDEditorImpl::contentSyncState(xrchandle<CMDBModelOneContent_X12> modelContent) {
    const xrchandle<CMDBContent_X12> content = modelContent ? modelContent->getContent() : nullptr;
    const xrchandle<mhvxContentDataAccessor> accessor = accessorOf(content);
    // A content that was never recorded has nothing to differ from and counts as unchanged.
    if (!accessor)
        return 1;
    const xrchandle<CMDBModel_X12> model = modelContent->getModel();
    const int r = accessor->statusByValidity(mAdapter->getCachedPath(), *mAdapter,
                                             model ? model->getType() : xstring());
    // 5 stands for an invalidated record and is resolved here, so callers do not see it. With a
    // read-only cache file the content counts as missing, otherwise as unchanged.
    if (r == 5)
        return hasReadOnlyCacheFile(content) ? 4 : 1;
    return r;
}

bool mhvxWLDEditorImpl::classifyContent(xrchandle<CMDBModelOneContent_X12> modelContent,
                                        xrchandle<CMDBSyncStatus_X12> status) {
    // The return value and the lists must agree, since callers stop on the first and
    // hasOutOfSyncContent reads the second.
    switch (contentSyncState(modelContent)) {
        case 1:
            addToSyncStatus(status, modelContent, mhvxSyncStatus_Same);
            return false;
        case 2:
            addToSyncStatus(status, modelContent, mhvxSyncStatus_Older);
            return true;
        case 3:
            addToSyncStatus(status, modelContent, mhvxSyncStatus_Newer);
            return true;
        case 4:
            addToSyncStatus(status, modelContent, mhvxSyncStatus_Missing);
            return true;
        // Any other state counts as changed but enters no list, so it shows only in the return
        // value.
        default:
            return true;
    }
}
