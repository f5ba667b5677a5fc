// Synchronisation between the workspace and the content cache: a content
// sent up (syncUp) and a list of modifications applied down (syncDown), with
// the roll-back of a failed list (wld/wldeditor.h).
//
// A syncDown call keeps a journal (wld/wldeditor.h): nothing it replaces,
// deletes or vacates is erased before the call commits. A file in the way of
// a fetch, an updated content's old file and a deleted content's file are
// set aside in their own folder; a failed fetch leaves its place as it was.
// Items up to and including the first failure were applied (the failed one
// partly); every later item is only validated, renames included. A failed
// call undoes its files from its journal on disk alone, as a recovery
// would, without the cache: what it wrote is erased while it is as written,
// and moved or set-aside files go back to the paths they had, never over
// another file. Then a second pass visits the items to
// rebuild the restored contents' records and move model folders back. Every
// failure of an item, of whatever kind, and every file the roll-back could
// not restore reaches the host as a conflict. The call's plain downloads
// are written by the host before any item's change, into one private
// folder, and flushed together (wld/syncjournal.h rule 5).
//
// Divisions, in order:
//   1. failures and log lines
//   2. sending up
//   3. the sync-down passes
//   4. one item and its actions
//   5. vacated paths
//   6. the call's journal (a zipped content's unpacking and moves in:
//      wldsyncunpack.cpp)

#include "wld/wldeditor.h"

#include <coretools/msgids.h>

#include <winshim/linkwalk.h>
#include <winshim/path.h>
#include <winshim/syscall.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// 1. failures and log lines
// ---------------------------------------------------------------------------

