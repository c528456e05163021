// The base of the two mode frames: a frame of its own (menu-less, with its own tool bars) inside
// the main window, hidden until its mode is activated.
#pragma once

#include "controls/shell/CommandTarget.h"

#include <QMainWindow>

class CChildFrame : public QMainWindow, public CCmdTarget {
    Q_OBJECT
public:
    explicit CChildFrame(QWidget* parent = nullptr);

    // Shows the frame and tells it that it has the mode; nothing when it is active already.
    void ActivateMode();
    // Hides the frame and tells it that it lost the mode; nothing when it is not active.
    void DeactivateMode();
    bool IsModeActive() const { return m_active; }

    // The menu and accelerator resource of the mode (0: none).
    virtual int GetModeMenuId() const { return 0; }
    bool OnCmdMsg(int, CCmdUI*) override { return false; }

protected:
    virtual void OnDeactivateMode() {}
    virtual void OnActivateMode() {}

private:
    bool m_active = false;
};
