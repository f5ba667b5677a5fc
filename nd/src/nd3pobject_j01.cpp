// The hand-written part of the system's own neutral-data classes (the rest
// is generated from tables/nd3pobject_j01.types).
#include "nd3pobject_j01_i.h"

// A dependency of type 776 is required too, whatever the imported rule says.
bool Dependency3p_J01_i::getIsRequiredDependency() {
    return ND_Dependency_J01_i_base::getIsRequiredDependency() || getDepType() == 776;
}
