// Synchronisation between the workspace and the content cache: a content
// sent up (syncUp) and a list of modifications applied down (syncDown), with
// the roll-back of a failed list (wld/wldeditor.h).
//
// A failed syncDown undoes its items in a second pass. Items up to and
// including the first failure were applied (the failed one partly) and are
// undone; every later item was only validated, so its roll-back removes
// only what the validation itself created, and undoing a rename erases only
// a file the forward pass placed. Every failure of an item, of
// whatever kind, and every failed erasure of either pass reaches the host as
// a conflict.
//
// Divisions, in order:
//   1. failures and log lines
//   2. sending up
//   3. the sync-down passes
//   4. one item and its actions
//   5. vacated paths

#include "wld/wldeditor.h"

#include <string>

// ---------------------------------------------------------------------------
// 1. failures and log lines
// ---------------------------------------------------------------------------

namespace {

void logLine(const std::string& text) {
    if (btkOStream* out = wldDetailStream())
        *out << text << endl;
}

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
            const xrchandle<CMDBContent_X12> content = contentOf(modelContent);
            raiseContentEditorError(98877544,
                                    wideOrEmpty(content ? content->getName() : xstring()));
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
        raiseContentEditorError(98877545, wideOrEmpty(path));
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

    invalidateModifiedContents(modData);
    const int count = modData ? modData->length() : 0;
    const xrchandle<SyncDownPaths> forward(new SyncDownPaths());
    int firstFailed = -1;
    for (int i = 0; i < count; ++i) {
        logLine("mhvxWLDEditorImpl::syncDown modData[" + std::to_string(i) + "]= ");
        if (!syncDownOne(modData->get(i), true, false, firstFailed >= 0, forward, conflicts) &&
            firstFailed < 0)
            firstFailed = i;
    }
    if (firstFailed < 0) {
        // Nothing failed: a file that cannot be erased is the host's error.
        eraseScheduledPaths(forward);
        return conflicts;
    }
    eraseAsConflict(*this, forward, conflicts, false);

    const xrchandle<SyncDownPaths> back(new SyncDownPaths());
    back->undone = forward;
    for (int i = 0; i < count; ++i) {
        logLine("rollback syncDownOne modData[" + std::to_string(i) + "]= ");
        (void)syncDownOne(modData->get(i), false, true, i > firstFailed, back, conflicts);
    }
    eraseAsConflict(*this, back, conflicts, true);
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
    const auto act = [&] {
        switch (type) {
            case 0:
                if (!roll_flag)
                    deleteContent(oldContent, postError_flag);
                else if (!postError_flag)
                    copyDown(oldContent, false);
                break;
            case 1:
                updateContent(newContent, oldContent, roll_flag, postError_flag);
                break;
            case 2:
                if (!roll_flag) {
                    copyDown(newContent, postError_flag);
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
                if (!roll_flag)
                    renameContent(newContent, oldContent, paths);
                else
                    renameContent(oldContent, newContent, paths);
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
    if (!roll_flag && !postError_flag) {
        absorbing([&] { deleteContent(oldContent, false); });
        bool failed = false;
        xtry<xthrowable>([&] { copyDown(newContent, false); }, [&](xthrowable*) { failed = true; });
        if (failed)
            raiseContentEditorError(98877547, wideOrEmpty(fileNameOf(newContent)));
    } else if (!roll_flag) {
        bool failed = false;
        xtry<xthrowable>([&] { deleteContent(oldContent, true); },
                         [&](xthrowable*) { failed = true; });
        if (failed)
            raiseContentEditorError(98877548, wideOrEmpty(fileNameOf(oldContent)));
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
        copyDown(target, false);
        paths->recordRename(currentPath, current, targetPath, target);
    } else {
        // Without a cache file to fetch, the file itself moves: erasing the
        // current one would leave the content nowhere.
        if (!btkFSEntry(currentPath.str()).Move(btkFSEntry(targetPath.str())))
            raiseContentEditorError(98877551, wideOrEmpty(lastPathComponent(currentPath)),
                                    wideOrEmpty(lastPathComponent(targetPath)));
        if (paths)
            paths->recordRename(xstring(), nullptr, targetPath, target);
    }
    const xrchandle<CMDBContent_X12> currentContent = contentOf(current);
    if (currentContent && currentContent->getRole() == mhvxCMDBContentRole_Primary)
        renameModelDirectories(targetModel, currentPath, targetPath, currentRelative,
                               targetRelative);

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
            raiseContentEditorError(98877549, wideOrEmpty(lastPathComponent(path)));
        (void)scheduled->removeAt(i);
    }
}
