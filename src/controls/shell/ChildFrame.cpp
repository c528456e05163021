#include "controls/shell/ChildFrame.h"

CChildFrame::CChildFrame(QWidget* parent) : QMainWindow(parent)
{
    // A main window is a window of its own by birth: this one lives inside the main frame.
    setWindowFlags(Qt::Widget);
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
