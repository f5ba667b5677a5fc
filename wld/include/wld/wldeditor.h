#pragma once
// The WLD editor: what changes the workspace local directory and the
// content data records. An editor holds a counted reference to the adapter
// that made it (getEditor), so the adapter lives at least as long as its
// editors.
//
// Content user data: every workspace content carries its ContentData_L01
// record (wld/contentdata.h). CreateContentUserDefinedData fills it from a
// content item (members expanded, each stamped with its file's time) and
// then tells the host (contentDataChanged), always last. A member of the
// item must stay inside the content's root: an absolute member, a ".."
// component, or a folder part that passes through a symbolic link leading
// outside the root makes the record refused (XWLDContentEditor msgid::kContentDataFailed),
// so no later deletion or packing reaches files outside the content.
//
// Zipped content: copyContentMembers and zipContentDirectory read only what
// lies inside the item's root (members that are absolute, carry "..", or
// resolve through a link outside it raise msgid::kPackFailed, as does a member that
// exists but cannot be copied). Temporary folders and archives are private
// (made atomically, mode 0700) and never outlive a failed call.
//
// State: the files a check-only download created (createdByCheck), so that
// a roll-back removes only those and never a file that was there before;
// and, for one syncDown call, its journal on disk (wld/syncjournal.h):
// each change is written there first, the one record of the call. Its
// roll-back is the journal's own (the same steps the next adapter over the
// workspace takes when the call's process died inside it): what it wrote
// is erased and everything else moved back, never over a file, so no
// workspace file is lost whatever the cache can still give. In memory the
// call keeps only which content each record belongs to (for the host's
// conflicts), the files set aside (erased by its commit) and the deletions
// its commit carries out.
// The clean-up never erases a set-aside file or a journal.
//
// Threads: the host's thread only, like the adapter.
//
// Sections, in order: 1. Free helpers; 2. mhvxWLDEditorImpl.

#include "wld/contentdata.h"
#include "wld/syncjournal.h"
#include "wld/wldadapter.h"

#include <btk/stream.h>
#include <coretools/msgcat.h>
#include <coretools/msgids.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// 1. Free helpers
// ---------------------------------------------------------------------------

// Lists of a CMDBSyncStatus_X12 (addToSyncStatus).
enum mhvxSyncStatusList : int {
    mhvxSyncStatus_Newer = 0,
    mhvxSyncStatus_Older = 1,
    mhvxSyncStatus_Missing = 2,
    mhvxSyncStatus_Renamed = 3,
    mhvxSyncStatus_Same = 4,
};

// The contents of the model satisfying pred, in a new sequence; null when
// none does.
template <class Pred>
xrchandle<CMDBContentSeq_X12> filterContents(xrchandle<CMDBModelAllContent_X12> all, Pred pred) {
    xrchandle<CMDBContentSeq_X12> out;
    const xrchandle<CMDBContentSeq_X12> contents = all ? all->getContents() : nullptr;
    for (int i = 0; contents && i < contents->length(); ++i) {
        xrchandle<CMDBContent_X12> c = contents->get(i);
        if (!pred(c))
            continue;
        if (!out)
            out = CMDBContentSeq_X12::create();
        out->append(c);
    }
    return out;
}
xrchandle<CMDBContentSeq_X12> primaryContents(xrchandle<CMDBModelAllContent_X12> all);
xrchandle<CMDBContentSeq_X12> secondaryContents(xrchandle<CMDBModelAllContent_X12> all);
// The first primary named "{$CAD_NAME}" or "{$CAD_NAME}.zip".
xrchandle<CMDBContent_X12> findPlaceholderPrimary(xrchandle<CMDBModelAllContent_X12> all);
// Appends to the list named by code (created when null); other codes do nothing.
void addToSyncStatus(xrchandle<CMDBSyncStatus_X12> status,
                     xrchandle<CMDBModelOneContent_X12> modelContent, int code);
// The member text of each member (empty for null members).
xrchandle<xstringsequence> memberPathTexts(xrchandle<xanysequence> members);
// 0 deleted, 1 changed in place, 2 added, 3 moved to a new name, 4 nothing.
int getModType(xrchandle<CMDBModificationInfo_X12> info);

// Level-3 dump of a content item to the current logger.
void dumpContentItem(xrchandle<ContentItem_X12> item, const xstring& indent);

// Level-3 dump of a synchronisation request to the current logger.
void dumpSyncUpModel(xrchandle<CMSyncUpModel_X12> model, const xstring& indent);

