// Conflict resolution: the builder, the process-wide set and the conflicts
// object over it.
#include "adapter/conflicts.h"

#include <cstdio>
#include <string>
#include <utility>

#include "adapter/appadapter.h"

namespace {

// Turns two lists of model conflicts into keyed descriptions with selectable actions, and tracks
// which action is chosen for each. Building a set fills one process-wide state, and the conflicts
// object works on that state, so a set must be built before its operations are called. Each
// conflict is held twice: a working description whose default action changes with the selections,
// and a copy that keeps the values it was built with. A selection spreads to related models, and
// the final step checks that entries with the same CAD name agree before it stores the result.
constexpr int kConflictType = 3;

// The process-wide set: working descriptions in store order, the
// descriptions as built (getConflicts), the final selection and the last
// conflicts object. `built` is false until the first build.
struct ConflictState {
    bool built = false;
    std::vector<std::pair<std::string, xrchandle<mhvxConflictDescription>>> store;
    xrchandle<ConflictDescriptionDict_X12> dict;
    xrchandle<xstringdictionary> finalSelection;
    xrchandle<xobject> conflictsObject;
};

ConflictState& state() {
    static ConflictState s;
    return s;
}

// A null model gives an empty name. Such names compare equal, so entries without a model count as
// the same model in the related-name search and in the final check.
std::string cadNameOf(const xrchandle<DBModel_X12>& model) {
    return model ? model->getCadName().str() : std::string();
}

bool contains(const xrchandle<xstringsequence>& names, const std::string& name) {
    if (!names)
        return false;
    for (int i = 0; i < names->length(); ++i)
        if (names->get(i).str() == name)
            return true;
    return false;
}

// Callers rely on the throw: before the first build, and again after mhvxConflictReset, the
// dictionary in the state is a null handle.
void requireBuilt(const char* operation) {
    if (!state().built)
        throwOpNotApplicable((std::string("mhvxAdapterConflicts_clnt::") + operation).c_str());
}

// Appends one entry per list element and numbers them from firstKey. A null element still gets a
// description, so a key always equals firstKey plus the position in the list. The actions sequence
// is one object shared by all entries of the call.
void addDescriptions(const mhvxModelConflictList& list, int firstKey,
                     const xrchandle<ConflictActionSeq_X12>& actions, int type) {
    ConflictState& s = state();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const xrchandle<mhvxModelConflict>& c = list[i];
        xstring message = c ? c->getMessage() : xstring();
        // A null message is replaced by a single blank, so the description carries a text in every
        // case.
        if (message.isNull())
            message = xstring(" ");
        xrchandle<xstringsequence> related(xstringsequence::create());
        if (c) {
            if (xrchandle<DBModelSeq_X12> models = c->getRelatedModels())
                for (int k = 0; k < models->length(); ++k)
                    related->append(xstring(cadNameOf(models->get(k)).c_str()));
        }
        xstring defaultAction("");
        // The first action on offer becomes the default, which makes the order in
        // buildConflictActions significant: SAVE_N_UPDATE for conflicts with save, CLOSE_N_UPDATE
        // for the others.
        if (actions && actions->length() > 0)
            defaultAction = actions->get(0)->getName();
        xrchandle<DBModel_X12> model = c ? c->getModel() : xrchandle<DBModel_X12>();
        const xstring type1 = c ? c->getModelType() : xstring();
        const xstring subType = c ? c->getModelSubType() : xstring();
        char key[16];
        std::snprintf(key, sizeof key, "%d", firstKey + static_cast<int>(i));
        s.store.emplace_back(
            key, xrchandle<mhvxConflictDescription>(new mhvxConflictDescription(
                     model, type1, subType, type, message, actions, defaultAction, related)));
        // A separate object under the same key. Later selections change only the one in the store,
        // so getConflicts goes on returning the defaults as built.
        s.dict->set(key, xrchandle<ConflictDescription_X12>(new ConflictDescription_X12_i(
                             model, type1, subType, type, message, actions, defaultAction)));
    }
}

}  // namespace

