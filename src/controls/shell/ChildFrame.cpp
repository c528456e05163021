#include "controls/shell/ChildFrame.h"

CChildFrame::CChildFrame(QWidget* parent) : QMainWindow(parent, Qt::Widget)
{
    hide();
}

void CChildFrame::ActivateMode()
{
    if (m_active)
        return;
    m_active = true;
    show();
    OnActivateMode();
}

void CChildFrame::DeactivateMode()
{
    if (!m_active)
        return;
    m_active = false;
    hide();
    OnDeactivateMode();
}
