// The "Effects" dialog: a tree property sheet with one page per effect kind the user edits (drop
// shadow, outer glow, inner glow, outline). Each page edits its record of a CDesignEffects in
// place and, after every change, calls the dialog's change callback, through which the designer
// view shows the effect on the canvas at once. Bevel and emboss has no page: its record keeps
// what was loaded.
#pragma once

#include "controls/SliderButton.h"
#include "controls/TreePropSheet.h"
#include "designer/DesignEffects.h"

#include <QList>

#include <vector>

class CColourPicker;
class CMenuListCtl;
class QCheckBox;
class QGridLayout;

// The string table's texts of the dialog.
void AddDesignEffectsStrings();

class CDesignEffectPpg : public TreePropSheet::CPropertyPage {
    Q_OBJECT
public:
    class wcSliderButton_Percent : public wcSliderButton {
    public:
        explicit wcSliderButton_Percent(QWidget* parent = nullptr) : wcSliderButton(parent, kPercent) {}
    };
    class wcSliderButton_Degrees : public wcSliderButton {
    public:
        explicit wcSliderButton_Degrees(QWidget* parent = nullptr) : wcSliderButton(parent, kDegrees) {}
    };
    class wcSliderButton_Dimension : public wcSliderButton {
    public:
        explicit wcSliderButton_Dimension(QWidget* parent = nullptr) : wcSliderButton(parent) {}
    };

    // The units list's items.
    static constexpr int kUnitRelative = 2;
    static constexpr int kUnitInch = 3;
    static constexpr int kUnitMillimetre = 4;

    // The unit the lengths are shown in (2 relative, 3 inch/100, 4 mm/10).
    int ShownUnit() const { return m_unit; }

Q_SIGNALS:
    // A change was stored into the record.
    void stored();

protected:
    CDesignEffectPpg(const QString& caption, CDesignEffects::Effect* record, const CDesignEffects* effects,
                     QWidget* parent);

    // The page's controls, in the order of the page; each kind adds its own between Begin and
    // Finish. The first child is the "&On" box; every later one is greyed with it.
    void BeginControls(float* opacity, float* angle, vekImage::ColorRef* colour);
    // A length field whose range is the design's extent times `share`.
    void AddLength(const QString& label, const QString& name, float* stored, double share);
    void FinishControls();

private:
    struct NumberField {
        wcSliderButton* edit = nullptr;
        int lastValid = 0;
    };
    struct LengthField {
        NumberField field;
        float* stored = nullptr;
        double share = 0.0;
    };

    void AddRow(const QString& label, QWidget* control);
    void SetRanges();
    void ShowValues();
    // The field's number, or its last valid one while its text is not a number in range.
    int FieldValue(NumberField& field) const;
    void OnOnClicked();
    void OnUnitsChanged();
    void Store();
    void EnableControls();

    CDesignEffects::Effect* m_record;
    const CDesignEffects* m_effects;
    int m_unit = kUnitRelative;
    bool m_filling = false;

    QGridLayout* m_grid = nullptr;
    QCheckBox* m_on = nullptr;
    NumberField m_opacity;
    NumberField m_angle;
    CColourPicker* m_colour = nullptr;
    CMenuListCtl* m_units = nullptr;
    std::vector<LengthField> m_lengths;
    float* m_storedOpacity = nullptr;
    float* m_storedAngle = nullptr;
    vekImage::ColorRef* m_storedColour = nullptr;
    QList<QWidget*> m_children;
};

class CDesignEffectDropShadowPpg : public CDesignEffectPpg {
    Q_OBJECT
public:
    CDesignEffectDropShadowPpg(CDesignEffects::DropShadow* record, const CDesignEffects* effects,
                               QWidget* parent = nullptr);
};

class CDesignEffectOuterGlowPpg : public CDesignEffectPpg {
    Q_OBJECT
public:
    CDesignEffectOuterGlowPpg(CDesignEffects::OuterGlow* record, const CDesignEffects* effects,
                              QWidget* parent = nullptr);
};

class CDesignEffectInnerGlowPpg : public CDesignEffectPpg {
    Q_OBJECT
public:
    CDesignEffectInnerGlowPpg(CDesignEffects::InnerGlow* record, const CDesignEffects* effects,
                              QWidget* parent = nullptr);
};

class CDesignEffectOutlinePpg : public CDesignEffectPpg {
    Q_OBJECT
public:
    CDesignEffectOutlinePpg(CDesignEffects::Outline* record, const CDesignEffects* effects, QWidget* parent = nullptr);
};

class CDesignEffectsDlg : public TreePropSheet::CTreePropSheet {
    Q_OBJECT
public:
    // The effects are edited in place and not owned; the callback may be null.
    CDesignEffectsDlg(CDesignEffects* effects, CDesignEffects::ChangeCallback callback, void* context,
                      QWidget* parent = nullptr);
    ~CDesignEffectsDlg() override;

private:
    void OnPageStored();

    CDesignEffects* m_effects;
    CDesignEffects::ChangeCallback m_callback;
    void* m_context;
};
