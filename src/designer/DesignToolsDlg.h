// The designer frame's "Tools" bar: position, size and rotation of the one selected object, or
// the size of the design when the design itself is selected, and the nudge distances. The frame
// tells it what the canvas shows; it writes an edited frame straight into the composite, inside
// the begin and end callbacks (one undo step for one Apply).
#pragma once

#include "imaging/model/Composite.h"

#include <QWidget>

#include <functional>
#include <optional>

class CMenuListCtl;
class QLineEdit;
class QPushButton;
class wcSliderButton;

class CDesignToolsDlg : public QWidget {
    Q_OBJECT
public:
    enum Mode : int { ModeNone = 0, ModeObject = 1, ModeDesign = 2 };
    enum Units : int { UnitsNone = -1, UnitsAbstract = 1, UnitsInch = 3, UnitsMillimetre = 4 };
    enum ControlId : int {
        IDC_UNITS = 2801, IDC_LEFT = 2802, IDC_TOP = 2803, IDC_WIDTH = 2804, IDC_HEIGHT = 2805,
        IDC_APPLY = 2806, IDC_ANGLE = 2807, IDC_NUDGE_X = 2810, IDC_NUDGE_Y = 2811,
    };

    // What the design lets the bar do in design mode.
    struct DesignTraits {
        int unitKind = 0;             // 1: abstract units; 0: inch and mm; other: none
        bool sizeChangeable = false;
        bool keepsRecentSizes = false;
    };

    explicit CDesignToolsDlg(QWidget* parent = nullptr);
    ~CDesignToolsDlg() override;

    // Nothing (no selection, or several objects).
    void ShowNothing();
    // One object, an item of `composite`.
    void ShowObject(const std::shared_ptr<vekImage::IComposite>& composite, const vekImage::ImagePtr& object);
    // The design itself.
    void ShowDesign(const std::shared_ptr<vekImage::IComposite>& composite, const DesignTraits& traits);

    // Apply button, Enter, a change of the angle. False when a field refused the apply (after
    // a message); true also when there was nothing to apply.
    bool Apply();
    // Shows the object's frame again when it changed on the canvas (a drag, a nudge) and the
    // user has not started editing the fields.
    void FollowObject();

    // Called around a frame written into the composite.
    std::function<void()> onMultipleBegin;
    std::function<void()> onMultipleEnd;
    // Called with a design size set in design mode, when the design keeps recent sizes.
    std::function<void(const vekImage::TVekSize&)> onRememberSize;
    // Shows a refusal (null: a message box through the user-prompt layer).
    std::function<void(const QString&)> onError;

    int mode() const { return m_mode; }
    int units() const { return m_units; }
    bool isDirty() const { return m_dirty; }

    CMenuListCtl* unitsList() const { return m_unitsList; }
    QLineEdit* leftEdit() const { return m_left; }
    QLineEdit* topEdit() const { return m_top; }
    QLineEdit* widthEdit() const { return m_width; }
    QLineEdit* heightEdit() const { return m_height; }
    wcSliderButton* angleEdit() const { return m_angle; }
    QPushButton* applyButton() const { return m_apply; }
    QLineEdit* nudgeXEdit() const { return m_nudgeX; }
    QLineEdit* nudgeYEdit() const { return m_nudgeY; }

    // The texts of the fields: lengths with 2 decimals in abstract units and inches, 1 in mm
    // (never "-0"); rotations in whole degrees -180 .. 179, halves rounded away from zero.
    static QString FormatLength(double value, int units);
    static int TurnsToShownDegrees(double turns);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fillObject(int keepUnits);
    vekImage::TVekFrame currentObjectFrame() const;
    void fillDesign();
    void fillNudge(int units);
    void updateEnabled();
    void OnUnitsChange();
    void OnFieldEdited(QLineEdit* field);
    void OnAngleChange();
    void OnNudgeEdited();
    bool applyObject();
    bool applyDesign();
    void refuse(const QString& text);

    CMenuListCtl* m_unitsList = nullptr;
    QLineEdit* m_left = nullptr;
    QLineEdit* m_top = nullptr;
    QLineEdit* m_width = nullptr;
    QLineEdit* m_height = nullptr;
    wcSliderButton* m_angle = nullptr;
    QPushButton* m_apply = nullptr;
    QLineEdit* m_nudgeX = nullptr;
    QLineEdit* m_nudgeY = nullptr;

    std::shared_ptr<vekImage::IComposite> m_composite;
    vekImage::ImagePtr m_object;
    DesignTraits m_traits;
    int m_mode = ModeNone;
    int m_units = UnitsNone;
    int m_nudgeUnits = UnitsNone;
    bool m_dirty = false;
    bool m_filling = false;
    // The frame (or size) as shown, in the shown units, and which fields the user edited since:
    // fields left alone apply their exact value, not the rounded text.
    vekImage::TVekFrame m_shown;
    bool m_edited[5] = {};
};
