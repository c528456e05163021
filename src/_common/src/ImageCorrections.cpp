/*
 * Keeps one process-wide hook that applies a LUT record to a target; ApplyLut answers S_FALSE when
 * LUT, target or hook is missing.
 */
#include "_common/include/ImageCorrections.h"

namespace {

LutApplyHook& hook()
{
    static LutApplyHook installed;
    return installed;
}

} // namespace

void SetLutApplyHook(LutApplyHook applier) { hook() = std::move(applier); }

bool HasLutApplyHook() { return static_cast<bool>(hook()); }

HRESULT ApplyLut(const LUT& lut, const com::UnknownPtr& target)
{
    if (lut.IsEmpty() || !target || !hook())
        return S_FALSE;
    return hook()(lut.record, target);
}
