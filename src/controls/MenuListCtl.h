// CMenuListCtl: a framed box showing the text of the current one of an ordered list of
// (id, text) items; a click opens a menu of all items with the current one checked.
#pragma once

#include <QString>
#include <QWidget>

#include <vector>

class QMenu;

class CMenuListCtl : public QWidget {
    Q_OBJECT
public:
    explicit CMenuListCtl(QWidget* parent = nullptr);

    void AddItem(int id, const QString& text, bool makeCurrent = false);
    void DeleteAllItems();
    // The current item's id; -1 when none.
    int GetCurSelId() const;
    // -1 clears the choice; an id no item has changes nothing.
    void SetCurSel(int id);
    QString GetItemText(int id) const;
    int GetCount() const { return int(m_items.size()); }

    // The inner box's fill colours.
    static constexpr QRgb kFrameColour = 0x404040;
    static constexpr QRgb kDisabledColour = 0xC2C2C2;

Q_SIGNALS:
    // Code 1: the user picked an item from the menu.
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Item {
        int id;
        QString text;
    };
    void OpenMenu();

    std::vector<Item> m_items;
    int m_current = -1; // index into m_items
};
