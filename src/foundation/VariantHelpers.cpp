#include "foundation/VariantHelpers.h"

bool ApplyVariantToObject(const com::Variant& value, const com::UnknownPtr& object)
{
    if (IsVariantEmpty(value))
        return true;
    const auto target = com::queryInterface<IVariantValue>(object);
    if (!target)
        return false;
    throwIfFailed(target->SetValue(value));
    return true;
}
