#include "colour/ImageLut.h"

#include "_common/include/ImageCorrections.h"
#include "colour/Lut.h"

#include <mutex>

namespace colour {

namespace {

// Engine bitmaps take a LUT's settings themselves, in the order of its mode.
HRESULT applyImageLut(const QByteArray& record, const com::UnknownPtr& target)
{
    const LutEntry entry = LutEntryFromRecord(record);
    if (!entry.object() || !com::queryInterface<ILutSettingsTarget>(target))
        return S_FALSE;
    entry.CopySettingsTo(target); // another program's LUT is skipped there, the user told once
    return entry.object()->IsApplicable() ? S_OK : S_FALSE;
}

} // namespace

void RegisterImageLutHook()
{
    static std::once_flag once;
    std::call_once(once, [] { SetLutApplyHook(applyImageLut); });
}

} // namespace colour
