// Small variant helpers, and the hand-over of a value to an object that takes one as a whole.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/com/HResult.h"
#include "platform/com/Variant.h"

// The interface of an object that takes a value as a whole (a field's or a control's value).
class IVariantValue : public virtual com::IUnknown {
public:
    virtual HRESULT SetValue(const com::Variant& value) = 0;
};

// Makes the variant empty, whatever it held.
inline void InitVariant(com::Variant& value)
{
    value = com::Variant();
}
inline void ClearVariant(com::Variant& value)
{
    value.clear();
}
inline bool IsVariantEmpty(const com::Variant& value)
{
    return value.vt() == com::VT_EMPTY;
}

// Passes a non-empty variant to the object's value interface. True when the variant is empty
// (nothing to pass) or the object took it; false when the object has no value interface. A
// failure of the object raises ComError.
bool ApplyVariantToObject(const com::Variant& value, const com::UnknownPtr& object);
