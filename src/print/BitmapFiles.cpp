/*
 * Works out a page's size in pixels within set limits, checks the print lookup tables and
 * sharpening kernel, and turns one written file into numbered copies. The functions share no state
 * and report trouble as text: the size and copy functions return false and fill the message, while
 * the corrections check returns the text itself, empty when it finds nothing wrong.
 */
#include "print/BitmapFiles.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

bool OutputBitmapSize(QSizeF inches, int dpi, QSize* pixels, QString* message, OutputDpiSetting setting)
{
    if (dpi < kMinOutputDpi || dpi > kMaxOutputDpi) {
        const QString text = setting == OutputDpiSetting::BitmapSetup
                                 ? QStringLiteral("The DPI set in Print Bitmap Setup, %1 dpi, is outside the range of %2 to %3 dpi: "
                                                  "choose a DPI in that range there.")
                                 : QStringLiteral("The bitmap-dump server asks for %1 dpi, outside the range of %2 to %3 dpi: "
                                                  "check the server's own settings.");
        *message = text.arg(dpi).arg(kMinOutputDpi).arg(kMaxOutputDpi);
        return false;
    }
    // Part pixels are dropped, not rounded: 8.3 inches at 75 dpi is 622.5 and gives 622.
    const double w = std::trunc(inches.width() * dpi);
    const double h = std::trunc(inches.height() * dpi);
    // Written as a negated test so that a NaN size, which fails every comparison, is refused too.
    if (!(w >= 1 && h >= 1)) {
        *message = QStringLiteral("The page of %1 × %2 inches has no pixels at %3 dpi.")
                       .arg(inches.width())
                       .arg(inches.height())
                       .arg(dpi);
        return false;
    }
    // Reckoned in double, where the product cannot overflow as an int would, at three bytes a
    // pixel: 2550 × 3300 needs 25,245,000 bytes, shown as 24 MB. The bounds on each side keep the
    // conversion to int below in range.
    if (w * h * 3 > double(kMaxOutputBitmapBytes) || w > 0x7FFFFFFF || h > 0x7FFFFFFF) {
        *message =
            QStringLiteral("The page of %1 × %2 inches at %3 dpi needs a bitmap of %4 MB, more than the %5 MB allowed.")
                .arg(inches.width())
                .arg(inches.height())
                .arg(dpi)
                .arg(std::llround(w * h * 3 / (1 << 20)))
                .arg(kMaxOutputBitmapBytes >> 20);
        return false;
    }
    *pixels = QSize(int(w), int(h));
    return true;
}

QString OutputCorrectionsProblem(const QString& lutName, const com::Variant& lut, const SharpenValues& sharpen)
{
    constexpr std::size_t kTables = 4, kEntries = 256;
    if (!lut.isEmpty()) {
        // A value that is not an array counts as holding 0 entries, so it is refused by the count
        // check; only an empty variant passes as no LUT at all.
        const com::SafeArrayPtr& array = lut.isArray() ? lut.array() : com::SafeArrayPtr();
        const std::size_t count = array ? array->elementCount() : 0;
        if (count != kTables * kEntries)
            return QStringLiteral("The print LUT \"%1\" holds %2 values, not the %3 of four tables of %4: choose or "
                                  "make the LUT again in Print Bitmap Setup.")
                .arg(lutName)
                .arg(count)
                .arg(kTables * kEntries)
                .arg(kEntries);
        for (std::size_t i = 0; i < count; ++i) {
            const std::int32_t value = array->at(i).toInt(-1);
            // Stops at the first bad entry. The tables lie end to end and are numbered from 1,
            // their entries from 0: index 300 is reported as table 2, entry 44.
            if (value < 0 || value > 255)
                return QStringLiteral("The print LUT \"%1\" holds %2 in table %3 at entry %4, outside the range of 0 "
                                      "to 255: choose or make the LUT again in Print Bitmap Setup.")
                    .arg(lutName, array->at(i).toString())
                    .arg(i / kEntries + 1)
                    .arg(i % kEntries);
        }
    }
    // The kernel size matters only while sharpening is on.
    if (sharpen.On && !IsValidSharpenKernel(sharpen.Kernel))
        return QStringLiteral("The sharpening kernel size of Print Bitmap Setup, %1, is not one of 3, 5 and 7: choose "
                              "one there.")
            .arg(sharpen.Kernel);
    return {};
}

QString NumberedCopyPath(const QString& path, int n)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    QString base = path;
    // Takes off the last suffix and its dot, so page.bmp with 2 becomes page[2].bmp, and a name
    // without a suffix just gains [2] at its end.
    if (!suffix.isEmpty())
        base.chop(suffix.size() + 1);
    return suffix.isEmpty() ? QStringLiteral("%1[%2]").arg(base).arg(n)
                            : QStringLiteral("%1[%2].%3").arg(base).arg(n).arg(suffix);
}

bool MakeNumberedCopies(const QString& path, int copies, QString* message)
{
    if (copies <= 1)
        return true;
    const QString first = NumberedCopyPath(path, 1);
    // QFile's rename and copy refuse to overwrite, so a file left from an earlier run has to go
    // first. The result is not checked: if the old file stays, the rename below fails and gives
    // the message.
    QFile::remove(first);
    QFile written(path);
    if (!written.rename(first)) {
        *message = written.errorString();
        return false;
    }
    for (int n = 2; n <= copies; ++n) {
        const QString copy = NumberedCopyPath(path, n);
        QFile::remove(copy);
        // Copied from number 1, since the rename left nothing under the original path. A failure
        // here leaves the copies already made in place.
        QFile source(first);
        if (!source.copy(copy)) {
            *message = source.errorString();
            return false;
        }
    }
    return true;
}
