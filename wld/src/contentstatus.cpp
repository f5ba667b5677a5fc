// Content status against the cache and path mapping (wld/wldadapter.h,
// wld/wldpathmapper.h).
//
// Divisions, in order:
//   1. classification of one content
//   2. status of a model and of a list of contents
//   3. the path mapper and the workspace paths of contents

#include "wld/wldeditor.h"
#include "wld/wldpathmapper.h"

namespace {

xrchandle<CMDBSyncStatus_X12> emptyStatus() {
    return xrchandle<CMDBSyncStatus_X12>(
        new CMDBSyncStatus_X12_i(nullptr, nullptr, nullptr, nullptr, nullptr));
}

xrchandle<CMDBModelOneContent_X12> pairOf(const xrchandle<CMDBModel_X12>& model,
                                          xrchandle<CMDBContent_X12> content) {
    return xrchandle<CMDBModelOneContent_X12>(
        new CMDBModelOneContent_X12_i(model, std::move(content)));
}

// The editor holds the content classification.
xrchandle<mhvxWLDEditorImpl> editorOf(mhvxWLDAdapterImpl* adapter) {
    return xrchandle<mhvxWLDEditorImpl>(
        new mhvxWLDEditorImpl(xrchandle<mhvxWLDAdapterImpl>(adapter)));
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. classification of one content
// ---------------------------------------------------------------------------

bool hasOutOfSyncContent(xrchandle<CMDBSyncStatus_X12> status) {
    // The list of unchanged contents is not consulted, so a status holding only those counts as in
    // sync. A null status does too.
    return status &&
           (isNonEmptySequence(status->getNewer()) || isNonEmptySequence(status->getOlder()) ||
            isNonEmptySequence(status->getMissing()) || isNonEmptySequence(status->getRenamed()));
}

bool mhvxWLDAdapterImpl::classifyPrimaryContent(xrchandle<CMDBModelOneContent_X12> modelContent,
                                                xrchandle<CMDBSyncStatus_X12> status) {
    // True means out of sync, here and in the other classify methods. A pair without a content
    // returns false and leaves no trace in the status.
    if (!modelContent || !modelContent->getContent())
        return false;
    // An instance model for which there is no instance file has nothing on disk to compare, so it
    // is recorded as unchanged before its name or record is looked at.
    if (isInstanceModel(modelContent->getModel()) && !hasInstanceFile()) {
        addToSyncStatus(status, modelContent, mhvxSyncStatus_Same);
        return false;
    }
    // The name is tested before the time stamps, because the record still points at the old name.
    // A renamed content is recorded as renamed only, and its stamps are not compared.
    if (!isContentNameUnchanged(modelContent)) {
        addToSyncStatus(status, modelContent, mhvxSyncStatus_Renamed);
        return true;
    }
    return editorOf(this)->classifyContent(modelContent, status);
}

bool mhvxWLDAdapterImpl::classifyModelContent(xrchandle<CMDBModelOneContent_X12> modelContent,
                                              xrchandle<CMDBSyncStatus_X12> status) {
    // A pair without a content cannot be classified: nothing is recorded.
    const xrchandle<CMDBContent_X12> content = modelContent ? modelContent->getContent() : nullptr;
    if (!content)
        return false;
    // Only the primary role takes the instance and rename checks; other roles go straight to the
    // comparison with the record.
    if (content->getRole() == mhvxCMDBContentRole_Primary)
        return classifyPrimaryContent(modelContent, status);
    return editorOf(this)->classifyContent(modelContent, status);
}

// ---------------------------------------------------------------------------
// 2. status of a model and of a list of contents
// ---------------------------------------------------------------------------

void mhvxWLDAdapterImpl::collectPrimaryStatus(xrchandle<CMDBModelAllContent_X12> all,
                                              bool stopAtFirst,
                                              xrchandle<CMDBSyncStatus_X12> status) {
    const xrchandle<CMDBContentSeq_X12> primaries = primaryContents(all);
    const xrchandle<CMDBModel_X12> model = all ? all->getModel() : nullptr;
    // The classification must stand before stopAtFirst in the condition: it does the recording and
    // has to run for each content. The content that ends the loop is thus already in the status.
    for (int i = 0; primaries && i < primaries->length(); ++i)
        if (classifyPrimaryContent(pairOf(model, primaries->get(i)), status) && stopAtFirst)
            return;
}

void mhvxWLDAdapterImpl::collectSecondaryStatus(xrchandle<CMDBModelAllContent_X12> all,
                                                bool stopAtFirst,
                                                xrchandle<CMDBSyncStatus_X12> status) {
    const xrchandle<CMDBContentSeq_X12> secondaries = secondaryContents(all);
    const xrchandle<CMDBModel_X12> model = all ? all->getModel() : nullptr;
    // One editor serves the whole loop, since editorOf makes a new one at each call.
    const xrchandle<mhvxWLDEditorImpl> editor = editorOf(this);
    for (int i = 0; secondaries && i < secondaries->length(); ++i)
        if (editor->classifyContent(pairOf(model, secondaries->get(i)), status) && stopAtFirst)
            return;
}

void mhvxWLDAdapterImpl::collectModelStatus(xrchandle<CMDBModelAllContent_X12> all,
                                            bool stopAtFirst,
                                            xrchandle<CMDBSyncStatus_X12> status) {
    // With several primaries each is classified on its own. Otherwise a single one is sought below
    // and can end in just one entry.
    if (hasSeveralPrimaries(all)) {
        collectPrimaryStatus(all, stopAtFirst, status);
        return;
    }
    const xrchandle<CMDBModel_X12> model = all ? all->getModel() : nullptr;
    // Stays null for an instance model without an instance file. classifyPrimaryContent then turns
    // the pair away, so nothing about the primary enters the status.
    xrchandle<CMDBContent_X12> primary;
    if (!isInstanceModel(model) || hasInstanceFile())
        primary = findPlaceholderPrimary(all);
    (void)classifyPrimaryContent(pairOf(model, primary), status);
}

xrchandle<CMDBSyncStatus_X12> mhvxWLDAdapterImpl::getModelSyncStatus(
    xrchandle<CMDBModelAllContent_X12> model, unsigned char stopAtChange, int mode) {
    auto scope = logScope();
    xrchandle<CMDBSyncStatus_X12> status = emptyStatus();
    collectModelStatus(model, stopAtChange != 0, status);
    // A change among the primaries ends the search here, before the secondaries are read. Mode 1
    // goes on regardless, so with stopAtChange set the status can then hold one changed primary
    // and one changed secondary.
    if (mode != 1 && stopAtChange && hasOutOfSyncContent(status))
        return status;
    collectSecondaryStatus(model, stopAtChange != 0, status);
    return status;
}

xrchandle<CMDBSyncStatus_X12> mhvxWLDAdapterImpl::getContentsSyncStatus(
    xrchandle<CMDBModelOneContentSeq_X12> contents, unsigned char stopAtChange) {
    auto scope = logScope();
    xrchandle<CMDBSyncStatus_X12> status = emptyStatus();
    // Contents after the first changed one are not examined when stopAtChange is set, so their
    // absence from the status does not mean they are in sync.
    for (int i = 0; contents && i < contents->length(); ++i)
        if (classifyModelContent(contents->get(i), status) && stopAtChange)
            break;
    return status;
}

// ---------------------------------------------------------------------------
// 3. the path mapper and the workspace paths of contents
// ---------------------------------------------------------------------------

xrchandle<CMDBMappedModelContent_X12> mhvxWLDPathMapperImpl::mapPathToContent(const char* path) {
    if (xIsNullOrMarker(path))
        return nullptr;
    xrchandle<CMDBMappedModelContent_X12> found;
    // firstMap, which holds contents inside the workspace, is asked before secondMap with those
    // outside it.
    if (mFirstMap.find(path, &found) || mSecondMap.find(path, &found))
        return found;
    if (!mAdapter || mAdapter->getWLDRelativePath(path).isNull())
        return nullptr;
    // Three answers are possible: the mapped content, this result without a content for a path in
    // the workspace that no content claims, and null for a path that is neither mapped nor in the
    // workspace.
    return xrchandle<CMDBMappedModelContent_X12>(new CMDBMappedModelContent_X12_i(nullptr, 0, 1));
}

xrchandle<xobject> mhvxWLDPathMapperImpl::mapContentToPath(xrchandle<DBModel_X12>) {
    return nullptr;
}

xrchandle<mhvxWLDPathMapperImpl> mhvxWLDAdapterImpl::buildPathMapper(
    xrchandle<CMDBModelOneContentSeq_X12> contents) {
    xrchandle<mhvxWLDPathMapperImpl> mapper(new mhvxWLDPathMapperImpl());
    mapper->setAdapter(xrchandle<WLDAdapter_X12>(this));
    for (int i = 0; contents && i < contents->length(); ++i) {
        const xrchandle<CMDBModelOneContent_X12> modelContent = contents->get(i);
        // Set before the call, so that a location contentLocation does not classify is skipped
        // below.
        unsigned char outside = LocationNone;
        const xstring location = contentLocation(modelContent, false, true, outside);
        if (outside == LocationNone || location.isNull())
            continue;  // no place in the workspace: nothing to map it from
        // Only the yes or no is kept. The status is a throwaway, needed because classification
        // records its finding somewhere. This reads file times for contents that have a valid
        // record, so building a mapper costs disk access.
        const bool outOfSync = classifyModelContent(modelContent, emptyStatus());
        const xrchandle<CMDBMappedModelContent_X12> mapped(
            new CMDBMappedModelContent_X12_i(modelContent, outOfSync, 1));
        // Keys inside the workspace are stored in lower case, those outside it as they are. Code
        // that adds to either map must keep to the same form.
        if (outside == LocationInside)
            mapper->firstMap().set(wldLowerCase(location).c_str(), mapped);
        else
            mapper->secondMap().set(location.c_str(), mapped);
    }
    mapper->setContents(contents);
    return mapper;
}

xrchandle<WLDPathMapper> mhvxWLDAdapterImpl::createPathMapper(
    xrchandle<CMDBModelOneContentSeq_X12> contents) {
    auto scope = logScope();
    return xrchandle<WLDPathMapper>(buildPathMapper(std::move(contents)).get());
}

xrchandle<xstringsequence> mhvxWLDAdapterImpl::getContentPaths(
    xrchandle<CMDBModelOneContentSeq_X12> contents) {
    auto scope = logScope();
    // A null list and an empty one are treated alike: both give a null result, not an empty
    // sequence.
    const int count = contents ? contents->length() : 0;
    if (btkOStream* out = wldDetailStream())
        *out << "getContentPaths called with iterContentPairList= " << count << endl;
    xrchandle<xstringsequence> list;
    if (count > 0) {
        list = xstringsequence::create();
        // One path is appended for each pair, empty where there is none, so that result i belongs
        // to contents i. Skipping a pair would shift the ones after it.
        for (int i = 0; i < count; ++i)
            list->append(contentPathOrEmpty(contents->get(i)));
    }
    if (btkOStream* out = wldDetailStream())
        *out << "getContentPaths return= " << (list ? 0 : 1) << endl;
    return list;
}

xrchandle<xstringsequence> mhvxWLDAdapterImpl::wldDirectoryFiles() {
    // Works from the folder on disk and consults no content record, so the result can hold files
    // that belong to no content.
    return listFilesRecursively(btkFSEntry(wldRootPath(false).str()));
}
