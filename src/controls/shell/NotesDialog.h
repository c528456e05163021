// The notes dialog: the job's free text, editable or read-only.
#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

class CNotesDlg : public QDialog {
    Q_OBJECT
public:
    CNotesDlg(const QString& text, bool editable, QWidget* parent = nullptr);

    QString text() const;
    QPlainTextEdit* editor() const { return m_edit; }
    QPushButton* okButton() const { return m_ok; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPlainTextEdit* m_edit;
    QPushButton* m_ok;
};
