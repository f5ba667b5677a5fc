#pragma once
// Conflict resolution: what to do with models that are open in the CAD
// session and in the way of an update.
//
//   mhvxModelConflict          the builder's input record
//   mhvxConflictDescription    a working description; its DefaultActionName
//                              holds the action chosen for it
//   mhvxConflictSet            building one replaces the process-wide set
//   mhvxAdapterConflicts_clnt  AdapterConflicts_X12 over the process-wide set
//
// Actions, by Name and DisplayName:
//   "SAVE_N_UPDATE"   "Save and Update"    only for models with save
//   "CLOSE_N_UPDATE"  "Close and Update"
//   "DO_NOT_CLOSE"    "Do not Close"       unless omitted
//
// Keys are "%d" of 0, 1, ... over the models with save, then the models
// without. One set exists at a time; getConflicts answers the descriptions
// as built, the choices live in the working descriptions.
//
// The conflicts object may be served to the CAD side: an operation before
// any set was built raises XAAOpNotApplicable, notifySelection with a key
// that is not in the set raises XAA; both reach the caller as faults.
//
// Host thread only; the process-wide set takes no lock.

#include <vector>

#include "appadapter_x12_i.h"
#include "cadadapter_l01_i.h"

class mhvxModelConflict : public virtual xobject {
public:
    xrchandle<DBModel_X12> getModel() { return mModel; }
    void setModel(xrchandle<DBModel_X12> v) { mModel = std::move(v); }
    xstring getMessage() { return mMessage; }
    void setMessage(const xstring& v) { mMessage = v; }
    xrchandle<DBModelSeq_X12> getRelatedModels() { return mRelated; }
    void setRelatedModels(xrchandle<DBModelSeq_X12> v) { mRelated = std::move(v); }
    xrchandle<UpdatedDBModelSeq_X12> getUpdatedModels() { return mUpdated; }
    void setUpdatedModels(xrchandle<UpdatedDBModelSeq_X12> v) { mUpdated = std::move(v); }
    xstring getModelType() { return mModelType; }
    void setModelType(const xstring& v) { mModelType = v; }
    xstring getModelSubType() { return mModelSubType; }
    void setModelSubType(const xstring& v) { mModelSubType = v; }

private:
    xrchandle<DBModel_X12> mModel;
    xstring mMessage;
    xrchandle<DBModelSeq_X12> mRelated;
    xrchandle<UpdatedDBModelSeq_X12> mUpdated;
    xstring mModelType;
    xstring mModelSubType;
};

class mhvxConflictDescription : public ConflictDescription_X12_i {
public:
    mhvxConflictDescription(xrchandle<DBModel_X12> model, xstring modelType, xstring modelSubType,
                            int type, xstring message, xrchandle<ConflictActionSeq_X12> actions,
                            xstring defaultActionName, xrchandle<xstringsequence> relatedNames);
    xrchandle<xstringsequence> getRelatedNames() { return mRelatedNames; }

private:
    xrchandle<xstringsequence> mRelatedNames;
};

using mhvxModelConflictList = std::vector<xrchandle<mhvxModelConflict>>;

class mhvxConflictSet : public virtual xobject {
public:
    // Builds the process-wide set (replacing the previous one). The
    // authoring application is accepted and not used.
    mhvxConflictSet(const mhvxModelConflictList& withoutSave, const mhvxModelConflictList& withSave,
                    xrchandle<AuthoringApp_L01> authoringApp, bool omitDoNotClose);
};

xrchandle<ConflictActionSeq_X12> buildConflictActions(bool withSave, bool omitDoNotClose);
// Chooses the action when the description offers it; "SAVE_N_UPDATE" falls
// back to "CLOSE_N_UPDATE" when that is offered; otherwise nothing changes.
void selectConflictAction(mhvxConflictDescription* description, const char* actionName);

class mhvxAdapterConflicts_clnt : public AdapterConflicts_X12_i {
public:
    // Keeps the given object alive as the process-wide conflicts object.
    explicit mhvxAdapterConflicts_clnt(xrchandle<xobject> conflicts);

    xrchandle<ConflictDescriptionDict_X12> getConflicts() override;
    // key -> actionName for every other description the choice was applied to.
    xrchandle<xstringdictionary> notifySelection(const char* conflictDescriptionKey,
                                                 const char* actionName) override;
    // Always an empty dictionary.
    xrchandle<xstringdictionary> notifySelectAll(const char* actionName) override;
    // The argument is not read; true when every model's descriptions agree
    // (the final selection is then model CAD name -> action).
    unsigned char notifyFinalSelection(xrchandle<xstringdictionary> selection) override;
};

// The process-wide final selection (null until a notifyFinalSelection
// succeeded) and a reset of the whole set (tests).
xrchandle<xstringdictionary> mhvxConflictFinalSelection();
void mhvxConflictReset();