// ===========================================================================
// Descriptions and actions
// ===========================================================================

mhvxConflictDescription::mhvxConflictDescription(xrchandle<DBModel_X12> model, xstring modelType,
                                                 xstring modelSubType, int type, xstring message,
                                                 xrchandle<ConflictActionSeq_X12> actions,
                                                 xstring defaultActionName,
                                                 xrchandle<xstringsequence> relatedNames)
    : ConflictDescription_X12_i(std::move(model), std::move(modelType), std::move(modelSubType),
                                type, std::move(message), std::move(actions),
                                std::move(defaultActionName)),
      mRelatedNames(std::move(relatedNames)) {}

// The order matters, since the first entry becomes the default. CLOSE_N_UPDATE is added in every
// case and before DO_NOT_CLOSE, so DO_NOT_CLOSE never becomes the default by position.
xrchandle<ConflictActionSeq_X12> buildConflictActions(bool withSave, bool omitDoNotClose) {
    xrchandle<ConflictActionSeq_X12> actions(ConflictActionSeq_X12::create());
    auto add = [&](const char* name, const char* display) {
        actions->append(xrchandle<ConflictAction_X12>(
            new ConflictAction_X12_i(xstring(name), xstring(display))));
    };
    if (withSave)
        add("SAVE_N_UPDATE", "Save and Update");
    add("CLOSE_N_UPDATE", "Close and Update");
    if (!omitDoNotClose)
        add("DO_NOT_CLOSE", "Do not Close");
    return actions;
}

// Sets the action if the description offers it. A wish to save falls back to CLOSE_N_UPDATE where
// saving is not on offer; with any other action that is not offered, the present default stays.
void selectConflictAction(mhvxConflictDescription* d, const char* actionName) {
    const std::string wanted = actionName ? actionName : "";
    bool offered = false, offersClose = false;
    if (xrchandle<ConflictActionSeq_X12> actions = d->getActions()) {
        for (int i = 0; i < actions->length(); ++i) {
            const std::string name = actions->get(i)->getName().str();
            offered = offered || name == wanted;
            offersClose = offersClose || name == "CLOSE_N_UPDATE";
        }
    }
    if (offered)
        d->setDefaultActionName(wanted.c_str());
    else if (wanted == "SAVE_N_UPDATE" && offersClose)
        d->setDefaultActionName("CLOSE_N_UPDATE");
}

// ===========================================================================
// The set
// ===========================================================================

mhvxConflictSet::mhvxConflictSet(const mhvxModelConflictList& withoutSave,
                                 const mhvxModelConflictList& withSave, xrchandle<AuthoringApp_L01>,
                                 bool omitDoNotClose) {
    ConflictState& s = state();
    // Emptying the store and replacing the dictionary lets the keys start at 0 again without
    // leftovers. Both must happen before addDescriptions, which writes into them.
    s.store.clear();
    s.dict = ConflictDescriptionDict_X12::create();
    s.built = true;
    addDescriptions(withSave, 0, buildConflictActions(true, omitDoNotClose), kConflictType);
    // Continues the numbering after the first list: with two conflicts in withSave and three in
    // withoutSave, the keys are 0 and 1, then 2, 3 and 4.
    addDescriptions(withoutSave, static_cast<int>(withSave.size()),
                    buildConflictActions(false, omitDoNotClose), kConflictType);
}

// Null until notifyFinalSelection has succeeded at least once since the last reset.
xrchandle<xstringdictionary> mhvxConflictFinalSelection() { return state().finalSelection; }

// Also clears the built flag, so the operations of the conflicts object throw until another set is
// built.
void mhvxConflictReset() { state() = ConflictState(); }

// ===========================================================================
// mhvxAdapterConflicts_clnt
// ===========================================================================

