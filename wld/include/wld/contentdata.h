#pragma once
// The content data accessor: the one way the WLD code reads and writes the
// ContentData_L01 record that a cache content carries in its UserData.
//
// The record says where the content's member files lie (RootPath, relative
// to the WLD root when IsWLDPath is set), whether the content lies there as
// one archive (IsZipContent, ContentName), and the modification time of each
// member file when it was recorded (Entries). An accessor changes the record
// in place: whoever holds the content sees the change; telling the host is
// the callers' business.
//
// Status codes (compareEntry, compareEntries, statusByValidity):
//   1 same      every member file's time equals its recorded time
//   2 older     a member file is older than recorded
//   3 newer     a member file is newer than recorded
//   4 missing   a member file is missing, or the record was never fully stamped
//   5 invalid   the record was invalidated (IsValidStatus 3)
//
// Host data is never trusted to be well formed: a UserData that holds
// neither a record nor null counts as no record, and a record without an
// entry list reads as one with no entries.

#include "wld/wldsupport.h"

#include <cstdint>

class mhvxWLDAdapterTraits;

class mhvxContentDataAccessor : public virtual xobject {
public:
    explicit mhvxContentDataAccessor(xrchandle<ContentData_L01> record)
        : mRecord(std::move(record)) {}

    ContentData_L01* record() const { return mRecord.get(); }

    // RootPath; isWLD receives IsWLDPath (the null flag counts as set).
    xstring contentRoot(bool& isWLD);
    bool isZipContent();
    // RootPath joined with ContentName (zipped) or the first entry's Path;
    // an empty entry list raises the sequence's invalid-index exception.
    xstring contentPath(bool& isWLD);
    // contentPath with its last component replaced by the content's current
    // name (without ".zip" for zipped content).
    xstring currentContentPath(xrchandle<CMDBModelOneContent_X12> modelContent, bool& isWLD);
    // A copy of the item ready for filling a record: RootPath made relative
    // to wldRoot when underWLD, and the root as the only member when the
    // item has none. The copy shares the item's member list.
    xrchandle<ContentItem_X12> normaliseItem(xrchandle<ContentItem_X12> item, bool underWLD,
                                             const xstring& wldRoot);
    // Entries (the same sequence), RootPath, IsWLDPath, IsZipContent and
    // ContentName from other's record.
    void copyFrom(const mhvxContentDataAccessor& other);
    // Whether path names the content root (as recorded, or by its tail when
    // only one of the two is in WLD form).
    bool matchesRoot(const xstring& path, bool wldForm);
    // With IsValidStatus 1: the entry's TimeStamp in whole seconds.
    bool recordedTime(ContentPathEntry_L01* entry, std::int64_t& seconds);
    // The modification time of whatever exists at path.
    static bool fileModTime(const xstring& path, std::int64_t& seconds);
    void invalidate();
    void setAsStoredMap(xrchandle<xstringdictionary> map);
    void clearAsStoredMap();
    xrchandle<xstringdictionary> getAsStoredMap();
    // 1 after stamping the entry from its file under root; 2 when missing.
    int stampEntry(ContentPathEntry_L01* entry, const xstring& root);
    int compareEntry(const xstring& path, ContentPathEntry_L01* entry);
    int compareEntries(const xstring& wldRoot, mhvxWLDAdapterTraits& traits,
                       const xstring& modelType);
    int statusByValidity(const xstring& wldRoot, mhvxWLDAdapterTraits& traits,
                         const xstring& modelType);
    // The members whose full paths lie in prefix, in entry order; with
    // relative, cut after the content root and one separator.
    xrchandle<xstringsequence> memberPathsUnder(const xstring& prefix, bool relative,
                                                const xstring& wldRoot);
    // Every member relative to the content root.
    xrchandle<xstringsequence> memberPaths(const xstring& wldRoot);
    // One FileDescriptor_X12 per entry (IsAffectedByMetadata and
    // IncludeNoDirContent true).
    xrchandle<xanysequence> memberDescriptors();

    // The record's entries; an empty list for a record without one.
    xrchandle<ContentPathEntrySeq_L01> entries();

private:
    xrchandle<ContentData_L01> mRecord;
};

// The accessor of the content's record; null when the content is null or
// holds no record.
xrchandle<mhvxContentDataAccessor> accessorOf(xrchandle<CMDBContent_X12> content);
// Stores a new empty record (every field null) in the content's UserData and
// answers its accessor; null for a null content.
xrchandle<mhvxContentDataAccessor> createUserData(xrchandle<CMDBContent_X12> content);
