#pragma once
// The generic WLD adapter: what the host asks about one workspace's local
// directory (WLD), independent of the CAD system. A CAD's adapter derives
// from mhvxWLDAdapterImpl and answers the thirteen traits.
//
// The WLD root comes from the host's WLDClient_X12 (set with setWLDClient).
// Asking without create never caches; the first answer asked with create is
// kept (cachedRoot) until the editor empties it after deleting the WLD. A
// call that needs the root before the host has set a client raises XWLD.
//
// Threads: one host thread drives an adapter; nothing here locks.
//
// Sections, in order: 1. Traits; 2. mhvxWLDAdapterImpl.

#include "wld/wldsupport.h"

class mhvxWLDPathMapperImpl;

// ---------------------------------------------------------------------------
// 1. Traits
// ---------------------------------------------------------------------------

// The CAD-specific answers, in slot order.
class mhvxWLDAdapterTraits {
public:
    virtual ~mhvxWLDAdapterTraits() = default;

    virtual bool keepsSecondaryInModelFolder() = 0;    // secondaries lie in the model's folder
    virtual bool keepsInstancesInGenericFolder() = 0;  // instances lie in the generic's folder
    virtual bool modelFolderHasDirSuffix() = 0;        // model folder "<name>.dir"
    virtual bool genericFolderHasDirSuffix() = 0;      // generic folder "<name>.dir"
    virtual bool reservedTrait() = 0;                  // not consulted
    virtual xstring getCADAuthAppName() = 0;           // the CAD application's name
    virtual bool hasInstanceFile() = 0;                // instances have files of their own
    virtual xstring getDefaultAppRole() = 0;
    virtual bool useCadToolMultiPrimaryContentNames() = 0;
    virtual bool supportsAutoAttach() = 0;
    virtual bool shouldZipOnUpsync() = 0;        // directory content travels zipped
    virtual bool keepsZipContentUnpacked() = 0;  // zipped content lies unpacked in the WLD
    // The member check of unpacked zipped content; 1 means unchanged.
    virtual int checkUnpackedZipContent(xrchandle<xanysequence> members, xstring root,
                                        xstring contentName, xstring modelType) = 0;
};

// The name the adapter core gives the traits.
using WLDApplicationHooks = mhvxWLDAdapterTraits;

// ---------------------------------------------------------------------------
// 2. mhvxWLDAdapterImpl
// ---------------------------------------------------------------------------

