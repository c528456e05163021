// The small dialogs with which the designer edits one engine object: the label of a labeled
// image ("Labeled Holder"), a barcode ("Barcode") and a fill ("Fill"). Each is given its object
// before it runs, shows the object's properties when it opens and writes them back only on OK;
// without an object it ends at once with Cancel.
#pragma once

#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/text/Text.h"
#include "platform/com/ComObject.h"

#include <QDialog>

#include <cstdint>

class CColourPicker;
class CMenuListCtl;
class QLabel;
class QLineEdit;
class wcSliderButton;

// The part the three share: the object, and the run that ends with Cancel without one.
class CDesignObjectDlg : public QDialog {
    Q_OBJECT
public:
    // Any interface of the object; the dialog asks it for the one it needs when it opens.
    void SetObject(com::UnknownPtr object) { m_object = std::move(object); }
    const com::UnknownPtr& GetObject() const { return m_object; }

    // Reads the object into the controls; false when the dialog must end with Cancel (no
    // object). A failing call on the object is raised to the caller.
    virtual bool OnInitDialog() = 0;
    int exec() override;

    // OK: OnOK writes the object; a failure of the engine is shown and the dialog stays open
    // with what was written before it.
    void accept() override;

protected:
    using QDialog::QDialog;
    virtual bool OnOK() = 0;

    com::UnknownPtr m_object;
};

class CDesignEditAttributeDlg : public CDesignObjectDlg {
    Q_OBJECT
public:
    explicit CDesignEditAttributeDlg(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    QLineEdit* labelEdit() const { return m_label; }
    QPushButton* okButton() const { return m_ok; }

protected:
    bool OnOK() override;

private:
    QLineEdit* m_label = nullptr;
    QPushButton* m_ok = nullptr;
};

class CDesignEditBarcodeDlg : public CDesignObjectDlg {
    Q_OBJECT
public:
    explicit CDesignEditBarcodeDlg(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    CMenuListCtl* kindList() const { return m_kind; }
    QLineEdit* textEdit() const { return m_text; }
    QLineEdit* charactersPerInchEdit() const { return m_cpi; }
    CColourPicker* colourPicker() const { return m_colour; }

protected:
    bool OnOK() override;

private:
    CMenuListCtl* m_kind = nullptr;
    QLineEdit* m_text = nullptr;
    QLineEdit* m_cpi = nullptr;
    CColourPicker* m_colour = nullptr;
};

class CDesignEditFillDlg : public CDesignObjectDlg {
    Q_OBJECT
public:
    explicit CDesignEditFillDlg(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    CMenuListCtl* kindList() const { return m_kind; }
    wcSliderButton* opacityEdit() const { return m_opacity; }
    wcSliderButton* angleEdit() const { return m_angle; }
    CColourPicker* firstColourPicker() const { return m_colour1; }
    CColourPicker* secondColourPicker() const { return m_colour2; }
    QLineEdit* firstFieldEdit() const { return m_field1; }
    QLineEdit* secondFieldEdit() const { return m_field2; }
    // The angle's and the second colour's controls, labels included: enabled for a fountain.
    QList<QWidget*> fountainControls() const { return m_fountainOnly; }

protected:
    bool OnOK() override;

private:
    void updateFountainControls();

    CMenuListCtl* m_kind = nullptr;
    wcSliderButton* m_opacity = nullptr;
    wcSliderButton* m_angle = nullptr;
    CColourPicker* m_colour1 = nullptr;
    CColourPicker* m_colour2 = nullptr;
    QLineEdit* m_field1 = nullptr;
    QLineEdit* m_field2 = nullptr;
    QList<QWidget*> m_fountainOnly;
    // What the object held when the dialog opened and how it was shown: a field left as shown
    // writes the stored value back unchanged.
    float m_openedOpacity = 1.0f;
    float m_openedAngle = 0.0f;
    int m_shownOpacity = 100;
    int m_shownAngle = 0;
};
