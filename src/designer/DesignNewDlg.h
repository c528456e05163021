// The designer frame's two small dialogs about a whole design: "New Template Design" asks which
// kind of design New creates; "Design Properties" edits the four descriptive texts of the open
// design (description, key, price code, size code).
#pragma once

#include <QDialog>
#include <QPixmap>

class CDesignTemplate;
class QLineEdit;
class QPushButton;

class CDesignNewDlg : public QDialog {
    Q_OBJECT
public:
    explicit CDesignNewDlg(QWidget* parent = nullptr);

    // The design kind chosen by a kind button (8 subject strip, 9 folder header); -1 before.
    int chosenKind() const { return m_kind; }

    QPushButton* subjectButton() const { return m_subject; }
    QPushButton* folderButton() const { return m_folder; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    void choose(int kind);

    int m_kind = -1;
    QPushButton* m_subject = nullptr;
    QPushButton* m_folder = nullptr;
    QPushButton* m_cancel = nullptr;
};

// The pictures of the kind buttons, 34 × 34 (null when the resource is missing).
QPixmap DesignNewKindPicture(int kind);

class CDesignPropertiesDlg : public QDialog {
    Q_OBJECT
public:
    // The design is not owned; its texts are copied into the fields now.
    explicit CDesignPropertiesDlg(CDesignTemplate* design, QWidget* parent = nullptr);

    QLineEdit* descriptionEdit() const { return m_description; }
    QLineEdit* keyEdit() const { return m_key; }
    QLineEdit* priceCodeEdit() const { return m_priceCode; }
    QLineEdit* sizeCodeEdit() const { return m_sizeCode; }

    void accept() override;

private:
    CDesignTemplate* m_design;
    QLineEdit* m_description = nullptr;
    QLineEdit* m_key = nullptr;
    QLineEdit* m_priceCode = nullptr;
    QLineEdit* m_sizeCode = nullptr;
};
