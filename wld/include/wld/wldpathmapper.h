#pragma once
// The path mapper the WLD adapter hands to the host (createPathMapper): from
// a workspace path to the model content that lies there.
//
// The adapter fills two maps (buildPathMapper): contents inside the WLD
// under their lower-cased path (firstMap), contents outside it under their
// full path as recorded (secondMap). Keys match exactly as passed, so the
// host passes lower-cased workspace paths. A path in the WLD that no content
// claims answers a managed record without a content; a path outside the WLD
// answers null.
//
// The mapper keeps its adapter (and the sequence it was built from) alive.

#include "wld/wldsupport.h"

class mhvxWLDPathMapperImpl : public virtual WLDPathMapper_i {
public:
    using MappedContents = xtcdictionary<xrchandle<CMDBMappedModelContent_X12>>;

    mhvxWLDPathMapperImpl() = default;

    xrttiobject* giveRtti() override { return WLDPathMapper::getClassRtti(); }
    void* dyndowncast(const xrttiobject* target) override {
        return WLDPathMapper::dyndowncast(target);
    }

    // WLDPathMapper, in slot order.
    xrchandle<CMDBMappedModelContent_X12> mapPathToContent(const char* path) override;
    // Not supported: always null.
    xrchandle<xobject> mapContentToPath(xrchandle<DBModel_X12> model) override;

    MappedContents& firstMap() { return mFirstMap; }
    MappedContents& secondMap() { return mSecondMap; }
    void setAdapter(xrchandle<WLDAdapter_X12> adapter) { mAdapter = std::move(adapter); }
    void setContents(xrchandle<CMDBModelOneContentSeq_X12> contents) {
        mContents = std::move(contents);
    }

private:
    MappedContents mFirstMap;
    MappedContents mSecondMap;
    xrchandle<WLDAdapter_X12> mAdapter;
    xrchandle<CMDBModelOneContentSeq_X12> mContents;
};
