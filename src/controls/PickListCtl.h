// CPickListCtl: a self-drawn single-selection list of texts with a value each, separator lines
// and greyed items, with a scroll bar of its own and an optional size grip. A child window in a
// dialog, or a Qt::Popup under a grid cell (the grid's list editors).
#pragma once

#include "platform/com/Variant.h"

#include <QRect>
#include <QString>
#include <QWidget>

#include <vector>

class QScrollBar;

// The list's arithmetic of rows: which rows are visible, the row under a point, the top index
// and the scroll bar. No window: the control feeds it the sizes.
struct PickListGeometry {
    int count = 0;
    int itemHeight = 1;
    int clientHeight = 0;
    int top = 0;

    int VisibleCount() const { return itemHeight > 0 ? clientHeight / itemHeight : 0; }
    // The item index at client y; -1 when no item is there.
    int RowAt(int y) const;
    int ClampTop(int top) const;
    // The top index that brings the item into view.
    int TopToShow(int index) const;
    // The scroll bar is shown only when not every item fits.
    bool ScrollBarShown() const { return VisibleCount() <= count - 1; }
    // Qt's scroll range: the top index runs 0 .. count - visible count.
    int ScrollMaximum() const { return count > VisibleCount() ? count - VisibleCount() : 0; }
};

class CPickListCtl : public QWidget {
    Q_OBJECT
public:
    enum StyleFlag {
        HoverSelection = 0x0001, // the item under the mouse becomes current; a click does not activate
        SizeGrip = 0x0002,       // a size grip at the bottom-right corner
        Border = 0x0004,         // a one-pixel frame around the items and the scroll bar
    };
    Q_DECLARE_FLAGS(Styles, StyleFlag)

    // flags: Qt::Popup for a drop-down list, else a child.
    explicit CPickListCtl(QWidget* parent = nullptr, Styles styles = {}, Qt::WindowFlags flags = {});
    ~CPickListCtl() override;

    // A null text adds a separator. Returns the new item's index.
    int AddString(const QString& text, bool grey = false, bool makeCurrent = false);
    int AddSeparator() { return AddString(QString()); }
    void ResetContent();
    QString GetText(int index) const;
    void SetItemValue(int index, const com::Variant& value);
    const com::Variant& GetItemValue(int index) const;
    bool IsSeparator(int index) const;
    bool IsGrey(int index) const;

    // Ignored for an index outside the items or the current one; otherwise notifies.
    void SetCurSel(int index);
    int GetCurSel() const { return m_current; }
    QString GetCurSelText() const { return GetText(m_current); }
    int GetCount() const { return int(m_items.size()); }

    int GetTopIndex() const { return m_top; }
    void SetTopIndex(int top);
    void EnsureVisible(int index);
    // With redraw off, adding items neither paints nor brings the scroll bar up to date.
    void SetRedraw(bool redraw);
    Styles GetStyles() const { return m_styles; }

    int ItemHeight() const;
    int VisibleCount() const { return Geometry().VisibleCount(); }
    QRect ItemRect(int index) const;
    QRect GripRect() const;
    QScrollBar* ScrollBar() const { return m_scrollBar; }
    bool GripDragging() const { return m_drag.active; }

    // Called when a click leaves an item current (before currentClicked), and on a double click
    // on the current item (before currentDoubleClicked). The grid's list editor ends its edit here.
    virtual void ItemClicked(int index) { (void)index; }
    virtual void ItemDoubleClicked(int index) { (void)index; }

    // The notification codes the signals stand for.
    static constexpr int kSelChange = 1, kClick = -2, kDblClk = -3, kSetFocus = -7, kKillFocus = -8;

Q_SIGNALS:
    void selectionChanged();         // 1
    void currentClicked();           // -2
    void currentDoubleClicked();     // -3
    void focusGained();              // -7
    void focusLost();                // -8

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Item {
        bool separator = false;
        bool grey = false;
        QString text;
        com::Variant value;
    };
    struct GripDrag {
        bool active = false;
        QPoint press;   // global
        QRect geometry; // the window's rectangle at the press
    };

    PickListGeometry Geometry() const;
    void UpdateScrollBar();
    void PlaceScrollBar();
    void MoveCurrent(int direction);
    void OnScrollAction(int action);
    void EndDrag();

    std::vector<Item> m_items;
    Styles m_styles;
    int m_current = -1;
    int m_top = 0;
    bool m_redraw = true;
    mutable int m_itemHeight = -1;
    int m_scrollWidth = 0; // the scroll bar's width, and the grip's width and height
    QScrollBar* m_scrollBar = nullptr;
    bool m_syncingScrollBar = false;
    GripDrag m_drag;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(CPickListCtl::Styles)
