// The "Text" dialog: edits the characters and formats of a text or curved-text object in the
// text-image control, under a toolbar of font, size, kerning, colour, effects, alignment, fit and
// wrap that follows the control's selection.
#pragma once

#include "controls/ColourPopupLayout.h"
#include "imaging/text/Text.h"

#include <QAbstractSpinBox>
#include <QDialog>
#include <QToolButton>

#include <functional>
#include <memory>
#include <optional>

class CColourPicker;
class CVekTextImageCtl;
class QAction;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QStatusBar;
class QToolBar;

// A toolbar button of three states: off, on, or mixed (the selection is partly on), which it
// draws as a shaded half-pressed button.
class CTriStateToolButton : public QToolButton {
    Q_OBJECT
public:
    enum class State { Off, On, Mixed };

    explicit CTriStateToolButton(QWidget* parent = nullptr);
    State state() const { return m_state; }
    void setState(State state);

Q_SIGNALS:
    // A click by the user: the new state (a mixed button becomes on).
    void stateClicked(CTriStateToolButton::State state);

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;

private:
    State m_state = State::Off;
};

// A field with the arrows of an up-down control attached: the arrows report steps, the field
// keeps whatever text it is given (a size with its unit, a percentage).
class CTextDlgSpinField : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit CTextDlgSpinField(QWidget* parent = nullptr);
    void stepBy(int steps) override;
    // Shows a text without reporting it as typed.
    void setTextQuietly(const QString& text);

Q_SIGNALS:
    void stepped(int steps);
    void textTyped(const QString& text);

protected:
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
    QValidator::State validate(QString&, int&) const override { return QValidator::Acceptable; }
    void fixup(QString&) const override {}

private:
    bool m_quiet = false;
};

class CDesignEditTextDlg : public QDialog {
    Q_OBJECT
public:
    // Feature flags given by the caller.
    enum Feature : std::uint32_t {
        NoFit = 0x1,             // no fit button; sizes always in the frame's unit
        SingleLine = 0x2,        // no wrap button; Enter inserts nothing
        NoVerticalAlign = 0x4,   // no vertical alignment buttons
    };

    explicit CDesignEditTextDlg(QWidget* parent = nullptr);
    ~CDesignEditTextDlg() override;

    void SetTextObject(std::shared_ptr<vekImage::TextObject> object, std::uint32_t flags);
    void SetCurvedTextObject(std::shared_ptr<vekImage::CurvedText> object, std::uint32_t flags);
    // The frame of the item the text is placed in: a text with a relative frame of its own is
    // shown in this one's proportions and its sizes read in this one's unit.
    void SetPlacedFrame(const vekImage::TVekSize& frame);

    // The parts of the dialog, for its tests and the designer's.
    CVekTextImageCtl* textControl() const { return m_control; }
    QComboBox* fontList() const { return m_fontList; }
    CTextDlgSpinField* sizeField() const { return m_size; }
    CTextDlgSpinField* kerningField() const { return m_kerning; }
    CColourPicker* colourButton() const { return m_colour; }
    CTriStateToolButton* effectButton(vekImage::CharEffect effect) const;
    CTriStateToolButton* alignmentButton(vekImage::ParagraphAlignment alignment) const;
    QAction* fitAction() const { return m_fit; }
    QAction* wrapAction() const { return m_wrap; }
    QAction* verticalAction(vekImage::VerticalAlignment alignment) const;
    QToolBar* toolBar() const { return m_toolBar; }
    QStatusBar* statusBar() const { return m_statusBar; }

    // The size as the size field shows it, and an entry read back to a character size (none
    // when it is not a size).
    QString FormatSize(double size) const;
    std::optional<double> ParseSize(const QString& text) const;

    // The fonts offered: scalable families with Latin characters, no symbol faces, sorted,
    // each once.
    static QStringList FontFamilies();

    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void buildToolBar();
    void initialise();
    void refreshControl();
    void OnSelectionChange(int start, int end);
    void UpdateToolbar();
    void ResetEmptySize();
    void OnSizeTyped(const QString& text);
    void OnSizeSpin(int steps);
    void OnEffect(vekImage::CharEffect effect, CTriStateToolButton::State state);
    void OnFont(int index);
    void OnColour(ColourRef colour);
    void OnAlignment(vekImage::ParagraphAlignment alignment);
    void OnVerticalAlignment(vekImage::VerticalAlignment alignment);
    void OnFit(bool checked);
    void OnWrap(bool checked);
    void OnKerningSpin(int steps);
    void OnKeyPress(int& character);
    // Changes the object, then shows the change in the control and the toolbar and gives the
    // focus back to the text.
    void changeObject(const std::function<void(vekImage::TextObject&)>& change);
    void setCharFormat(const vekImage::CharFormat& format);
    bool sizeInFrameUnits() const;
    vekImage::TVekSize sizeFrame() const;
    double kerningValue() const;
    void returnFocus();

    CVekTextImageCtl* m_control = nullptr;
    QToolBar* m_toolBar = nullptr;
    QComboBox* m_fontList = nullptr;
    CTextDlgSpinField* m_size = nullptr;
    CTextDlgSpinField* m_kerning = nullptr;
    QLabel* m_kerningLabel = nullptr;
    CColourPicker* m_colour = nullptr;
    CTriStateToolButton* m_bold = nullptr;
    CTriStateToolButton* m_italic = nullptr;
    CTriStateToolButton* m_underline = nullptr;
    CTriStateToolButton* m_align[3] = {};
    QAction* m_fit = nullptr;
    QAction* m_wrap = nullptr;
    QAction* m_vertical[3] = {};
    QAction* m_verticalSeparator = nullptr;
    QAction* m_kerningActions[2] = {};
    QStatusBar* m_statusBar = nullptr;
    QDialogButtonBox* m_buttons = nullptr;

    std::shared_ptr<vekImage::TextObject> m_object;
    std::shared_ptr<vekImage::CurvedText> m_curved;
    std::uint32_t m_flags = 0;
    vekImage::TVekSize m_placedFrame;
    bool m_isCurved = false;
    double m_savedScale = 1.0;
    // What Cancel puts back on a plain text, which the control edits in place.
    vekImage::RichText m_savedText;
    vekImage::TextBoxOptions m_savedOptions;
    bool m_savedMultiLine = false;
    QString m_shownKerning;
    bool m_initialised = false;
    bool m_updating = false;
};
