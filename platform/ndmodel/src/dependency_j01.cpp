// The derived flags of a J01 dependency, read from its dependency type.
#include "ndmodel/deptype.h"
#include "ndpobject_j01_i.h"

// Answers yes-or-no questions about a dependency by testing single bits of its type. Each getter
// reads getDepType() afresh and hands it to ndDepTypeHas with its own mask, so the answers follow
// a changed type at once. XINT_NULL and XINT_UNINIT are ruled out before the mask, because their
// bits are not flags. Type 5 tested with mask 4 gives true, with mask 2 false.
bool ndDepTypeHas(std::int32_t depType, std::int32_t bit) {
    if (depType == XINT_NULL || depType == XINT_UNINIT)
        return false;
    return (depType & bit) != 0;
}

bool ND_Dependency_J01_i_base::getIsRequiredDependency() {
    return ndDepTypeHas(getDepType(), kNdDepRequired);
}
bool ND_Dependency_J01_i_base::getIsDummyDependency() {
    return ndDepTypeHas(getDepType(), kNdDepDummy);
}
bool ND_Dependency_J01_i_base::getIsInstDummyDependency() {
    return ndDepTypeHas(getDepType(), kNdDepInstDummy);
}
bool ND_Dependency_J01_i_base::getIsMemberDependency() {
    return ndDepTypeHas(getDepType(), kNdDepMember);
}
bool ND_Dependency_J01_i_base::getIsBOMMemberDependency() {
    return ndDepTypeHas(getDepType(), kNdDepBOMMember);
}
bool ND_Dependency_J01_i_base::getIsSuppressed() {
    return ndDepTypeHas(getDepType(), kNdDepSuppressed);
}
bool ND_Dependency_J01_i_base::getIsUnplaced() {
    return ndDepTypeHas(getDepType(), kNdDepUnplaced);
}
bool ND_Dependency_J01_i_base::getIsGeneric() { return ndDepTypeHas(getDepType(), kNdDepGeneric); }
bool ND_Dependency_J01_i_base::getIsInterchange() {
    return ndDepTypeHas(getDepType(), kNdDepInterchange);
}