class mhvxWLDAdapterImpl : public virtual mhvxWLDAdapterTraits,
                           public virtual xobject,
                           public virtual WLDAdapter_X12 {
public:
    // Keeps the workspace and makes the nested logger "mhvx_WLD" ("MHVX WLD")
    // on the current logger.
    explicit mhvxWLDAdapterImpl(xrchandle<CMDBWSInfo_X12> workspace);
    ~mhvxWLDAdapterImpl() override;

    // Answers as WLDAdapter_X12; the adapter has no descriptor of its own.
    xrttiobject* giveRtti() override;
    void* dyndowncast(const xrttiobject* target) override;

    // WLDAdapter_X12, in slot order.
    xrchandle<CMDBSyncStatus_X12> getModelSyncStatus(xrchandle<CMDBModelAllContent_X12> model,
                                                     unsigned char stopAtChange, int mode) override;
    xrchandle<CMDBSyncStatus_X12> getContentsSyncStatus(
        xrchandle<CMDBModelOneContentSeq_X12> contents, unsigned char stopAtChange) override;
    xrchandle<WLDPathMapper> createPathMapper(
        xrchandle<CMDBModelOneContentSeq_X12> contents) override;
    xrchandle<WLDEditor> getEditor() override;
    // The path below the WLD root, lower-cased ("" for the root itself);
    // null for a null path and for every path outside the root.
    xstring getWLDRelativePath(const char* path) override;
    // The root (not created) is an existing folder without entries.
    unsigned char isWLDDirectoryEmpty() override;
    // The root (not created) exists.
    unsigned char existsWLDPath() override;
    // The root, created by the host when missing, and cached.
    xstring getCachedPath() override;
    // Replaces the client (the adapter keeps only the last one).
    void setWLDClient(xrchandle<WLDClient_X12> client) override;
    xrchandle<WLDAppDescriptor_X12> getWLDAppDescriptor() override;
    // The name template stored for a content's file: the CAD-name tokens in
    // place of the model's name where the file carries it.
    xstring getContentNameTemplate(xrchandle<ContentItem_X12> item, xrchandle<CMDBModel_X12> model,
                                   int mode) override;
    xstring getContentLocation(xrchandle<CMDBModelOneContent_X12> content,
                               unsigned char currentName, unsigned char withFolder) override;
    // The cached root, "/", and the model's folder (or its CadName when
    // secondaries do not lie in a model folder).
    xstring getModelWLDPath(xrchandle<CMDBModel_X12> model) override;

    // Own operations.
    xrchandle<WLDClient_X12> getWLDClient() const { return mClient; }
    xrchandle<CMDBWSInfo_X12> getWorkspace() const { return mWorkspace; }
    btkLogger* getLogger() const { return mLogger; }
    // Own virtual operations, in slot order: getContentPaths, computeWLDRoot.
    // The workspace path of each content, in order ("" for a content without
    // one); null for a null or empty sequence.
    virtual xrchandle<xstringsequence> getContentPaths(
        xrchandle<CMDBModelOneContentSeq_X12> contents);
    // The host's root for the workspace and application; XWLD without a client.
    virtual xstring computeWLDRoot(xrchandle<CMDBWSInfo_X12> workspace, const xstring& appName,
                                   bool create);
    // The cached root when there is one, else computeWLDRoot; with create the
    // answer is cached.
    xstring wldRootPath(bool create);
    // Forgets the cached root (after the WLD was deleted).
    void clearCachedRoot() {
        mCachedRoot = xstring("");
        mRecoveredRoot = xstring();
    }
    // Rolls back the sync-down calls of dead host processes journalled in
    // the WLD root (wld/syncjournal.h); done once per root, when the root is
    // first cached or here, before a clean-up that does not cache it.
    void recoverWorkspace();
    // modelFolderName with the model or generic folder's suffix trait.
    xstring modelFolderPath(const xstring& name);
    xstring genericFolderPath(const xstring& name);
    // A content's default place relative to the WLD root by its role and
    // the traits; null when it has none.
    xstring contentPathForRole(xrchandle<CMDBModelOneContent_X12> modelContent);

    // Workspace paths of contents.
    // Outside indicator of contentLocation.
    enum : unsigned char {
        LocationInside = 0,   // the location has a folder (the WLD root)
        LocationOutside = 1,  // the location is a complete path outside the WLD
        LocationNone = 0x80,  // no usable location
    };
    // A content's location: from its record when it has one (folder: the
    // WLD root when the record lies in the WLD, none otherwise; name: the
    // recorded path, or with currentName its current name), else the WLD
    // root and contentPathForRole. withFolder joins folder and name.
    xstring contentLocation(xrchandle<CMDBModelOneContent_X12> modelContent, bool currentName,
                            bool withFolder, unsigned char& outside);
    // getContentLocation (recorded name, with folder); "" instead of null.
    xstring contentPathOrEmpty(xrchandle<CMDBModelOneContent_X12> modelContent);
    // The folder of a content's files (the WLD root without a record);
    // relative to the WLD root unless absolute, when it lies in it.
    xstring contentDirectory(xrchandle<CMDBModelOneContent_X12> modelContent, bool createFolder,
                             bool absolute);
    bool isZipContent(xrchandle<CMDBModelOneContent_X12> modelContent);
    // False only when the recorded file name differs from the name its
    // template gives for the model (templates made from the model's name).
    bool isContentNameUnchanged(xrchandle<CMDBModelOneContent_X12> modelContent);
    // The recorded members, relative to the content's folder or absolute.
    xrchandle<xstringsequence> contentMemberPaths(xrchandle<CMDBModelOneContent_X12> modelContent,
                                                  bool absolute);

    // Content status and path mapping. A classification answers whether the
    // content went into a list other than Same (out of sync).
    bool classifyPrimaryContent(xrchandle<CMDBModelOneContent_X12> modelContent,
                                xrchandle<CMDBSyncStatus_X12> status);
    bool classifyModelContent(xrchandle<CMDBModelOneContent_X12> modelContent,
                              xrchandle<CMDBSyncStatus_X12> status);
    void collectPrimaryStatus(xrchandle<CMDBModelAllContent_X12> all, bool stopAtFirst,
                              xrchandle<CMDBSyncStatus_X12> status);
    void collectSecondaryStatus(xrchandle<CMDBModelAllContent_X12> all, bool stopAtFirst,
                                xrchandle<CMDBSyncStatus_X12> status);
    // Every primary when the model has several, else its placeholder primary.
    void collectModelStatus(xrchandle<CMDBModelAllContent_X12> all, bool stopAtFirst,
                            xrchandle<CMDBSyncStatus_X12> status);
    // Contents inside the WLD keyed by their lower-cased path, the others by
    // their full path; a content without a location is not mapped.
    xrchandle<mhvxWLDPathMapperImpl> buildPathMapper(
        xrchandle<CMDBModelOneContentSeq_X12> contents);
    // Every file below the WLD root (not created); null when there is none.
    xrchandle<xstringsequence> wldDirectoryFiles();

    // Makes the adapter's logger current for the scope of an operation.
    class LogScope {
    public:
        explicit LogScope(btkLogger* logger);

    private:
        btkLocalLogger mLocal;
    };
    LogScope logScope() const { return LogScope(mLogger); }

private:
    xrchandle<CMDBWSInfo_X12> mWorkspace;
    btkLogger* mLogger = nullptr;  // owned: one reference
    void recoverJournalsIn(const xstring& root);

    xstring mCachedRoot{""};
    xstring mRecoveredRoot;  // the root whose journals were recovered
    xrchandle<WLDClient_X12> mClient;
};

// Newer, Older, Missing or Renamed holds an element.
bool hasOutOfSyncContent(xrchandle<CMDBSyncStatus_X12> status);