namespace wldeditor_detail {
// Raises XWLDContentEditor with the catalogue text of id and its inserts,
// one letter of `kinds` each (msg_id_to_xstring_k's letters). Callers use
// raiseContentEditorError below, which takes the letters from the inserts.
[[noreturn]] void raiseContentEditorErrorK(msgid::Id id, const char* kinds, ...);
}  // namespace wldeditor_detail

// The same with the inserts counted and their kinds taken here, so the
// catalogue text never reads past them nor through them as another type.
template <class... Inserts>
[[noreturn]] void raiseContentEditorError(msgid::Id id, Inserts... inserts) {
    static_assert((std::is_pointer_v<Inserts> && ...), "message inserts are passed by pointer");
    static_assert(((msgcat_detail::insertKind<Inserts>() != 0) && ...),
                  "message inserts are wide or narrow texts, ints or doubles");
    wldeditor_detail::raiseContentEditorErrorK(id, msgcat_detail::kInsertKinds<Inserts...>,
                                               inserts...);
}

// The name a failure to place a file or send it up gives: the file's name at dest
// where the content's Name is a "{$...}" template and dest is known, else
// the Name.
xstring placeFailureName(const xstring& name, const xstring& dest);

// A workspace path in the form the clean-up compares: "/" for every
// separator, runs of separators folded, no trailing separator, lower case.
xstring wldPathKey(const xstring& path);

// A member stays inside root: relative, without "..", and no folder on its
// way is a link leading outside root.
bool memberConfined(const std::string& root, std::string member);
// path, resolved through its links, lies in root (resolved); a path that
// does not exist at all passes, a link leading nowhere does not.
bool resolvesWithin(const std::string& root, const std::string& path);

// A new archive name ending ".zip", alone in a new private temporary folder
// made from "zipcontentFile"; the file itself is not made. Null when no
// folder could be made.
xstring makeZipTempName();
// Erases an archive of makeZipTempName with its folder; any other path is
// erased alone (a folder with everything in it).
void eraseZipTempName(const xstring& path);

// Erases a temporary (eraseZipTempName) when the scope ends, unless released.
class mhvxTempGuard {
public:
    mhvxTempGuard() = default;
    explicit mhvxTempGuard(xstring path) : mPath(std::move(path)) {}
    mhvxTempGuard(mhvxTempGuard&& other) noexcept : mPath(other.release()) {}
    mhvxTempGuard& operator=(mhvxTempGuard&& other) noexcept;
    ~mhvxTempGuard();
    const xstring& path() const { return mPath; }
    xstring release();

private:
    xstring mPath;
};

// File streams in binary mode; the caller owns them. A stream that cannot
// be opened raises msgid::kOpenForReadFailed (read) or msgid::kOpenForWriteFailed (write) with the
// file name.
std::unique_ptr<btkFileStream> openFileForRead(const xstring& path);
std::unique_ptr<btkFileStream> openFileForWrite(const xstring& path);
// After a content file at path (relative: the same below the WLD root) was
// deleted: its folder is erased when it is now empty, unless the file lay
// directly in the WLD root. A failed erase raises msgid::kEmptiedFolderEraseFailed.
void removeEmptyFolder(const xstring& path, const xstring& relative);

// The workspace paths one pass of syncDown filled (createdPaths) and
// vacated (pathsToErase, erased when the pass ends), each with its content.
class SyncDownPaths : public virtual xobject {
public:
    SyncDownPaths()
        : createdPaths(CMDBModelOneContentDict_X12::create()),
          pathsToErase(CMDBModelOneContentDict_X12::create()) {}

    // A path a rename of this pass filled is not erased when a later rename
    // vacates it; a vacated path filled again is no longer erased.
    void recordRename(const xstring& vacated, xrchandle<CMDBModelOneContent_X12> vacatedContent,
                      const xstring& filled, xrchandle<CMDBModelOneContent_X12> filledContent);

    xrchandle<CMDBModelOneContentDict_X12> createdPaths;
    xrchandle<CMDBModelOneContentDict_X12> pathsToErase;
    // In a roll-back, the forward pass's record: only a path that pass
    // filled is vacated (erased) by undoing its rename.
    xrchandle<SyncDownPaths> undone;
};

// ---------------------------------------------------------------------------
// 2. mhvxWLDEditorImpl
// ---------------------------------------------------------------------------

class mhvxWLDEditorImpl : public virtual WLDEditor {
public:
    explicit mhvxWLDEditorImpl(xrchandle<mhvxWLDAdapterImpl> adapter)
        : mAdapter(std::move(adapter)) {}

