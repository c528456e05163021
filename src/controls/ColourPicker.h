// The colour picker: a button showing a colour swatch with a drop-down arrow, whose click opens a
// pop-up of 40 named colours with an optional "Automatic" box above and an optional
// "More Colors..." box below that opens the colour dialog.
#pragma once

#include "controls/ColourPopupLayout.h"

#include <QPointer>
#include <QPushButton>

#include <functional>
#include <optional>

class CColourPickerPopup;

// The colour dialog of the "More Colors..." box: the chosen colour, or nothing when cancelled.
// Replaceable, so that tests script it.
using ColourDialogHook = std::function<std::optional<ColourRef>(ColourRef initial, QWidget* parent)>;
// Installs a hook; returns the previous one. An empty hook reinstalls QColorDialog.
ColourDialogHook setColourDialogHook(ColourDialogHook hook);

class CColourPicker : public QPushButton {
    Q_OBJECT
public:
    // Which of the two colours the picker's colour is.
    enum class Mode { TextColour = 1, BackgroundColour = 2 };

    explicit CColourPicker(QWidget* parent = nullptr);
    ~CColourPicker() override;

    ColourRef GetColour() const;
    void SetColour(ColourRef colour);
    ColourRef GetBkColour() const { return m_background; }
    void SetBkColour(ColourRef colour);
    ColourRef GetTextColour() const { return m_text; }
    void SetTextColour(ColourRef colour);
    Mode GetSelectionMode() const { return m_mode; }
    void SetSelectionMode(Mode mode) { m_mode = mode; }
    // With track selection a colour under the mouse in the pop-up is applied at once.
    bool GetTrackSelection() const { return m_track; }
    void SetTrackSelection(bool track) { m_track = track; }
    // Empty texts take the boxes away.
    QString GetDefaultText() const { return m_defaultText; }
    void SetDefaultText(const QString& text) { m_defaultText = text; }
    QString GetCustomText() const { return m_customText; }
    void SetCustomText(const QString& text) { m_customText = text; }

    bool isPopupOpen() const { return m_popupOpen; }
    // The open pop-up, if any.
    CColourPickerPopup* popup() const { return m_popup; }
    QRect arrowRect() const { return m_arrow; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The parent's notifications, each with a colour: 1 the selection changed (the new colour),
    // 2 the drop-down opened (the current one), 3 the pop-up closed (the one now set), 4 the
    // selection ended with a choice (the chosen one), 5 it was cancelled (the restored one).
    void selectionChanged(ColourRef colour);
    void dropDownOpened(ColourRef colour);
    void popupClosed(ColourRef colour);
    void selectionEnded(ColourRef colour);
    void selectionCancelled(ColourRef colour);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class CColourPickerPopup;

    void OnClicked();
    // The pop-up's messages.
    void OnSelChange(ColourRef colour);
    void OnSelEndOK(ColourRef colour);
    void OnSelEndCancel(ColourRef colour);
    int arrowSize() const;
    int edgeX() const;
    int edgeY() const;

    bool m_popupOpen = false;
    bool m_track = false;
    ColourRef m_background;
    ColourRef m_text;
    Mode m_mode = Mode::BackgroundColour;
    QRect m_arrow;
    QString m_defaultText;
    QString m_customText;
    QPointer<CColourPickerPopup> m_popup;
};

// The pop-up window: lives from the picker's click to the end of the selection, then deletes
// itself.
class CColourPickerPopup : public QWidget {
    Q_OBJECT
public:
    // At `position` (screen coordinates; moved to stay on the picker's screen), for the picker.
    CColourPickerPopup(QPoint position, ColourRef initial, CColourPicker* picker, const QString& defaultText,
                       const QString& customText);
    ~CColourPickerPopup() override;

    const ColourPopupLayout& layout() const { return m_layout; }
    int hotIndex() const { return m_hot; }
    int initialIndex() const { return m_initial; }
    ColourRef initialColour() const { return m_initialColour; }
    ColourRef chosenColour() const { return m_chosen; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    enum class End { Choice, Cancel };

    static ColourPopupLayout measure(const QFont& font, const QString& defaultText, const QString& customText);
    void ChangeSelection(int index);
    void EndSelection(End end);
    void paintCell(QPainter& painter, int index);
    void paintBorders(QPainter& painter, QRect rect, int index);
    void onApplicationState(Qt::ApplicationState state);

    ColourPopupLayout m_layout;
    int m_hot = ColourPopupLayout::kNone;
    int m_initial = ColourPopupLayout::kNone;
    QString m_defaultText;
    QString m_customText;
    ColourRef m_initialColour;
    // Starts as the initial colour: a release before any cell was hot chooses nothing new.
    ColourRef m_chosen;
    QPointer<CColourPicker> m_picker;
    bool m_ended = false;
};
