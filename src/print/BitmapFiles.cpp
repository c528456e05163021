#include "print/BitmapFiles.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

bool OutputBitmapSize(QSizeF inches, int dpi, QSize* pixels, QString* message)
{
    if (dpi < kMinOutputDpi || dpi > kMaxOutputDpi) {
        *message = QStringLiteral("The resolution of %1 dpi is outside the range of %2 to %3 dpi.")
                       .arg(dpi)
                       .arg(kMinOutputDpi)
                       .arg(kMaxOutputDpi);
        return false;
    }
    const double w = std::trunc(inches.width() * dpi);
    const double h = std::trunc(inches.height() * dpi);
    if (!(w >= 1 && h >= 1)) {
        *message = QStringLiteral("The page of %1 × %2 inches has no pixels at %3 dpi.")
                       .arg(inches.width())
                       .arg(inches.height())
                       .arg(dpi);
        return false;
    }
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

QString NumberedCopyPath(const QString& path, int n)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    QString base = path;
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
    QFile::remove(first);
    QFile written(path);
    if (!written.rename(first)) {
        *message = written.errorString();
        return false;
    }
    for (int n = 2; n <= copies; ++n) {
        const QString copy = NumberedCopyPath(path, n);
        QFile::remove(copy);
        QFile source(first);
        if (!source.copy(copy)) {
            *message = source.errorString();
            return false;
        }
    }
    return true;
}