    // Answers as WLDEditor; the editor has no descriptor of its own.
    xrttiobject* giveRtti() override;
    void* dyndowncast(const xrttiobject* target) override;

    // WLDEditor, in slot order.
    unsigned char removeFilesNotInModels(xrchandle<CMDBModelAllContentSeq_X12> models) override;
    unsigned char removeFilesOfModels(xrchandle<CMDBModelAllContentSeq_X12> models) override;
    unsigned char noOpCheckA() override { return true; }
    unsigned char noOpCheckB() override { return true; }
    unsigned char removeWLDDirectory() override;
    xrchandle<xobject> syncUp(xrchandle<CMSyncUpModel_X12> model) override;
    xrchandle<CMDBConflictSeq_X12> syncDown(
        xrchandle<CMDBModificationInfoSeq_X12> modData) override;

    const xrchandle<mhvxWLDAdapterImpl>& adapter() const { return mAdapter; }

    // Content user data.
    void CreateContentUserDefinedData(xrchandle<ContentItem_X12> item,
                                      xrchandle<CMDBModelOneContent_X12> modelContent,
                                      xrchandle<xstringdictionary> asStoredMap,
                                      bool clearAsStoredMap);
    // Fills the record from the item: Entries, RootPath, IsWLDPath,
    // IsValidStatus, IsZipContent, ContentName, in that order.
    void fillContentData(mhvxContentDataAccessor& accessor, xrchandle<ContentItem_X12> item,
                         bool zipped, const xstring& wldRoot, const xstring& contentName);
    void copyContentUserData(xrchandle<CMDBModelOneContent_X12> source,
                             xrchandle<CMDBModelOneContent_X12> target);
    bool invalidateContentData(xrchandle<CMDBModelOneContent_X12> modelContent,
                               bool clearAsStoredMap);
    void invalidateModifiedContents(xrchandle<CMDBModificationInfoSeq_X12> modifications);
    void recreateContentUserData(xrchandle<CMDBModel_X12> model, xrchandle<CMDBContent_X12> content,
                                 const xstring& folder, const xstring& relativeFolder);
    void recreatePrimaryContents(xrchandle<CMDBModelAllContent_X12> modelContents,
                                 const xstring& folder, const xstring& relativeFolder);
    // 1 same, 2 older, 3 newer, 4 missing (an invalidated record the cache
    // holds must be fetched again: 4; one it does not hold: 1).
    int contentSyncState(xrchandle<CMDBModelOneContent_X12> modelContent);
    // Puts the content into the status list of its state; false for Same.
    bool classifyContent(xrchandle<CMDBModelOneContent_X12> modelContent,
                         xrchandle<CMDBSyncStatus_X12> status);

    // Clean-up of the WLD. Workspace paths compare in one spelling (one
    // separator, letter case folded, wldPathKey), so neither a model's file
    // nor the WLD root is removed for a spelling difference. Nothing is
    // erased outside the WLD root or through a link below it.
    // The workspace path of each content of the model ("" for a content
    // without one); null for a null argument or a model without contents.
    xrchandle<xstringsequence> collectContentPaths(xrchandle<CMDBModelAllContent_X12> all);
    void collectPathSet(xrchandle<xstringdictionary> set,
                        xrchandle<CMDBModelAllContentSeq_X12> models);
    void addPathsToSet(xrchandle<xstringdictionary> set, xrchandle<xstringsequence> paths);
    // Erases each listed path the set does not hold; false when one failed.
    bool eraseListedFiles(xrchandle<xstringdictionary> set, xrchandle<xstringsequence> paths);
    // Erases the path (true when it does not exist) and its folder when that
    // became empty and is not the WLD root. A path outside the root, the root
    // itself or a path reached through a link is left alone (false).
    bool eraseWorkspaceFile(const xstring& path);
    // Erases a file below the WLD root by its Linux name (a file already
    // gone counts as erased), then its folder when that became empty and is
    // not linuxRoot; false when either failed.
    bool eraseLinuxFile(const std::string& linux, const std::string& linuxRoot);

    // Zipped content.
    // A new private temporary folder holding a copy of every member of the
    // item (folder members expanded); the caller erases it.
    xstring copyContentMembers(xrchandle<ContentItem_X12> item);
    // A new archive (makeZipTempName) of the item's members; the caller
    // erases it with eraseZipTempName. The members' copy is always erased.
    xstring zipContentDirectory(xrchandle<ContentItem_X12> item);
    // One FileDescriptor_X12 per entry; null when the archive cannot be
    // opened or listed.
    xrchandle<xanysequence> listZipContent(const xstring& archive);

