#include "colour/ImageLut.h"

#include "_common/include/ImageCorrections.h"
#include "colour/Lut.h"
#include "imaging/pixels/Bitmap.h"
#include "platform/ui/UserPrompt.h"

#include <atomic>
#include <mutex>

namespace colour {

namespace {

HRESULT applyImageLut(const QByteArray& record, const com::UnknownPtr& target)
{
    LutEntry entry = LutEntryFromRecord(record);
    const std::shared_ptr<LutObject> lut = entry.object();
    if (!lut || !target)
        return S_FALSE;
    if (com::queryInterface<ILutSettingsTarget>(target)) {
        entry.CopySettingsTo(target);
        return S_OK;
    }
    const auto bitmap = com::queryInterface<vekImage::IBitmap>(target);
    if (!bitmap)
        return S_FALSE;
    if (!lut->IsApplicable()) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            ui::messageBox(QStringLiteral("The look-up table \"%1\" was made by another program and cannot be applied. "
                                          "Images are processed without it.")
                               .arg(entry.description().isEmpty() ? entry.name() : entry.description()),
                           ui::Buttons::Ok, ui::Icon::Warning);
        return S_FALSE;
    }
    LutToneTables tables = lut->toneTables();
    if (lut->Mode() == 2) {
        // Each channel's own curve first, then the master: composed into the channel tables,
        // since the bitmap applies the master first.
        for (std::size_t c = 1; c < 4; ++c)
            for (std::size_t v = 0; v < 256; ++v)
                tables[c][v] = tables[0][tables[c][v]];
        for (std::size_t v = 0; v < 256; ++v)
            tables[0][v] = std::uint8_t(v);
    }
    return bitmap->applyToneTables(tables);
}

} // namespace

void RegisterImageLutHook()
{
    static std::once_flag once;
    std::call_once(once, [] { SetLutApplyHook(applyImageLut); });
}

} // namespace colour
