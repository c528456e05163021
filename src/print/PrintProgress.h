// What the print run and the back-ends ask of the printing progress dialog: texts, the progress
// bar, the preview of the page being output and a repaint. The dialog implements it; a headless
// run gives none.
#pragma once

#include "imaging/model/Image.h"

#include <QString>

class CPage;

class IPrintProgress {
public:
    virtual ~IPrintProgress() = default;
    virtual void SetProgressText(const QString& text) = 0;
    // What the run waits for (a folder or a server that does not answer), until the next text:
    // its name is what tells the user which server is away, so the dialog shows it whole.
    virtual void SetWaitingText(const QString& text) { SetProgressText(text); }
    virtual void SetFileName(const QString& path) = 0;
    virtual void SetProgressPos(int percent) = 0;
    // Draws the page into the preview with the drawing record {mode, scales, offsets}.
    virtual void ShowPage(CPage& page) = 0;
    // Paints the dialog at once.
    virtual void UpdateNow() = 0;
};
