#include "imaging/model/NamesTable.h"

#include "imaging/model/ClassIds.h"
#include "imaging/model/Fill.h"
#include "imaging/model/StreamLimits.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vekImage {

QUuid NamesTable::classId() const
{
    return clsid::NamesTable;
}

void NamesTable::clear()
{
    if (m_rows.empty())
        return;
    m_rows.clear();
    notifyChanged();
}

int NamesTable::addRow(const QString& label)
{
    m_rows.push_back({label, {}});
    notifyChanged();
    return int(m_rows.size()) - 1;
}

const NamesTable::Row& NamesTable::rowAt(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        throw EngineError(E_INVALIDARG, iid::NamesTable, QStringLiteral("No row %1 in the names table").arg(row));
    return m_rows[std::size_t(row)];
}

void NamesTable::addName(int row, const QString& name)
{
    rowAt(row);
    m_rows[std::size_t(row)].names.append(name);
    notifyChanged();
}

QString NamesTable::rowLabel(int row) const
{
    return rowAt(row).label;
}

QStringList NamesTable::rowNames(int row) const
{
    return rowAt(row).names;
}

QString NamesTable::rowText(int row) const
{
    const Row& r = rowAt(row);
    const QString names = r.names.join(QStringLiteral(", "));
    if (r.label.isEmpty())
        return names;
    return names.isEmpty() ? r.label : r.label + QStringLiteral(": ") + names;
}

void NamesTable::draw(const DrawContext& context, const TVekFrame& frame)
{
    if (m_rows.empty())
        return;
    ObjectPainter op(context, frame);
    if (!op.isVisible())
        return;
    const auto transform = context.transformFor(*this);
    QColor ink = Qt::black;
    if (hasAttribute(QStringLiteral("color")))
        ink = colourFromColorRef(std::uint32_t(attribute(QStringLiteral("color")).toInt()));
    ink = applyTransform(transform.get(), ink);

    QPainter& painter = op.painter();
    painter.save();
    const QRectF rect = op.isRotated() ? op.exactRect() : QRectF(op.rect());
    const double lineHeight = rect.height() / double(m_rows.size());
    QFont font(attribute(QStringLiteral("font")).toString(QStringLiteral("DejaVu Sans")));
    font.setPixelSize(std::max(1, int(lineHeight * 0.75)));
    // Outlines without hinting, as a text object's: the table's pixels and its PDF outlines
    // then have the same advances and shapes.
    font.setHintingPreference(QFont::PreferNoHinting);
    // Rows wider than the frame shrink the whole table's type, so every row stays readable
    // and all rows keep one size.
    // A row shows no more characters than glyphs of the smallest size (a pixel), however narrow,
    // could fill the frame's width with: the rest of a longer one lies past the frame's edges,
    // where the row is cut, and would only cost its measuring and drawing.
    const int most = int(std::min(1e8, std::ceil(std::max(rect.width(), 0.0) / 0.1))) + 1;
    auto shownText = [&](int row) {
        QString text = rowText(row);
        if (text.size() > most)
            text.truncate(most);
        return text;
    };
    QFontMetricsF metrics(font);
    double widest = 0.0;
    for (int i = 0; i < rowCount(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(shownText(i)));
    if (widest > rect.width() && widest > 0.0)
        font.setPixelSize(std::max(1, int(font.pixelSize() * rect.width() / widest)));
    painter.setFont(font);
    painter.setPen(ink);
    for (int i = 0; i < rowCount(); ++i) {
        const QRectF line(rect.left(), rect.top() + lineHeight * i, rect.width(), lineHeight);
        painter.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, shownText(i));
    }
    painter.restore();
}

void NamesTable::saveContent(QDataStream& out) const
{
    if (m_rows.size() > kMaxNamesTableRows)
        throwOverStreamLimit(
            QStringLiteral("A names table of more than %1 rows cannot be stored").arg(limitText(kMaxNamesTableRows)));
    out << quint32(m_rows.size());
    for (const Row& row : m_rows) {
        out << row.label << quint32(row.names.size());
        for (const QString& name : row.names)
            out << name;
    }
}

void NamesTable::loadContent(QDataStream& in, std::uint32_t)
{
    quint32 count = 0;
    in >> count;
    checkStream(in);
    if (count > kMaxNamesTableRows)
        throwBadStream(QStringLiteral("row count"));
    std::vector<Row> rows;
    for (quint32 i = 0; i < count; ++i) {
        Row row;
        quint32 names = 0;
        in >> row.label >> names;
        checkStream(in);
        // Counted one by one: a damaged count must not reserve memory for names that the
        // stream does not hold.
        for (quint32 n = 0; n < names; ++n) {
            QString name;
            in >> name;
            checkStream(in);
            row.names.append(name);
        }
        rows.push_back(std::move(row));
    }
    m_rows = std::move(rows);
}

} // namespace vekImage
