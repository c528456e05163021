// The names table: rows of a label followed by names (a group photo's rows of people), drawn as
// lines of text filling the frame; a PDF takes them as text, as it takes a text object's.
#pragma once

#include "imaging/model/Image.h"
#include "imaging/model/PdfOperators.h"

#include <QColor>
#include <QStringList>

namespace vekImage {

class INamesTable : public virtual IImage {
public:
    virtual void clear() = 0;
    // Appends a row; returns its index.
    virtual int addRow(const QString& label) = 0;
    // Appends a name to a row; a row that does not exist is E_INVALIDARG.
    virtual void addName(int row, const QString& name) = 0;
    virtual int rowCount() const = 0;
    virtual QString rowLabel(int row) const = 0;
    virtual QStringList rowNames(int row) const = 0;
};

class NamesTable final : public ImageBase, public INamesTable, public PdfOperatorSource {
public:
    NamesTable() = default;
    NamesTable(const NamesTable& other) = default;

    QUuid classId() const override;
    ImagePtr clone() const override { return std::make_shared<NamesTable>(*this); }
    void draw(const DrawContext& context, const TVekFrame& frame) override;

    void clear() override;
    int addRow(const QString& label) override;
    void addName(int row, const QString& name) override;
    int rowCount() const override { return int(m_rows.size()); }
    QString rowLabel(int row) const override;
    QStringList rowNames(int row) const override;

    // The text of a row as drawn: "label: name, name".
    QString rowText(int row) const;

protected:
    void saveContent(QDataStream& out) const override;
    void loadContent(QDataStream& in, std::uint32_t version) override;

private:
    struct Row {
        QString label;
        QStringList names;
    };
    const Row& rowAt(int row) const;
    std::vector<Row> m_rows;
};

} // namespace vekImage
