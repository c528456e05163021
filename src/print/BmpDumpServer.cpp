/*
 * Turns a bitmap-dump server's answers into what the back-end works with: an error text for the
 * user and the geometry of a page on the server's paper. BmpDumpTurnCode chooses the turn, and
 * BmpDumpAnnouncedSize takes such a code to work out the size. The functions keep no state between
 * calls.
 */
#include "print/BmpDumpServer.h"

#include <algorithm>

QString BmpDumpErrorText(const com::UnknownPtr& server, HRESULT hr)
{
    QString text;
    if (auto info = com::queryInterface<IBmpDumpErrorInfo>(server))
        info->GetErrorDescription(&text);
    const auto code = static_cast<std::uint32_t>(hr);
    const bool interfaceSpecific = code >= 0x80040000u && code <= 0x800401FFu;
    if (text.isEmpty() && !interfaceSpecific)
        text = hresultText(hr);
    // Only the digits are upper-cased, so the prefix keeps its small x: 0x8004000a reads "Error
    // 0x8004000A".
    if (text.isEmpty())
        text = QStringLiteral("Error 0x") + QStringLiteral("%1").arg(code, 8, 16, QLatin1Char('0')).toUpper();
    return text;
}

int BmpDumpTurnCode(float width, float height, const BmpDumpPaper& paper)
{
    const float usable = paper.usableWidth;
    if (usable == 0 || paper.fitMode == 0)
        return 0;
    const float across = paper.fitMode == 1 ? width : height;
    const float along = paper.fitMode == 1 ? height : width;
    // With a usable width of 24, a 10 × 20 page in mode 1 is turned (both sides fit, the longer
    // goes across) and a 20 × 30 page is not. At 30 × 40 neither side fits: unturned keeps 24 × 40
    // = 960, turned 24 × 30 = 720, so it stays. A tie stays unturned.
    bool turned = false;
    if (across <= usable && along <= usable)
        turned = across < along;
    else if (across <= usable)
        turned = false;
    else if (along <= usable)
        turned = true;
    else
        turned = std::min(usable, along) * across > std::min(usable, across) * along;
    if (!turned)
        return paper.turnFirst != 0 ? 2 : 0;
    // For a turned page, equal settings (both zero or both set) give 3 and differing ones give 1.
    if (paper.turnSecond != 0)
        return paper.turnFirst != 0 ? 3 : 1;
    return paper.turnFirst != 0 ? 1 : 3;
}

QSizeF BmpDumpAnnouncedSize(float width, float height, int turn, const BmpDumpPaper& paper)
{
    // Odd codes are quarter turns that swap the sides: 20 × 30 with code 3 becomes 30 × 20.
    QSizeF size = turn % 2 != 0 ? QSizeF(height, width) : QSizeF(width, height);
    const bool acrossIsWidth = paper.fitMode == 1;
    if (paper.flags & BmpDumpPaper::SetAcross) {
        if (acrossIsWidth)
            size.setWidth(paper.usableWidth);
        else
            size.setHeight(paper.usableWidth);
    }
    if (paper.flags & BmpDumpPaper::SetAlong) {
        if (acrossIsWidth)
            size.setHeight(paper.fixedLength);
        else
            size.setWidth(paper.fixedLength);
    }
    return size;
}

float BmpDumpCutLength(QSizeF output, bool turned, const BmpDumpPaper& paper, float codeCell)
{
    const double along =
        paper.fitMode == 1 ? (turned ? output.height() : output.width()) : (turned ? output.width() : output.height());
    return float(along) - codeCell;
}

int BmpDumpCodePosition(int pieceOrientation, bool otherSide)
{
    // The four results match the cases of CSCRCutter::DrawCode, which draws nothing for any other
    // number.
    if (pieceOrientation == 2)
        return otherSide ? 8 : 9;
    return otherSide ? 6 : 7;
}
