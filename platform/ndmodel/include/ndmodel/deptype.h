#pragma once
// The dependency type of a model dependency (`DepType` of ND_Dependency_J01)
// as this library reads it for the derived flags: a set of bits, one per
// flag. Bits not named here carry no flag; the null and the uninitialised
// integer carry none at all.
//
//   0x001  getIsRequiredDependency   the dependent model cannot load without it
//   0x002  getIsDummyDependency      a placeholder, no model behind it
//   0x004  getIsInstDummyDependency  a placeholder of a family-table instance
//   0x008  getIsMemberDependency     the model is a member (component) of it
//   0x010  getIsBOMMemberDependency  a member that counts in the bill of materials
//   0x020  getIsSuppressed           the member is suppressed
//   0x040  getIsUnplaced             the member is not placed
//   0x080  getIsGeneric              the target is a family-table generic
//   0x100  getIsInterchange          the target is an interchange assembly

#include <cstdint>

enum : std::int32_t {
    kNdDepRequired = 0x001,
    kNdDepDummy = 0x002,
    kNdDepInstDummy = 0x004,
    kNdDepMember = 0x008,
    kNdDepBOMMember = 0x010,
    kNdDepSuppressed = 0x020,
    kNdDepUnplaced = 0x040,
    kNdDepGeneric = 0x080,
    kNdDepInterchange = 0x100,
};

// True when depType carries the bit; false for the null and uninitialised values.
bool ndDepTypeHas(std::int32_t depType, std::int32_t bit);