mhvxAdapterConflicts_clnt::mhvxAdapterConflicts_clnt(xrchandle<xobject> conflicts) {
    state().conflictsObject = std::move(conflicts);
}

xrchandle<ConflictDescriptionDict_X12> mhvxAdapterConflicts_clnt::getConflicts() {
    requireBuilt("getConflicts");
    return state().dict;
}

// Applies the action to the entry with this key, then to the entries related to it. The result
// holds the keys of those related entries whose default differed from the action before the call.
xrchandle<xstringdictionary> mhvxAdapterConflicts_clnt::notifySelection(const char* key,
                                                                        const char* actionName) {
    requireBuilt("notifySelection");
    ConflictState& s = state();
    const std::string k = xIsNullOrMarker(key) ? std::string() : std::string(key);
    const std::string x = xIsNullOrMarker(actionName) ? std::string() : std::string(actionName);
    mhvxConflictDescription* d = nullptr;
    for (auto& [storedKey, description] : s.store)
        if (storedKey == k)
            d = description.get();
    if (!d)
        xthrow(xrcunihandle<xthrowable>(
            new XAA_i(xstring(("Unknown conflict description key: " + k).c_str()), nullptr)));
    if (d->getDefaultActionName().str() != x)
        selectConflictAction(d, x.c_str());

    // D's name set: its related names, or its own CAD name.
    xrchandle<xstringsequence> names = d->getRelatedNames();
    if (!names || names->length() == 0) {
        names = xstringsequence::create();
        names->append(xstring(cadNameOf(d->getModel()).c_str()));
    }
    xrchandle<xstringdictionary> result(xstringdictionary::create());
    for (auto& [storedKey, e] : s.store) {
        // Entries that already have the action are passed over and do not appear in the result.
        if (storedKey == k || e->getDefaultActionName().str() == x)
            continue;
        // An entry is related if its own CAD name or one of its related names is in the set. If
        // the chosen entry lists B, both the entry of model B and an entry that lists B follow.
        // The set does not grow in the loop, so the spread goes one step only.
        bool related = contains(names, cadNameOf(e->getModel()));
        if (xrchandle<xstringsequence> theirs = e->getRelatedNames())
            for (int i = 0; !related && i < theirs->length(); ++i)
                related = contains(names, theirs->get(i).str());
        if (related) {
            selectConflictAction(e.get(), x.c_str());
            result->set(storedKey.c_str(), xstring(x.c_str()));
        }
    }
    return result;
}

xrchandle<xstringdictionary> mhvxAdapterConflicts_clnt::notifySelectAll(const char* actionName) {
    requireBuilt("notifySelectAll");
    const std::string x = xIsNullOrMarker(actionName) ? std::string() : std::string(actionName);
    for (auto& entry : state().store)
        if (entry.second->getDefaultActionName().str() != x)
            selectConflictAction(entry.second.get(), x.c_str());
    // The answer is an empty dictionary here, unlike in notifySelection: changed keys are not
    // reported.
    return xrchandle<xstringdictionary>(xstringdictionary::create());
}

// Works from the defaults in the store; the dictionary passed in is not read. The stored result is
// keyed by CAD name, not by conflict key.
unsigned char mhvxAdapterConflicts_clnt::notifyFinalSelection(xrchandle<xstringdictionary>) {
    requireBuilt("notifyFinalSelection");
    xrchandle<xstringdictionary> chosen(xstringdictionary::create());
    for (auto& entry : state().store) {
        const std::string name = cadNameOf(entry.second->getModel());
        const xstring action = entry.second->getDefaultActionName();
        xstring seen;
        if (chosen->find(name.c_str(), &seen)) {
            // Two entries for one CAD name must agree. If one says SAVE_N_UPDATE and the other
            // CLOSE_N_UPDATE, the answer is false and the earlier final selection stays as it was.
            if (seen.str() != action.str())
                return false;
        } else {
            chosen->set(name.c_str(), action);
        }
    }
    state().finalSelection = chosen;
    return true;
}
