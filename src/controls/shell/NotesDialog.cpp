/*
 * Shows a text in a plain edit field, editable or not; the caller's string is never written to, so
 * an edit is lost unless text() is read before the dialog goes away.
 */
#include "controls/shell/NotesDialog.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

CNotesDlg::CNotesDlg(const QString& text, bool editable, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Notes"));
    setObjectName(QStringLiteral("notesDialog742"));
    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName(QStringLiteral("edit3649"));
    m_edit->setPlainText(text);
    m_edit->setReadOnly(!editable);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    // Hidden rather than left out, so that okButton() is valid for a read-only dialog too, which
    // shows Cancel alone.
    m_ok->setVisible(editable);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_edit);
    layout->addWidget(buttons);
    resize(480, 320);
}

QString CNotesDlg::text() const
{
    return m_edit->toPlainText();
}

void CNotesDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_edit->setFocus();
    m_edit->moveCursor(QTextCursor::End);
}
