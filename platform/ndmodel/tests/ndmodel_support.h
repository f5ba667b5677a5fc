#pragma once
// Shared helpers of the model-class tests: what an operation raised, read
// through reflection as catch sites do, and reflection look-ups.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ndpobject_j01_i.h"
#include "ndtest_t01_i.h"

struct Raised {
    std::string type = "none";   // none, mismatch, negative, seqindex, dictindex, arrayindex,
                                 // null, other
    std::string typeName;        // mismatch: the type name it carries
    int index = 0;               // index exceptions
    int dimension = -1;          // array index
    xobject* carried = nullptr;  // the collection a sequence or dictionary error names
};

inline Raised raisedBy(const std::function<void()>& op) {
    Raised r;
    xtry<xthrowable>(op, [&](xthrowable* e) {
        xobject* o = xAsObject(e);
        if (auto* m = cipXTypeMismatch::softcast(o)) {
            r.type = "mismatch";
            r.typeName = m->getTypeName().c_str();
        } else if (auto* n = cipXNegativeIndex::softcast(o)) {
            r.type = "negative";
            r.index = n->getIndex();
        } else if (auto* s = cipXInvalidSeqIndex::softcast(o)) {
            r.type = "seqindex";
            r.index = s->getIndex();
            r.carried = s->getCipObject().toObject();
        } else if (auto* d = cipXInvalidDictIndex::softcast(o)) {
            r.type = "dictindex";
            r.index = d->getIndex();
            r.carried = d->getCipObject().toObject();
        } else if (auto* a = cipXInvalidArrayIndex::softcast(o)) {
            r.type = "arrayindex";
            r.index = a->getIndex();
            r.dimension = a->getDimension();
        } else if (cipXNull::softcast(o)) {
            r.type = "null";
        } else {
            r.type = "other";
        }
    });
    return r;
}

// The attribute names of a struct or union descriptor, in its order.
inline std::vector<std::string> attrNames(xrtti* desc) {
    std::vector<std::string> out;
    auto* rec = desc->getKind() == xrttikind::Struct
                    ? static_cast<xrttirecord*>(xrttistruct::cast(desc))
                    : static_cast<xrttirecord*>(xrttiunion::cast(desc));
    for (int i = 0; rec && i < rec->getAttributeCount(); ++i)
        out.emplace_back(rec->getAttribute(i)->getName());
    return out;
}

// An attribute of an object read through its class's descriptor.
inline xany readAttr(xobject* obj, const char* name) {
    auto* rec = static_cast<xrttirecord*>(obj->giveRtti());
    xrttiattr* a = rec->findAttribute(name);
    EXPECT_NE(a, nullptr) << name;
    return a ? a->getValue(obj) : xany();
}