    // Workspace file operations.
    // The content's file path: the WLD root joined with its location
    // (relative receives the location), or the recorded full path of a
    // content outside the WLD (relative null); null without a place, or
    // when the location would lead out of the WLD or has a step of a
    // private name (isWldPrivateName). currentAndCreate takes the current
    // name and creates the missing folder (msgid::kFolderCreateFailed); a
    // private name is then refused with msgid::kPlaceFailed naming the
    // content, before anything is written.
    xstring contentFilePath(xrchandle<CMDBModelOneContent_X12> modelContent, bool currentAndCreate,
                            xstring& relative);
    // Places the content's file in the workspace through the host (zipped
    // content unpacked into its folder, the archive erased) and answers an
    // item describing it. With createEmpty it only proves the place: an
    // empty file where none exists (remembered, createdByCheck), an existing
    // file opened for writing without truncation, a zipped content's folder
    // made.
    xrchandle<ContentItem_X12> downloadContent(xrchandle<CMDBModelOneContent_X12> modelContent,
                                               const xstring& source, xstring& relative,
                                               bool createEmpty);
    // Extracts every entry of the archive into folder (never outside it);
    // with wantList the archive's listing. Any unzip error raises msgid::kPackFailed.
    // A download refuses, before unpacking, an archive with a member name
    // that only Windows reads as a path (a backslash, a ".." step, an
    // absolute name) or has a step of a private name: msgid::kPlaceFailed
    // naming the member.
    xrchandle<xanysequence> unzipContent(const xstring& archive, const xstring& folder,
                                         bool wantList);
    bool copyFile(const xstring& source, const xstring& target);
    // Erases the content's file (or, for zipped content kept unpacked, its
    // members), a secondary's emptied folder, and invalidates the record.
    // checkOnly only tests that the file exists (msgid::kAccessFailed).
    void deleteContent(xrchandle<CMDBModelOneContent_X12> modelContent, bool checkOnly);
    // Moves the model folder (and a generic's instance folder) after the
    // model file was renamed in the WLD root, and rebuilds the records.
    // back: a roll-back, where the journal may have moved the folders back
    // already (then only the records are rebuilt).
    void renameModelDirectories(xrchandle<CMDBModel_X12> model, const xstring& oldPath,
                                const xstring& newPath, const xstring& oldRelative,
                                const xstring& newRelative, bool back = false);
    void relocateRelatedModel(xrchandle<CMDBModelAllContent_X12> modelContents,
                              const xstring& folder, const xstring& relativeFolder);

    // Synchronisation. syncDown applies every item in order, keeping its
    // journal; after the first failure the rest (renames too) are only
    // validated, every failure is a conflict, and the call is rolled back:
    // the journal's files go back to the paths they had (never over a
    // file; what cannot go back is a conflict naming content and path), and
    // a second pass rebuilds the restored contents' records; only what the
    // later items' validation created is removed. Replaced, deleted and
    // vacated files are erased only when the call commits.
    // The answer is false when the item failed; a failure becomes a conflict
    // (isFromCCAction), a log line (roll_flag), or else is raised.
    bool syncDownOne(xrchandle<CMDBModificationInfo_X12> info, bool isFromCCAction, bool roll_flag,
                     bool postError_flag, xrchandle<SyncDownPaths> paths,
                     xrchandle<CMDBConflictSeq_X12> conflicts);
    // Fetches the content's cache file into its place (checkOnly: proves the
    // place only) and rebuilds its record; a content without a cache file is
    // only logged.
    void copyDown(xrchandle<CMDBModelOneContent_X12> modelContent, bool checkOnly);
    void updateContent(xrchandle<CMDBModelOneContent_X12> newContent,
                       xrchandle<CMDBModelOneContent_X12> oldContent, bool roll_flag,
                       bool postError_flag);
    // With paths the target is fetched and the current path scheduled for
    // erasure; without, the current file is moved (never over another).
    void renameContent(xrchandle<CMDBModelOneContent_X12> target,
                       xrchandle<CMDBModelOneContent_X12> current, xrchandle<SyncDownPaths> paths);
    // downloadContent, any failure raised as msgid::kDownloadFailed with the path.
    xrchandle<ContentItem_X12> downloadOrRaise(xrchandle<CMDBModelOneContent_X12> modelContent,
                                               const xstring& path, xstring& relative);
    // Erases the vacated paths in order, each key dropped once its file is
    // gone; the first failure raises msgid::kEraseFailed and leaves the rest scheduled.
    void eraseScheduledPaths(xrchandle<SyncDownPaths> paths);

