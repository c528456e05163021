/*
 * Builds and runs the two dialogs about a whole design. The kind dialog stores its answer and then
 * accepts, so the caller reads the kind only after the run has ended. The properties dialog copies
 * the design's texts into its edits when constructed and copies them back only in accept, so
 * Cancel leaves the design as it was. Neither dialog saves anything itself; a change only raises
 * the design's dirty flag.
 */
#include "designer/DesignNewDlg.h"

#include "designs/Design.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace {

constexpr int kNewDlgSubjectStrip = 8;
constexpr int kNewDlgFolderHeader = 9;
constexpr QSize kNewDlgPictureSize(34, 34);

} // namespace

// Every kind other than the folder header gets the subject strip picture. When the drawing can't
// be loaded the result is a null pixmap, and the button then shows just its text.
QPixmap DesignNewKindPicture(int kind)
{
    QSvgRenderer renderer(kind == kNewDlgFolderHeader ? QStringLiteral(":/designer/pictures/folder-header.svg")
                                                      : QStringLiteral(":/designer/pictures/subject-strip.svg"));
    if (!renderer.isValid())
        return {};
    // Transparent around the drawing, so the button's own face shows through in any style.
    QPixmap pixmap(kNewDlgPictureSize);
    // A new QPixmap holds undefined pixels, so it must be filled before the drawing is rendered
    // over it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

CDesignNewDlg::CDesignNewDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("New Template Design"));
    const auto kindButton = [this](int kind, const QString& text) {
        auto* button = new QPushButton(text, this);
        button->setIcon(QIcon(DesignNewKindPicture(kind)));
        button->setIconSize(kNewDlgPictureSize);
        // Push buttons in a QDialog are auto-default unless told otherwise. With this off here and
        // on Cancel, no button becomes the default, so Enter can't choose a kind by accident.
        button->setAutoDefault(false);
        // The kind is captured by value because the click comes long after this helper has
        // returned.
        connect(button, &QPushButton::clicked, this, [this, kind] { choose(kind); });
        return button;
    };
    m_subject = kindButton(kNewDlgSubjectStrip, tr("Subject"));
    m_folder = kindButton(kNewDlgFolderHeader, tr("Folder"));
    auto* subjectText = new QLabel(tr("Subject Strip - a template to define the strip that is optionally printed "
                                      "for each subject along with their package"),
                                   this);
    auto* folderText = new QLabel(tr("Folder Header - a template to define the header that is optionally printed "
                                     "at the change of a folder"),
                                  this);
    for (QLabel* label : {subjectText, folderText}) {
        label->setWordWrap(true);
        label->setMinimumWidth(260);
    }
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* grid = new QGridLayout;
    grid->addWidget(m_subject, 0, 0);
    grid->addWidget(subjectText, 0, 1);
    grid->addWidget(m_folder, 1, 0);
    grid->addWidget(folderText, 1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
}

// The kind is set before accept ends the run. Cancel goes straight to reject, so chosenKind then
// still gives -1.
void CDesignNewDlg::choose(int kind)
{
    m_kind = kind;
    accept();
}

// A null design is allowed: the edits start empty and accept just closes the dialog.
CDesignPropertiesDlg::CDesignPropertiesDlg(CDesignTemplate* design, QWidget* parent) : QDialog(parent), m_design(design)
{
    setWindowTitle(tr("Design Properties"));
    m_description = new QLineEdit(design ? design->description : QString(), this);
    m_key = new QLineEdit(design ? design->key : QString(), this);
    m_priceCode = new QLineEdit(design ? design->priceCode : QString(), this);
    m_sizeCode = new QLineEdit(design ? design->sizeCode : QString(), this);

    auto* grid = new QGridLayout;
    const auto addRow = [this, grid](int row, const QString& text, QLineEdit* edit) {
        auto* label = new QLabel(text, this);
        // The buddy is what makes the label's & shortcut move the focus to its edit.
        label->setBuddy(edit);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
    };
    addRow(0, tr("&Description:"), m_description);
    addRow(1, tr("&Key:"), m_key);
    grid->addWidget(new QLabel(tr("(optional)"), this), 1, 2);
    addRow(2, tr("&Price code"), m_priceCode);
    addRow(3, tr("&Size code"), m_sizeCode);
    grid->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(360);
}

void CDesignPropertiesDlg::accept()
{
    if (m_design) {
        // The two arrays run in parallel, so a text and its field must keep the same position in
        // both.
        const QString texts[] = {m_description->text(), m_key->text(), m_priceCode->text(), m_sizeCode->text()};
        QString* fields[] = {&m_design->description, &m_design->key, &m_design->priceCode, &m_design->sizeCode};
        bool changed = false;
        for (int i = 0; i < 4; ++i) {
            // The comparison has to come before the assignment. Once one text differs the
            // remaining comparisons are skipped, but the assignments are not: with only the key
            // edited, i = 1 sets the flag and i = 2 and 3 are still copied.
            changed = changed || *fields[i] != texts[i];
            *fields[i] = texts[i];
        }
        // The texts reach the file only with the design's next save: without the flag a closing
        // designer would not ask, and the edit would be lost.
        if (changed)
            m_design->SetDirty(true);
    }
    QDialog::accept();
}
