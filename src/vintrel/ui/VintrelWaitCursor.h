// The wait cursor for the length of a scope in the main mode's windows, restored however the
// scope ends.
#pragma once

#include <QApplication>

class CVintrelWaitCursor {
public:
    CVintrelWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CVintrelWaitCursor() { QApplication::restoreOverrideCursor(); }
    CVintrelWaitCursor(const CVintrelWaitCursor&) = delete;
    CVintrelWaitCursor& operator=(const CVintrelWaitCursor&) = delete;
};