namespace {

void logLine(const std::string& text) {
    if (btkOStream* out = wldDetailStream())
        *out << text << endl;
}

// A journal that could not be removed once its call was over: the detail
// log says so. The recovery once this process has ended finds a committed
// call's set-aside files erased already, and each step of a rolled-back
// call marked or recognised as done: it undoes nothing twice.
void noteJournal(const std::string& why) { logLine("syncDown " + why); }

// What a failure says: its description, or its class's name when it has
// none (an exception that is not a cipXException has none).
xstring failureText(xthrowable* e) {
    xobject* obj = xAsObject(e);
    if (cipXException* x = cipXException::softcast(obj)) {
        const xstring description = x->getDescription();
        if (description.isText() && !description.isEmpty())
            return description;
    }
    return xstring(getCipTypeName(obj));
}

void appendConflict(const xrchandle<CMDBConflictSeq_X12>& conflicts, const xstring& text,
                    xrchandle<CMDBModelOneContent_X12> content) {
    xrchandle<CMDBModelOneContentSeq_X12> models(CMDBModelOneContentSeq_X12::create());
    if (content)
        models->append(std::move(content));
    conflicts->append(
        xrchandle<CMDBConflict_X12>(new CMDBConflict_X12_i(3, text, std::move(models))));
}

// Runs f; an object-model exception is dropped.
template <class F>
void absorbing(F&& f) {
    xtry<xthrowable>(std::forward<F>(f), [](xthrowable*) {});
}

const char16_t* wideOrEmpty(const xstring& text) {
    const char16_t* w = text.wstr();
    return w ? w : u"";
}

xrchandle<CMDBContent_X12> contentOf(const xrchandle<CMDBModelOneContent_X12>& modelContent) {
    return modelContent ? modelContent->getContent() : nullptr;
}

xrchandle<CMDBModel_X12> modelOf(const xrchandle<CMDBModelOneContent_X12>& modelContent) {
    return modelContent ? modelContent->getModel() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. sending up
// ---------------------------------------------------------------------------

xrchandle<xobject> mhvxWLDEditorImpl::syncUp(xrchandle<CMSyncUpModel_X12> model) {
    const auto scope = mAdapter->logScope();
    logLine("mhvxWLDEditorImpl::syncUp called with newModel = ");
    dumpSyncUpModel(model, "");
    xrchandle<ContentItem_X12> item = model ? model->getAppContent() : nullptr;
    const xstring rootPath = item ? item->getRootPath() : xstring();
    const xrchandle<CMDBModelOneContent_X12> modelContent = model ? model->getModel() : nullptr;

    // The archive and its private folder go on every path out.
    mhvxTempGuard archive;
    xstring source = rootPath;
    if (hasMemberPaths(item) && mAdapter->shouldZipOnUpsync()) {
        archive = mhvxTempGuard(zipContentDirectory(item));
        source = archive.path();
    }
    if (model && !model->getDBPath_EditableFile().isNull()) {
        const xrchandle<WLDClient_X12> client = mAdapter->getWLDClient();
        const bool taken = client && client->copyContentFrom(modelContent, source.c_str());
        archive = mhvxTempGuard();
        if (!taken) {
            // A Name template tells the user nothing: the file sent up does.
            const xrchandle<CMDBContent_X12> content = contentOf(modelContent);
            raiseContentEditorError(
                msgid::kCacheRefused,
                wideOrEmpty(placeFailureName(content ? content->getName() : xstring(), rootPath)));
        }
    }
    archive = mhvxTempGuard();

    if (model && model->getShouldCopyToWLD() &&
        !wldPathWithin(mAdapter->getCachedPath().view(), rootPath.view())) {
        xstring relative("");
        item = downloadOrRaise(modelContent, rootPath, relative);
        model->setAppContent(item);
    }
    CreateContentUserDefinedData(item, modelContent, nullptr, true);
    logLine("mhvxWLDEditorImpl::syncUp end");
    logLine("return = 1");
    return nullptr;
}

xrchandle<ContentItem_X12> mhvxWLDEditorImpl::downloadOrRaise(
    xrchandle<CMDBModelOneContent_X12> modelContent, const xstring& path, xstring& relative) {
    xrchandle<ContentItem_X12> item;
    bool failed = false;
    xtry<xthrowable>([&] { item = downloadContent(modelContent, path, relative, false); },
                     [&](xthrowable*) { failed = true; });
    if (failed)
        raiseContentEditorError(msgid::kDownloadFailed, wideOrEmpty(path));
    return item;
}

// ---------------------------------------------------------------------------
// 3. the sync-down passes
// ---------------------------------------------------------------------------

namespace {

// Erases what a pass vacated; a failure becomes a conflict naming the
// content whose file stayed.
void eraseAsConflict(mhvxWLDEditorImpl& editor, const xrchandle<SyncDownPaths>& paths,
                     const xrchandle<CMDBConflictSeq_X12>& conflicts, bool rollBack) {
    xtry<xthrowable>(
        [&] { editor.eraseScheduledPaths(paths); },
        [&](xthrowable* e) {
            const xstring text = failureText(e);
            if (rollBack)
                logLine("rollback erasure failed with the following error: " + text.str());
            xrchandle<CMDBModelOneContent_X12> left;
            (void)paths->pathsToErase->getAt(0, &left);
            appendConflict(conflicts, text, left);
        });
}

// Names at level 0 each path a pass vacated and leaves in place, where a
// committed call would have erased it (rules 18 and 20).
void tellVacatedLeft(const xrchandle<SyncDownPaths>& paths, const std::string& why) {
    const xrchandle<CMDBModelOneContentDict_X12> scheduled = paths ? paths->pathsToErase : nullptr;
    xstring path;
    for (int i = 0; scheduled && scheduled->getKeyAt(i, &path); ++i)
        if (path.isText() && !path.isEmpty())
            wldLog(0, "syncDown left " + path.str() + ", which the call vacated: " + why);
}

// Flushes one folder at or below the WLD root (its entries; the root
// followed, rule 9); a folder no longer there has nothing to flush.
bool flushed(const std::string& root, const std::string& linux) {
    const winshim::sys::UniqueFd fd(openWldFolder(root, linux));
    return fd.valid() ? winshim::sys::fsync(fd.get()) == 0 : errno == ENOENT;
}

// What the call made reaches the disk before its commit lets the originals
// go (rule 18): each file or folder it made (its journal's records, by line) and
// each folder that gained an entry or had one renamed. One syncfs(2) of
// each file system their folders lie on flushes them all; it measures
// faster than an fsync(2) each from a single file on (bench/wld_bench.cpp).
// False when a flush failed.
bool flushMade(const std::string& root,
               const std::map<int, mhvxWLDEditorImpl::Journal::Moved>& records) {
    std::set<std::string> folders;
    const auto addFolderOf = [&](const std::string& path) {
        const std::string linux = winshim::toLinuxPath(path);
        const size_t cut = linux.rfind('/');
        if (cut != std::string::npos)
            folders.insert(cut > 0 ? linux.substr(0, cut) : "/");
    };
    for (const auto& [line, m] : records) {
        addFolderOf(m.from);
        if (!m.to.empty())
            addFolderOf(m.to);
    }
    std::set<dev_t> flushedDevices;
    bool ok = true;
    for (const std::string& folder : folders) {
        const winshim::sys::UniqueFd fd(openWldFolder(root, folder));
        struct ::stat st;
        if (!fd.valid()) {
            ok = ok && errno == ENOENT;
            continue;
        }
        if (winshim::sys::fstat(fd.get(), &st) != 0 ||
            (flushedDevices.insert(st.st_dev).second && winshim::sys::syncfs(fd.get()) != 0))
            ok = false;
    }
    return ok;
}

}  // namespace

xrchandle<CMDBConflictSeq_X12> mhvxWLDEditorImpl::syncDown(
    xrchandle<CMDBModificationInfoSeq_X12> modData) {
    const auto scope = mAdapter->logScope();
    xrchandle<CMDBConflictSeq_X12> conflicts(CMDBConflictSeq_X12::create());
    // What check-only additions created belongs to this call alone.
    struct Forget {
        mhvxWLDEditorImpl& editor;
        ~Forget() { editor.forgetCreatedFiles(); }
    } forget{*this};
    mJournal = Journal();
    mJournal.active = true;
    // The journal goes to disk too, so that a call whose process dies can
    // be rolled back by the next adapter over this workspace.
    absorbing([&] { mDisk.begin(winshim::toLinuxPath(mAdapter->getCachedPath().str())); });

    invalidateModifiedContents(modData);
    const int count = modData ? modData->length() : 0;
    const xrchandle<SyncDownPaths> forward(new SyncDownPaths());
    int firstFailed = -1;
    // The plain downloads are written before any item's change and flushed
    // together (rule 5); each item still publishes its own in its turn,
    // and what no item took goes once the forward pass is over.
    fetchAhead(modData);
    for (int i = 0; i < count; ++i) {
        logLine("mhvxWLDEditorImpl::syncDown modData[" + std::to_string(i) + "]= ");
        if (!syncDownOne(modData->get(i), true, false, firstFailed >= 0, forward, conflicts) &&
            firstFailed < 0)
            firstFailed = i;
    }
    mAhead.reset();
    // The call fails as a whole at its end: one conflict, given to its last
    // item and naming that item's file, and the call rolls back.
    const auto failAtTheEnd = [&] {
        const xrchandle<CMDBModificationInfo_X12> last = modData->get(count - 1);
        xrchandle<CMDBModelOneContent_X12> item = last ? last->getNewContent() : nullptr;
        if (!item && last)
            item = last->getOldContent();
        const xrchandle<CMDBContent_X12> content = contentOf(item);
        // The item's file where it can be made; where its record cannot
        // give one, the content's name: the conflict is the place-failed
        // text always, never the error met on the way.
        xstring path;
        absorbing([&] {
            xstring relative;
            if (item)
                path = contentFilePath(item, false, relative);
        });
        xtry<xthrowable>(
            [&] {
                raiseContentEditorError(
                    msgid::kPlaceFailed,
                    wideOrEmpty(placeFailureName(content ? content->getName() : xstring(), path)));
            },
            [&](xthrowable* e) { appendConflict(conflicts, failureText(e), item); });
        firstFailed = count;
    };
    // Nothing failed: what the call made goes to the disk before its
    // commit; where it cannot, the call is rolled back.
    const std::string root = winshim::toLinuxPath(mAdapter->getCachedPath().str());
    if (firstFailed < 0 && count > 0 && !flushMade(root, mJournal.tags)) {
        logLine("syncDown could not flush what it wrote: " + root);
        failAtTheEnd();
    }
    // Each original stays set aside, and each path the call vacated stays
    // (a roll-back would need it), when the disk may still hold a journal
    // that a recovery reads otherwise than the host is told; each is named
    // where a user looks, with what a later recovery does (rules 18 and 20).
    const auto keepOriginals = [&](const std::string& why, const auto& later) {
        for (const Journal::Moved& m : mJournal.aside)
            wldLog(0, "syncDown kept the original of " + m.from + " as " + m.to + ": " + why +
                          "; " + later(m.to));
        tellVacatedLeft(forward, why);
        // A deleted zipped content's deferred erasure, in one line: its
        // members' folder, or its one file.
        for (const xrchandle<CMDBModelOneContent_X12>& mc : mJournal.deferred) {
            xstring relative;
            const std::string what =
                mAdapter->keepsZipContentUnpacked()
                    ? "the members in " + mAdapter->contentDirectory(mc, false, true).str()
                    : contentFilePath(mc, false, relative).str();
            wldLog(0, "syncDown left " + what + " of a zipped content the call deleted: " + why);
        }
        mJournal = Journal();
        return conflicts;
    };
    const mhvxCommit commit = firstFailed < 0 ? mDisk.commit() : mhvxCommit::Missing;
    if (commit == mhvxCommit::Unflushed) {
        // A `commit` line stands that cannot be cut off: no roll-back may
        // run over it, so the call counts as committed, and the journal
        // stays for a recovery, which reads the commit and erases the
        // originals (rules 18 and 20).
        logLine("syncDown could neither flush nor cut off its commit: the journal stays");
        mDisk.abandon();
        return keepOriginals("the commit of its journal could not be flushed",
                             [](const std::string& kept) {
                                 return "a recovery once this process has ended erases " + kept +
                                        " where it finds that commit, and otherwise rolls the "
                                        "call back";
                             });
    }
    // Without its commit on the disk the journal goes first, and its
    // removal reaches the disk before an original goes (rule 20): a process dying in
    // the commit then leaves set-aside copies, never a half roll-back. A
    // journal that can neither take its commit nor go would roll the call
    // back after this process: the call rolls itself back now, while it
    // still holds the journal and its lock, and the host is told.
    if (firstFailed < 0 && commit == mhvxCommit::Missing) {
        // Once the journal is gone no record names the originals: each is
        // named first, in words that hold whether it is erased, left by a
        // process that ends before, or put back by a roll-back that still
        // finds the journal (the call's own, or a recovery's).
        for (const Journal::Moved& m : mJournal.aside)
            wldLog(0, "syncDown erases the original of " + m.from + ", set aside as " + m.to +
                          ", once the removal of its journal is on the disk (its commit could "
                          "not reach the disk): should this process end before, " +
                          m.to +
                          " stays, unless a roll-back finds that journal and undoes the call");
        if (!mDisk.finish(noteJournal)) {
            logLine("syncDown could neither commit nor remove its journal: rolled back");
            failAtTheEnd();
        } else if (!flushed(root, root)) {
            // The removal may not be on the disk, and a recovery may still
            // roll the call back.
            return keepOriginals("the removal of its journal could not be flushed",
                                 [](const std::string&) {
                                     return std::string(
                                         "a recovery that still finds that journal once this "
                                         "process has ended rolls the call back");
                                 });
        }
    }
    if (firstFailed < 0) {
        // The call commits. A file that cannot be erased is the host's
        // error, raised once everything else was erased.
        const xstring failed = commitJournal();
        (void)mDisk.finish(noteJournal);  // the rest is forgotten with the call
        eraseScheduledPaths(forward);
        if (failed.isText())
            xthrow(xrcunihandle<xthrowable>(new XWLDContentEditor_i(failed)));
        return conflicts;
    }
    // The files the forward pass vacated stay: erased only by a commit.
    const bool undone = undoJournal(conflicts);

    const xrchandle<SyncDownPaths> back(new SyncDownPaths());
    back->undone = forward;
    for (int i = 0; i < count; ++i) {
        logLine("rollback syncDownOne modData[" + std::to_string(i) + "]= ");
        (void)syncDownOne(modData->get(i), false, true, i > firstFailed, back, conflicts);
    }
    eraseAsConflict(*this, back, conflicts, true);
    // A file that could not go back keeps the journal on disk, for the
    // recovery once this process has ended.
    if (undone)
        (void)mDisk.finish(noteJournal);
    return conflicts;
}

// ---------------------------------------------------------------------------
// 4. one item and its actions
// ---------------------------------------------------------------------------

bool mhvxWLDEditorImpl::syncDownOne(xrchandle<CMDBModificationInfo_X12> info, bool isFromCCAction,
                                    bool roll_flag, bool postError_flag,
                                    xrchandle<SyncDownPaths> paths,
                                    xrchandle<CMDBConflictSeq_X12> conflicts) {
    const auto scope = mAdapter->logScope();
    logLine(std::string("syncDownOne called with modData= ") + (info ? "valid ptr" : "nil") +
            ", isFromCCAction= " + std::to_string(isFromCCAction) + ", roll_flag= " +
            std::to_string(roll_flag) + ", postError_flag= " + std::to_string(postError_flag));
    const int type = getModType(info);
    logLine("modData= ");
    logLine("modType= " + std::to_string(type));
    dumpModificationInfo(info, "");

    const xrchandle<CMDBModelOneContent_X12> newContent = info ? info->getNewContent() : nullptr;
    const xrchandle<CMDBModelOneContent_X12> oldContent = info ? info->getOldContent() : nullptr;
    bool answer = true;
    const bool journal = mJournal.active;
    const auto act = [&] {
        switch (type) {
            case 0:
                if (!roll_flag && journal && !postError_flag)
                    deleteLater(oldContent);
                else if (!roll_flag)
                    deleteContent(oldContent, postError_flag);
                else if (journal && !postError_flag)
                    recordRestored(oldContent, true);
                else if (!postError_flag)
                    copyDown(oldContent, false);
                break;
            case 1:
                updateContent(newContent, oldContent, roll_flag, postError_flag);
                break;
            case 2:
                if (!roll_flag && journal && !postError_flag) {
                    fetchDown(newContent);
                } else if (!roll_flag) {
                    copyDown(newContent, postError_flag);
                } else if (journal && !postError_flag) {
                    // What the call wrote is already erased; a file that was
                    // at the place before is back there.
                    (void)invalidateContentData(newContent, true);
                } else if (!postError_flag) {
                    deleteContent(newContent, false);
                } else {
                    // Only validated: remove the file only when the
                    // validation made it; a file that was there stays.
                    xstring relative;
                    if (createdByCheck(contentFilePath(newContent, false, relative)))
                        deleteContent(newContent, false);
                    else
                        (void)invalidateContentData(newContent, true);
                }
                break;
            case 3:
                if (journal && postError_flag) {
                    if (!roll_flag)
                        validateRename(newContent, oldContent);
                    else
                        forgetValidatedRename(newContent);
                } else if (!roll_flag) {
                    renameContent(newContent, oldContent, paths);
                } else if (journal) {
                    undoRename(newContent, oldContent);
                } else {
                    renameContent(oldContent, newContent, paths);
                }
                break;
            default:
                break;
        }
    };
    xtry<xthrowable>(act, [&](xthrowable* e) {
        const xstring text = failureText(e);
        if (isFromCCAction) {
            appendConflict(conflicts, text, newContent ? newContent : oldContent);
            answer = false;
        } else if (roll_flag) {
            logLine("syncDownOne during roll back had an exception with the following error: " +
                    text.str());
            // The host learns that this item was not undone in full.
            appendConflict(conflicts, text, oldContent ? oldContent : newContent);
            answer = false;
        } else {
            logLine("syncDownOne that was called independently failed with the following error: " +
                    text.str());
            xthrow(xrcunihandle<xthrowable>(new XWLDContentEditor_i(text)));
        }
    });
    logLine("return= " + std::to_string(answer));
    return answer;
}

void mhvxWLDEditorImpl::copyDown(xrchandle<CMDBModelOneContent_X12> modelContent, bool checkOnly) {
    const xrchandle<CMDBContent_X12> content = contentOf(modelContent);
    if (!hasReadOnlyCacheFile(content)) {
        logLine("skipped copyDown since content path in cache is missing:");
        dumpModelContent(modelContent, "");
        return;
    }
    xstring relative("");
    xrchandle<ContentItem_X12> item;
    try {
        item =
            downloadContent(modelContent, content->getDBPath_ReadOnlyFile(), relative, checkOnly);
    } catch (xthrowable* raw) {
        xcaught<xthrowable> e(raw);
        (void)invalidateContentData(modelContent, true);
        e.rethrow();
    }
    CreateContentUserDefinedData(item, modelContent, nullptr, true);
}

void mhvxWLDEditorImpl::updateContent(xrchandle<CMDBModelOneContent_X12> newContent,
                                      xrchandle<CMDBModelOneContent_X12> oldContent, bool roll_flag,
                                      bool postError_flag) {
    copyContentUserData(oldContent, newContent);
    const auto fileNameOf = [this](const xrchandle<CMDBModelOneContent_X12>& modelContent) {
        xstring relative;
        return lastPathComponent(contentFilePath(modelContent, false, relative));
    };
    const bool zipped = mAdapter->isZipContent(oldContent) || mAdapter->isZipContent(newContent);
    // A fetch that failed after the journal refused a record failed on the
    // disk: the file could not be placed; otherwise its copy failed.
    const int refusedBefore = mDisk.refusals();
    const auto raiseFetchFailed = [&] {
        raiseContentEditorError(
            mDisk.refusals() != refusedBefore ? msgid::kPlaceFailed : msgid::kCacheCopyFailed,
            wideOrEmpty(fileNameOf(newContent)));
    };
    if (!roll_flag && !postError_flag && mJournal.active && !zipped) {
        // The old file goes aside, never away, until the call commits; a
        // failed fetch puts it back at once.
        xstring relative;
        const xstring oldPath = contentFilePath(oldContent, false, relative);
        const int mark = mDisk.last();
        // Nothing was deleted: the old file could not be set aside (or its
        // record could not be written), so the new one cannot be placed.
        if (!setAside(oldPath, oldContent)) {
            const xrchandle<CMDBContent_X12> content = contentOf(oldContent);
            raiseContentEditorError(
                msgid::kPlaceFailed,
                wideOrEmpty(placeFailureName(content ? content->getName() : xstring(), oldPath)));
        }
        bool failed = false;
        xtry<xthrowable>([&] { fetchDown(newContent); }, [&](xthrowable*) { failed = true; });
        if (failed) {
            restoreAside(mark);
            raiseFetchFailed();
        }
    } else if (roll_flag && !postError_flag && mJournal.active && !zipped) {
        recordRestored(oldContent, true);
    } else if (!roll_flag && !postError_flag && mJournal.active && zipped) {
        // The new revision's members move in over older files, each set
        // aside first (unpackAndMoveIn): nothing of the old one is erased.
        bool failed = false;
        xtry<xthrowable>([&] { copyDown(newContent, false); }, [&](xthrowable*) { failed = true; });
        if (failed)
            raiseFetchFailed();
    } else if (roll_flag && !postError_flag && mJournal.active && zipped) {
        // The journal put the old members back: never unpacked again.
        recordRestoredZip(oldContent);
    } else if (!roll_flag && !postError_flag) {
        absorbing([&] { deleteContent(oldContent, false); });
        bool failed = false;
        xtry<xthrowable>([&] { copyDown(newContent, false); }, [&](xthrowable*) { failed = true; });
        if (failed)
            raiseContentEditorError(msgid::kCacheCopyFailed, wideOrEmpty(fileNameOf(newContent)));
    } else if (!roll_flag) {
        bool failed = false;
        xtry<xthrowable>([&] { deleteContent(oldContent, true); },
                         [&](xthrowable*) { failed = true; });
        if (failed)
            raiseContentEditorError(msgid::kDeleteFailed, wideOrEmpty(fileNameOf(oldContent)));
    } else if (!postError_flag) {
        absorbing([&] { deleteContent(newContent, false); });
        copyDown(oldContent, false);
    }
}

void mhvxWLDEditorImpl::renameContent(xrchandle<CMDBModelOneContent_X12> target,
                                      xrchandle<CMDBModelOneContent_X12> current,
                                      xrchandle<SyncDownPaths> paths) {
    const xrchandle<CMDBModel_X12> targetModel = modelOf(target);
    const xrchandle<CMDBModel_X12> currentModel = modelOf(current);
    if (!targetModel || !currentModel || targetModel->getCadName() == currentModel->getCadName())
        return;
    xstring currentRelative, targetRelative;
    const xstring currentPath = contentFilePath(current, false, currentRelative);
    const xstring targetPath = contentFilePath(target, true, targetRelative);
    if (currentPath.isNull() || targetPath.isNull())
        return;
    if (paths && hasReadOnlyCacheFile(contentOf(target))) {
        fetchDown(target);
        paths->recordRename(currentPath, current, targetPath, target);
    } else {
        // Without a cache file to fetch, the file itself moves: erasing the
        // current one would leave the content nowhere.
        if (journalMove(currentPath, targetPath, current).isRefused() ||
            !btkFSEntry(currentPath.str()).Move(btkFSEntry(targetPath.str())))
            raiseContentEditorError(msgid::kMoveFailed, wideOrEmpty(lastPathComponent(currentPath)),
                                    wideOrEmpty(lastPathComponent(targetPath)));
        if (paths)
            paths->recordRename(xstring(), nullptr, targetPath, target);
    }
    const xrchandle<CMDBContent_X12> currentContent = contentOf(current);
    if (currentContent && currentContent->getRole() == mhvxCMDBContentRole_Primary) {
        // Only a model folder this call moves is moved back by its roll-back.
        const btkFSEntry currentFile(currentPath.str());
        const bool folderMoves =
            (currentFile.GetHead() / mAdapter->modelFolderPath(currentFile.GetTail()).str())
                .IsDirectory();
        renameModelDirectories(targetModel, currentPath, targetPath, currentRelative,
                               targetRelative);
        if (mJournal.active && folderMoves)
            mJournal.movedFolders.insert(targetPath.str());
    }

    xrchandle<CMDBModelOneContent_X12> modelContent = target;
    xrchandle<CMDBContent_X12> content = contentOf(target);
    if (!content) {
        const xrchandle<WLDClient_X12> client = mAdapter->getWLDClient();
        if (client)
            content = findPlaceholderPrimary(client->getModelAllContent(targetModel));
        if (!content)
            return;
        modelContent = client->makeModelContent(targetModel, content);
    }
    const xrchandle<ContentItem_X12> item(
        new ContentItem_X12_i(content->getName(), xstring(), xstring(), targetPath, nullptr));
    CreateContentUserDefinedData(item, modelContent, nullptr, false);
}

// ---------------------------------------------------------------------------
// 5. vacated paths
// ---------------------------------------------------------------------------

void SyncDownPaths::recordRename(const xstring& vacated,
                                 xrchandle<CMDBModelOneContent_X12> vacatedContent,
                                 const xstring& filled,
                                 xrchandle<CMDBModelOneContent_X12> filledContent) {
    xrchandle<CMDBModelOneContent_X12> found;
    if (vacated.isText() && !createdPaths->find(vacated.c_str(), &found) &&
        (!undone || undone->createdPaths->find(vacated.c_str(), &found)))
        pathsToErase->set(vacated.c_str(), std::move(vacatedContent));
    if (!filled.isText())
        return;
    createdPaths->set(filled.c_str(), std::move(filledContent));
    (void)pathsToErase->remove(filled.c_str());
}

void mhvxWLDEditorImpl::eraseScheduledPaths(xrchandle<SyncDownPaths> paths) {
    const xrchandle<CMDBModelOneContentDict_X12> scheduled = paths ? paths->pathsToErase : nullptr;
    xstring path;
    for (int i = 0; scheduled && scheduled->getKeyAt(i, &path);) {
        if (!path.isText() || path.isEmpty()) {
            ++i;
            continue;
        }
        // The file a rename left behind; a folder there is not the content's
        // file and is never erased with what it holds.
        const btkFSEntry file(path.str());
        if (file.IsDirectory() || !file.Erase())
            raiseContentEditorError(msgid::kEraseFailed, wideOrEmpty(lastPathComponent(path)));
        (void)scheduled->removeAt(i);
    }
}

// ---------------------------------------------------------------------------
// 6. the call's journal
// ---------------------------------------------------------------------------

namespace {

// What stands at a workspace path, links not followed.
enum class Standing {
    Nothing,
    Folder,
    Other,    // a file, a link or a special file
    Unknown,  // it cannot be told
};

Standing standing(const std::string& path) {
    const std::string linux = winshim::toLinuxPath(path);
    struct ::stat st;
    if (linux.empty() || winshim::sys::lstat(linux.c_str(), &st) != 0)
        return !linux.empty() && errno == ENOENT ? Standing::Nothing : Standing::Unknown;
    return S_ISDIR(st.st_mode) ? Standing::Folder : Standing::Other;
}

// Erases what a call wrote at path: a file or link, or a folder that is
// empty (a folder holding anything stays). True when nothing of it is left
// or a non-empty folder stayed.
bool eraseWritten(const std::string& path) {
    const std::string linux = winshim::toLinuxPath(path);
    switch (standing(path)) {
        case Standing::Nothing:
            return true;
        case Standing::Folder:
            return winshim::sys::rmdir(linux.c_str()) == 0 || errno == ENOTEMPTY || errno == EEXIST;
        case Standing::Other:
            return winshim::sys::unlink(linux.c_str()) == 0 || errno == ENOENT;
        case Standing::Unknown:
            break;
    }
    return false;
}

// One count for the whole process, shared by every editor's set-aside
// names. Each editor runs on its adapter's host thread, but two adapters on
// two host threads may set files aside at once: atomic, so their draws
// never race or repeat a number, without a lock (a name that exists is
// still passed over).
std::atomic<unsigned> gAsideCount{0};

}  // namespace

bool mhvxWLDEditorImpl::setAside(const xstring& path, xrchandle<CMDBModelOneContent_X12> content,
                                 bool deletion) {
    if (!path.isText() || path.isEmpty())
        return true;
    const Standing what = standing(path.str());
    if (what == Standing::Nothing)
        return true;
    if (what != Standing::Other)
        return false;
    // A private name beside the file, never one that exists.
    const btkFSEntry file(path.str());
    return claimFreeName(
        [&] {
            std::string name(1, '.');
            name.append(file.GetTail())
                .append(".mhvxkeep")
                .append(std::to_string(wldProcessId()))
                .append("-")
                .append(std::to_string(gAsideCount.fetch_add(1)));
            return (file.GetHead() / name).GetPath();
        },
        [&](const std::string& aside) {
            if (standing(aside) != Standing::Nothing)
                return mhvxNameTry::Taken;
            const mhvxJournalLine line = journalled(
                mDisk.aside(winshim::toLinuxPath(path.str()), winshim::toLinuxPath(aside)), content,
                path.str(), aside);
            if (line.isRefused())
                return mhvxNameTry::Failed;
            if (file.Move(btkFSEntry(aside))) {
                mJournal.aside.push_back({path.str(), aside, content, deletion, line.line()});
                return mhvxNameTry::Claimed;
            }
            // The move itself failed, not the name.
            return standing(aside) == Standing::Nothing ? mhvxNameTry::Failed : mhvxNameTry::Taken;
        });
}

void mhvxWLDEditorImpl::restoreAside(int mark) {
    // The journal's own roll-back, as for the whole call: each step undone
    // is marked so, and a recovery never takes a restored original for the
    // call's.
    std::set<int> kept;
    (void)mDisk.rollBack(
        mark,
        [&](int line, const std::string& why) {
            logLine("could not restore a file: " + why);
            kept.insert(line);
        },
        [](const std::string& why) { logLine("rollback could not mark a step: " + why); });
    // What went back is no longer the commit's to erase.
    mJournal.aside.erase(std::remove_if(mJournal.aside.begin(), mJournal.aside.end(),
                                        [&](const Journal::Moved& m) {
                                            return m.line > mark && !kept.count(m.line);
                                        }),
                         mJournal.aside.end());
}

void mhvxWLDEditorImpl::tag(int line, const xrchandle<CMDBModelOneContent_X12>& content,
                            const std::string& from, const std::string& to) {
    if (line > 0 && mJournal.active)
        mJournal.tags[line] = {from, to, content, false, line};
}

void mhvxWLDEditorImpl::fetchDown(xrchandle<CMDBModelOneContent_X12> modelContent) {
    const xrchandle<CMDBContent_X12> content = contentOf(modelContent);
    if (!mJournal.active || !hasReadOnlyCacheFile(content) ||
        mAdapter->isZipContent(modelContent)) {
        copyDown(modelContent, false);
        return;
    }
    xstring relative;
    const xstring dest = contentFilePath(modelContent, true, relative);
    if (dest.isNull()) {
        copyDown(modelContent, false);
        return;
    }
    const int mark = mDisk.last();
    try {
        if (!setAside(dest, modelContent))
            raiseContentEditorError(msgid::kPlaceFailed,
                                    wideOrEmpty(placeFailureName(content->getName(), dest)));
        fetchPrivately(modelContent, dest);
    } catch (xthrowable* raw) {
        xcaught<xthrowable> e(raw);
        // The place is as it was: the original back, nothing of the call's.
        restoreAside(mark);
        (void)invalidateContentData(modelContent, true);
        e.rethrow();
    }
    const xrchandle<ContentItem_X12> item(
        new ContentItem_X12_i(content->getName(), xstring(), xstring(), dest, nullptr));
    CreateContentUserDefinedData(item, modelContent, nullptr, true);
}

void mhvxWLDEditorImpl::fetchPrivately(const xrchandle<CMDBModelOneContent_X12>& modelContent,
                                       const xstring& dest) {
    const xrchandle<CMDBContent_X12> content = contentOf(modelContent);
    const auto refuse = [&] {
        raiseContentEditorError(msgid::kPlaceFailed,
                                wideOrEmpty(placeFailureName(content->getName(), dest)));
    };
    const std::string place = winshim::toLinuxPath(dest.str());
    const size_t cut = place.rfind('/');
    if (cut == std::string::npos || cut == 0)
        refuse();
    // The file as made is recorded, its data flushed, before the rename
    // that publishes it (rule 5); its `done` follows its `fetch` at once.
    const auto publish = [&](const std::string& made, bool flushed) {
        const mhvxJournalLine line =
            journalled(mDisk.fetch(place), modelContent, dest.str(), std::string());
        if (line.isRefused() || mDisk.done(place, made, flushed).isRefused())
            refuse();
        if (winshim::sys::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, place.c_str(),
                                    RENAME_NOREPLACE) != 0) {
            (void)mDisk.undone(line.line());
            refuse();
        }
    };
    // Written ahead: the host's answer then is its answer now, and the file
    // is published from there where it lies on the place's file system.
    if (mAhead) {
        const auto found = mAhead->files.find(modelContent.get());
        if (found != mAhead->files.end()) {
            const Ahead::File file = std::move(found->second);
            mAhead->files.erase(found);
            if (file.raised)
                xthrow(file.raised);
            if (!file.copied)
                refuse();
            struct ::stat made, folder;
            if (winshim::sys::lstat(file.made.c_str(), &made) == 0 &&
                winshim::sys::lstat(place.substr(0, cut).c_str(), &folder) == 0 &&
                made.st_dev == folder.st_dev) {
                publish(file.made, mAhead->flushed);
                return;
            }
        }
    }
    // The host writes the content's own name in the call's private folder:
    // a file there is the call's alone, and a kill never leaves a visible
    // name half written.
    const PrivateFolder unpacked(*this, place.substr(0, cut), modelContent);
    const std::string made = unpacked.path + "/" + place.substr(cut + 1);
    // The same path as the host names its workspace.
    const btkFSEntry placeEntry(dest.str());
    const std::string hostMade =
        (placeEntry.GetHead() / unpacked.path.substr(unpacked.path.rfind('/') + 1) /
         placeEntry.GetTail())
            .GetPath();
    const xrchandle<WLDClient_X12> client = mAdapter->getWLDClient();
    if (!client || !client->copyContentTo(modelContent, hostMade.c_str()))
        refuse();
    publish(made, false);
}

namespace {

// The model content whose file a forward visit of the item would have
// fetchPrivately place (fetchDown within syncDownOne), or null: an
// addition, an update or a rename to another model of a plain content with
// a cache file.
xrchandle<CMDBModelOneContent_X12> plainDownloadOf(
    mhvxWLDAdapterImpl& adapter, const xrchandle<CMDBModificationInfo_X12>& info) {
    const int type = getModType(info);
    const xrchandle<CMDBModelOneContent_X12> fresh = info ? info->getNewContent() : nullptr;
    const xrchandle<CMDBModelOneContent_X12> old = info ? info->getOldContent() : nullptr;
    if ((type != 1 && type != 2 && type != 3) || !hasReadOnlyCacheFile(contentOf(fresh)) ||
        adapter.isZipContent(fresh) || (type == 1 && adapter.isZipContent(old)))
        return nullptr;
    if (type == 3) {
        const xrchandle<CMDBModel_X12> to = modelOf(fresh);
        const xrchandle<CMDBModel_X12> from = modelOf(old);
        if (!to || !from || to->getCadName() == from->getCadName())
            return nullptr;
    }
    return fresh;
}

}  // namespace

void mhvxWLDEditorImpl::fetchAhead(const xrchandle<CMDBModificationInfoSeq_X12>& modData) {
    mAhead.reset();
    const xrchandle<WLDClient_X12> client = mAdapter->getWLDClient();
    if (!mDisk.begun() || !client)
        return;
    auto ahead = std::make_unique<Ahead>();
    std::unique_ptr<mhvxFolderFlush> flush;
    const xstring rootPath = mAdapter->getCachedPath();
    const int count = modData ? modData->length() : 0;
    for (int i = 0; i < count; ++i) {
        const xrchandle<CMDBModelOneContent_X12> fresh =
            plainDownloadOf(*mAdapter, modData->get(i));
        if (!fresh || ahead->files.count(fresh.get()))
            continue;
        // Only the file's name is taken: its place is known at its item.
        xstring relative, place;
        absorbing([&] { place = contentFilePath(fresh, false, relative); });
        if (!place.isText())
            continue;
        if (!ahead->folder) {
            absorbing([&] {
                ahead->folder = std::make_unique<PrivateFolder>(
                    *this, winshim::toLinuxPath(rootPath.str()), fresh);
            });
            if (!ahead->folder)
                return;
            // Opened before the first download is written (rule 5).
            flush = std::make_unique<mhvxFolderFlush>(mDisk, ahead->folder->path);
        }
        // Each in a folder of its own: two places may share a name.
        const std::string number = std::to_string(ahead->files.size());
        const std::string folderName =
            ahead->folder->path.substr(ahead->folder->path.rfind('/') + 1);
        if (winshim::sys::mkdir((ahead->folder->path + "/" + number).c_str(), 0700) != 0)
            continue;
        const std::string hostMade =
            (btkFSEntry(rootPath.str()) / folderName / number / btkFSEntry(place.str()).GetTail())
                .GetPath();
        Ahead::File file;
        file.content = fresh;
        file.made = winshim::toLinuxPath(hostMade);
        xtry<xthrowable>([&] { file.copied = client->copyContentTo(fresh, hostMade.c_str()); },
                         [&](xthrowable* e) { file.raised = xrcunihandle<xthrowable>(e); });
        ahead->files.emplace(fresh.get(), std::move(file));
    }
    if (flush)
        ahead->flushed = flush->flush();
    mAhead = std::move(ahead);
}

void mhvxWLDEditorImpl::deleteLater(xrchandle<CMDBModelOneContent_X12> modelContent) {
    xstring relative;
    const xstring path = contentFilePath(modelContent, false, relative);
    if (mAdapter->isZipContent(modelContent)) {
        deleteContent(modelContent, true);
        mJournal.deferred.push_back(modelContent);
    } else if (!path.isText() || standing(path.str()) != Standing::Other ||
               !setAside(path, modelContent, true)) {
        raiseContentEditorError(msgid::kEraseFailed, wideOrEmpty(lastPathComponent(path)));
    }
    (void)invalidateContentData(modelContent, true);
}

void mhvxWLDEditorImpl::validateRename(xrchandle<CMDBModelOneContent_X12> target,
                                       xrchandle<CMDBModelOneContent_X12> current) {
    const xrchandle<CMDBModel_X12> targetModel = modelOf(target);
    const xrchandle<CMDBModel_X12> currentModel = modelOf(current);
    if (!targetModel || !currentModel || targetModel->getCadName() == currentModel->getCadName())
        return;
    xstring currentRelative, targetRelative;
    const xstring currentPath = contentFilePath(current, false, currentRelative);
    const xstring targetPath = contentFilePath(target, false, targetRelative);
    if (currentPath.isNull() || targetPath.isNull())
        return;
    if (!btkFSEntry(currentPath.str()).Access(0))
        raiseContentEditorError(msgid::kAccessFailed, wideOrEmpty(lastPathComponent(currentPath)));
    if (!hasReadOnlyCacheFile(contentOf(target))) {
        if (standing(targetPath.str()) != Standing::Nothing)
            raiseContentEditorError(msgid::kMoveFailed, wideOrEmpty(lastPathComponent(currentPath)),
                                    wideOrEmpty(lastPathComponent(targetPath)));
        return;
    }
    xstring relative;
    (void)downloadContent(target, xstring(), relative, true);
}

void mhvxWLDEditorImpl::forgetValidatedRename(xrchandle<CMDBModelOneContent_X12> target) {
    xstring relative;
    const xstring path = contentFilePath(target, false, relative);
    if (createdByCheck(path) && !eraseWritten(path.str()))
        raiseContentEditorError(msgid::kEraseFailed, wideOrEmpty(path));
}

void mhvxWLDEditorImpl::undoRename(xrchandle<CMDBModelOneContent_X12> target,
                                   xrchandle<CMDBModelOneContent_X12> current) {
    const xrchandle<CMDBModel_X12> targetModel = modelOf(target);
    const xrchandle<CMDBModel_X12> currentModel = modelOf(current);
    if (!targetModel || !currentModel || targetModel->getCadName() == currentModel->getCadName())
        return;
    xstring currentRelative, targetRelative;
    const xstring currentPath = contentFilePath(current, false, currentRelative);
    const xstring targetPath = contentFilePath(target, false, targetRelative);
    if (currentPath.isNull() || targetPath.isNull())
        return;
    // The journal's roll-back moved the folders back already (or, without
    // a record of them, they move back now); the records follow them.
    if (mJournal.movedFolders.count(targetPath.str()))
        renameModelDirectories(currentModel, targetPath, currentPath, targetRelative,
                               currentRelative, true);
    recordRestored(current, false);
}

void mhvxWLDEditorImpl::recordRestored(xrchandle<CMDBModelOneContent_X12> modelContent,
                                       bool clearAsStoredMap) {
    const xrchandle<CMDBContent_X12> content = contentOf(modelContent);
    if (!content || mAdapter->isZipContent(modelContent))
        return;
    xstring relative;
    const xstring path = contentFilePath(modelContent, false, relative);
    if (!path.isText() || standing(path.str()) != Standing::Other)
        return;
    const xrchandle<ContentItem_X12> item(
        new ContentItem_X12_i(content->getName(), xstring(), xstring(), path, nullptr));
    CreateContentUserDefinedData(item, modelContent, nullptr, clearAsStoredMap);
}

void mhvxWLDEditorImpl::recordRestoredZip(xrchandle<CMDBModelOneContent_X12> modelContent) {
    const xrchandle<CMDBContent_X12> content = contentOf(modelContent);
    const xrchandle<mhvxContentDataAccessor> accessor = accessorOf(content);
    const xrchandle<xanysequence> members = accessor ? accessor->memberDescriptors() : nullptr;
    if (!members)
        return;  // nothing to rebuild the record from: it stays invalidated
    xstring relative;
    const xstring path = contentFilePath(modelContent, false, relative);
    const xrchandle<ContentItem_X12> item(
        new ContentItem_X12_i(content->getName(), xstring(), xstring(), path, nullptr));
    item->setRootPath(mAdapter->contentDirectory(modelContent, false, false).c_str());
    item->setMemberPaths(members);
    CreateContentUserDefinedData(item, modelContent, nullptr, true);
}

xstring mhvxWLDEditorImpl::commitJournal() {
    Journal journal = std::move(mJournal);
    mJournal = Journal();
    xstring failed;
    const auto note = [&](const xstring& text) {
        if (failed.isNull())
            failed = text;
    };
    for (const Journal::Moved& m : journal.aside) {
        if (!eraseWritten(m.to)) {
            // The host hears of the file; the copy is named where a user
            // looks, as every original the call leaves set aside.
            wldLog(0, "syncDown could not erase " + m.to + ", the original of " + m.from +
                          " it set aside");
            xtry<xthrowable>(
                [&] {
                    raiseContentEditorError(msgid::kEraseFailed,
                                            wideOrEmpty(lastPathComponent(xstring(m.from))));
                },
                [&](xthrowable* e) { note(failureText(e)); });
            continue;
        }
        const xrchandle<CMDBContent_X12> content = contentOf(m.content);
        if (m.deletion && content && content->getRole() == mhvxCMDBContentRole_Secondary) {
            xstring relative;
            const xstring path = contentFilePath(m.content, false, relative);
            xtry<xthrowable>([&] { removeEmptyFolder(path, relative); },
                             [&](xthrowable* e) { note(failureText(e)); });
        }
    }
    for (const xrchandle<CMDBModelOneContent_X12>& mc : journal.deferred)
        xtry<xthrowable>([&] { deleteContent(mc, false); },
                         [&](xthrowable* e) { note(failureText(e)); });
    return failed;
}

bool mhvxWLDEditorImpl::undoJournal(xrchandle<CMDBConflictSeq_X12> conflicts) {
    Journal journal = std::move(mJournal);
    mJournal = Journal();
    mJournal.active = true;  // the roll-back pass still runs within the call
    mJournal.movedFolders = std::move(journal.movedFolders);
    // The journal on disk is the call's one record: it is undone as a
    // recovery undoes it, newest change first, each step marked undone
    // before the next (a mark that cannot be written only makes a replay
    // check that step again). What cannot go back names its content.
    bool complete = true;
    const auto tell = [&](const Journal::Moved& m) {
        xtry<xthrowable>(
            [&] {
                if (m.to.empty())
                    raiseContentEditorError(msgid::kEraseFailed,
                                            wideOrEmpty(xstring(m.from.c_str())),
                                            wideOrEmpty(xstring()));
                raiseContentEditorError(msgid::kMoveFailed,
                                        wideOrEmpty(xstring(btkFSEntry(m.to).GetTail().c_str())),
                                        wideOrEmpty(xstring(m.from.c_str())));
            },
            [&](xthrowable* e) {
                const xstring text = failureText(e);
                logLine("rollback could not restore a file: " + text.str());
                appendConflict(conflicts, text, m.content);
            });
    };
    const auto failed = [&](int line, const std::string& why) {
        if (line == 0) {
            // The journal could not be read back: nothing went back, and
            // the host hears of each content's file the call changed.
            logLine("rollback could not restore a file: " + why);
            complete = false;
            for (const auto& [tagged, m] : journal.tags)
                if (m.content)
                    tell(m);
            return;
        }
        // A step of no content's (a model folder moved, a file a check
        // made) is tried again by the item's own pass, which names it.
        const auto found = journal.tags.find(line);
        if (found == journal.tags.end() || !found->second.content) {
            logLine("rollback could not restore a file: " + why);
            return;
        }
        // A settled step leaves nothing for a recovery: the host is told.
        complete = complete && mDisk.settled(line);
        tell(found->second);
    };
    (void)mDisk.rollBack(0, failed, [](const std::string& why) {
        logLine("rollback could not mark a step: " + why);
    });
    return complete;
}

mhvxJournalLine mhvxWLDEditorImpl::journalMove(const xstring& from, const xstring& to,
                                               const xrchandle<CMDBModelOneContent_X12>& content) {
    // Only a move onto a free place is journalled: the recovery moves back
    // whatever stands at its target.
    if (!mDisk.begun() || !from.isText() || !to.isText() || standing(to.str()) != Standing::Nothing)
        return mhvxJournalLine::off();
    return journalled(mDisk.move(winshim::toLinuxPath(from.str()), winshim::toLinuxPath(to.str())),
                      content, from.str(), to.str());
}

mhvxJournalLine mhvxWLDEditorImpl::journalled(mhvxJournalLine line,
                                              const xrchandle<CMDBModelOneContent_X12>& content,
                                              const std::string& from, const std::string& to) {
    if (line.written())
        tag(line.line(), content, from, to);
    return line;
}
