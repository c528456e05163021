// The "Output Order" dialog: the order of a subject's package kinds and whether subject strips
// and folder headers come before or after what they head. OK passes them to the controller's
// class-wide setters, which tell every controller.
#pragma once

#include "vintrel/OutputOrder.h"

#include <QDialog>

#include <array>

class QRadioButton;
class CMenuListCtl;

class CVintrelPrintOrderDlg : public QDialog {
    Q_OBJECT
public:
    enum ControlId {
        IDC_STRIP_BEFORE = 3411,
        IDC_STRIP_AFTER = 3412,
        IDC_HEADER_BEFORE = 3413,
        IDC_HEADER_AFTER = 3414,
        IDC_ORDER_1 = 3421,
        IDC_ORDER_2 = 3422,
        IDC_ORDER_3 = 3423,
    };

    explicit CVintrelPrintOrderDlg(QWidget* parent = nullptr);

    CMenuListCtl* OrderList(int position) const { return m_lists[std::size_t(position)]; }
    QRadioButton* Radio(int id) const;
    const OutputOrderChoice& Choice() const { return m_choice; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void listChanged(int position);
    void fitLists();
    void transfer();

    OutputOrderChoice m_choice;
    std::array<CMenuListCtl*, 3> m_lists{};
    QRadioButton* m_stripBefore;
    QRadioButton* m_stripAfter;
    QRadioButton* m_headerBefore;
    QRadioButton* m_headerAfter;
};
