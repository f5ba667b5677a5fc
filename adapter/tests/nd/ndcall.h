#pragma once
// What the neutral-data call between two processes carries, shared by the
// host's test and the listening peer: the holder of one model whose
// instantiator holds a later model record, and the changed copy the host
// answers with.

#include "appadapter_x12_i.h"
#include "ndtest/modelfixtures.h"

namespace ndcall {

constexpr const char* kKey = "m.prt";

inline xrchandle<PopulateDBModelDictHolder_X12> holderOf(xrchandle<ND_Model_L01> model) {
    xrchandle<NDInstantiatorSeq_L01> insts(NDInstantiatorSeq_L01::create());
    insts->append(xrchandle<NDInstantiator_L01>(
        new NDInstantiator_L01_i(xstring("Model_L01"), xany(xAsObject(model.get())))));
    xrchandle<DBModel_X12> db(new DBModel_X12_i(xstring(kKey), xstring("lib"), xstring("m"),
                                                xstring("0001"), {}, {}, {}, 0, xstring("LOC")));
    xrchandle<PopulateDBModelDict_X12> dict(PopulateDBModelDict_X12::create());
    dict->set(kKey, xrchandle<PopulateDBModel_X12>(new PopulateDBModel_X12_i(db, insts)));
    return xrchandle<PopulateDBModelDictHolder_X12>(new PopulateDBModelDictHolder_X12_i(dict));
}

// The neutral data of the holder's one model (null value when the shape is
// not the expected one).
inline xany neutralDataOf(PopulateDBModelDictHolder_X12* holder) {
    if (!holder || !holder->getModels())
        return xany();
    xrchandle<PopulateDBModel_X12> entry;
    if (!holder->getModels()->find(kKey, &entry) || !entry || !entry->getNDInstantiators() ||
        entry->getNDInstantiators()->length() != 1)
        return xany();
    xrchandle<NDInstantiator_L01> inst = entry->getNDInstantiators()->get(0);
    return inst ? inst->getNeutralData() : xany();
}

// The copy the host answers: verified flipped, the descriptor one revision
// on, the box moved; every other field shared.
inline xrchandle<ND_Model_L01> changedCopy(ND_Model_L01* m) {
    xrchandle<ND_ModelDescriptor_J03> d = m->getDescriptor();
    auto nd = ndtest::own<ND_ModelDescriptor_J03>(new ND_ModelDescriptor_J03_i(
        d->getName(), d->getLibraryName(), d->getType(), d->getSubType(), d->getRevNum() + 1));
    auto box = ndtest::own<ND_BoundingBoxMatrix>(new ND_BoundingBoxMatrix_i(0, 0, 0, 10, 20, 30));
    return ndtest::own<ND_Model_L01>(
        new ND_Model_L01_i(nd, m->getVerified() ? 0 : 1, m->getProperties(), m->getDependencies(),
                           m->getParameters(), m->getFamTable(), m->getDesignatedItems(), box));
}

}  // namespace ndcall