    // Whether a check-only download made the file at path.
    bool createdByCheck(const xstring& path) const {
        return path.isText() && mCreatedFiles.count(path.str()) != 0;
    }
    void forgetCreatedFiles() {
        mAhead.reset();
        mCreatedFiles.clear();
        mJournal = Journal();
        mDisk.abandon();
    }

    // What the call keeps in memory beside its journal on disk (see State
    // above).
    struct Journal {
        struct Moved {
            std::string from, to;  // to: the private name, or a renamed content's new path
            xrchandle<CMDBModelOneContent_X12> content;
            bool deletion = false;  // a deleted content's file: its folder may go at commit
            int line = 0;           // its record in the journal on disk (0: none)
        };
        bool active = false;
        std::vector<Moved> aside;  // set aside, in order: erased by the commit
        // Each record's content and paths as the host knows them, by line,
        // so that a step the roll-back cannot undo names its content; to is
        // empty for a file or folder the call made.
        std::map<int, Moved> tags;
        std::vector<xrchandle<CMDBModelOneContent_X12>> deferred;  // deleted at commit
        std::set<std::string> movedFolders;  // renamed contents' paths whose model folder moved
    };
    // Moves the file at path aside (nothing there: true, nothing recorded);
    // false when it cannot be moved or a folder stands there.
    bool setAside(const xstring& path, xrchandle<CMDBModelOneContent_X12> content,
                  bool deletion = false);
    // Rolls back the changes journalled after line `mark` (the journal's
    // last() before them), newest first; what cannot go back stays set
    // aside.
    void restoreAside(int mark);
    // The journal's record at `line` (0: none written) belongs to content
    // (paths as the host knows them; to empty: a file or folder made).
    void tag(int line, const xrchandle<CMDBModelOneContent_X12>& content, const std::string& from,
             const std::string& to);
    // copyDown within a syncDown call: a file at the content's place is set
    // aside first, and a failed fetch leaves the place as it was.
    void fetchDown(xrchandle<CMDBModelOneContent_X12> modelContent);
    // The content's file as the host wrote it ahead of the passes
    // (fetchAhead; what the host answered then is answered now), or else
    // written by the host now in a private folder beside dest; its record
    // (`fetch`, then `done` with the file as made) is written before it is
    // renamed to dest, never over a file (msgid::kPlaceFailed).
    void fetchPrivately(const xrchandle<CMDBModelOneContent_X12>& modelContent,
                        const xstring& dest);
    // One record of the journal on disk (line: the record call's answer)
    // and its content's tag together: answers line, tagged when written.
    mhvxJournalLine journalled(mhvxJournalLine line,
                               const xrchandle<CMDBModelOneContent_X12>& content,
                               const std::string& from, const std::string& to);
    // The call's private folder (wldUnpackFolderName) in a folder of the
    // WLD, journalled before it is made (msgid::kPackFailed when it cannot
    // be); removed with what it holds when it goes out of scope.
    struct PrivateFolder {
        PrivateFolder(mhvxWLDEditorImpl& editor, const std::string& folder,
                      const xrchandle<CMDBModelOneContent_X12>& modelContent);
        ~PrivateFolder();
        PrivateFolder(const PrivateFolder&) = delete;
        PrivateFolder& operator=(const PrivateFolder&) = delete;
        mhvxSyncJournal& disk;
        std::string path;
        mhvxJournalLine line = mhvxJournalLine::off();  // its `fetch`
    };
    // The plain downloads of a syncDown call, written by the host before
    // any item's change into one private folder in the WLD root and
    // flushed by one syncfs (journal rule 5); each waits there for its
    // item's fetchPrivately, found by its model content. What no item
    // takes goes with the folder once the forward pass is over.
    struct Ahead {
        struct File {
            xrchandle<CMDBModelOneContent_X12> content;  // held: its address is the key
            std::string made;                            // where the host wrote it (Linux)
            bool copied = false;                         // the host answered true
            xrcunihandle<xthrowable> raised;             // what the host raised instead
        };
        std::unique_ptr<PrivateFolder> folder;
        std::map<const CMDBModelOneContent_X12*, File> files;
        bool flushed = false;  // the folder's syncfs stood for each file's flush
    };
    // Has the host write, in the order of the items, the file of each item
    // that fetchPrivately would place, into mAhead; nothing visible
    // changes. Where the folder cannot be made nothing is written ahead.
    void fetchAhead(const xrchandle<CMDBModificationInfoSeq_X12>& modData);
    // The commit: erases what was set aside and carries out the deferred
    // deletions; the first failure's text (null when none), once everything
    // was tried.
    xstring commitJournal();
    // A deletion within a syncDown call: the file is set aside (a content
    // kept as unpacked members is checked and deleted at commit); msgid::kEraseFailed
    // when there is no file to delete or it cannot be moved.
    void deleteLater(xrchandle<CMDBModelOneContent_X12> modelContent);
    // After a failure a rename is only validated: the current file must be
    // there (msgid::kAccessFailed) and the target's place writable (as a check-only
    // download proves it; without a cache file, free: msgid::kMoveFailed).
    void validateRename(xrchandle<CMDBModelOneContent_X12> target,
                        xrchandle<CMDBModelOneContent_X12> current);
    // Removes the file a rename's validation made at the target's place.
    void forgetValidatedRename(xrchandle<CMDBModelOneContent_X12> target);
    // The roll-back of an applied rename once the journal was undone: the
    // model folders move back and the current content's record is rebuilt
    // at the path recorded for it.
    void undoRename(xrchandle<CMDBModelOneContent_X12> target,
                    xrchandle<CMDBModelOneContent_X12> current);
    // The roll-back's file work: erases what the call wrote, moves moved and
    // set-aside files back; each failure becomes a conflict naming the
    // content and the path.
    // True when everything went back.
    bool undoJournal(xrchandle<CMDBConflictSeq_X12> conflicts);
    // Within a syncDown call, the on-disk record made before a file or
    // folder moves onto a free place, tagged with content: as journalled
    // answers (off also when nothing is recorded: the place is not free).
    mhvxJournalLine journalMove(const xstring& from, const xstring& to,
                                const xrchandle<CMDBModelOneContent_X12>& content = nullptr);
    // Within a syncDown call: the archive is unpacked (as unzipContent does)
    // into a private folder made inside the content's folder (itself made,
    // journalled, when missing); then member by member, each change
    // journalled first: where nothing stands, the member moves in; where an
    // older file stands (unpacking's update rule) that file is set aside and
    // the member moves in; a newer or equal file stays. The private folder
    // goes on every path out. A roll-back undoes the moves and set-asides
    // and never unpacks again. Answers the listing as unzipContent does.
    xrchandle<xanysequence> unpackAndMoveIn(const xstring& archive, const xstring& folder,
                                            bool wantList,
                                            xrchandle<CMDBModelOneContent_X12> modelContent);
    // Rebuilds a restored zipped content's record from its members in
    // place (its recorded members; without them it stays invalidated).
    void recordRestoredZip(xrchandle<CMDBModelOneContent_X12> modelContent);
    // Rebuilds a restored content's record from its file in place.
    void recordRestored(xrchandle<CMDBModelOneContent_X12> modelContent, bool clearAsStoredMap);
    const Journal& journal() const { return mJournal; }

private:
    // The "could not build the record" line and error.
    [[noreturn]] void refuseRecord(const xstring& contentName);
    // Moves what lies in the private folder `from` into `to` (Linux paths),
    // as unpackAndMoveIn describes; flushed: the folder's mhvxFolderFlush
    // stood for every member's flush, so none is flushed again.
    void moveMembersIn(const std::string& from, const std::string& to,
                       const xrchandle<CMDBModelOneContent_X12>& modelContent, bool flushed);
    // Makes a folder below the WLD root and each missing one on its way,
    // each journalled as written first; false when one could not be made or
    // the folder is not below the root.
    bool makeFolderJournalled(const std::string& linuxFolder,
                              const xrchandle<CMDBModelOneContent_X12>& modelContent);
    // Makes an empty file at path (written under its private name
    // wldNewFileName, flushed, renamed into place where nothing stands,
    // journalled within a sync-down), or opens an existing file for writing
    // without truncating it (msgid::kOpenForWriteFailed when
    // neither works).
    void proveWritable(const xstring& path);

    xrchandle<mhvxWLDAdapterImpl> mAdapter;
    std::set<std::string> mCreatedFiles;
    Journal mJournal;
    // The call's journal on disk: each change is written there first.
    mhvxSyncJournal mDisk;
    // The call's downloads written ahead (fetchAhead), during its forward
    // pass.
    std::unique_ptr<Ahead> mAhead;
};
