#pragma once
// The cast and softcast bodies shared by every class of this library: null
// and the marker pointers pass through, a mismatch under cast raises
// cipXTypeMismatch with the target's descriptor name and the object (when
// someone already counts it, see xCarriedObject).

#include "xobject/xany.h"
#include "xobject/xexception.h"
#include "xobject/xobject.h"

namespace xobject_detail {

template <class C>
C* softcastImpl(xobject* obj) {
    if (xIsNullOrMarker(obj))
        return xMarkerAs<C>(obj);
    return static_cast<C*>(obj->dyndowncast(C::getClassRtti()));
}

template <class C>
C* castImpl(xobject* obj) {
    C* r = softcastImpl<C>(obj);
    if (!r && obj)
        cipXTypeMismatch::Throw(C::getClassRtti()->getName(), xCarriedObject(obj));
    return r;
}

}  // namespace xobject_detail
