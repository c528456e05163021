// The bitmap mask dialog: a raster picture's transparency, picked as a colour by a click on its
// preview or taken from a mask image. Every change is tried on a working copy; the caller's
// picture changes only on OK.
#pragma once

#include "controls/OwnerCtl.h"
#include "controls/pictures/PicturePreview.h"
#include "imaging/pixels/Bitmap.h"

#include <QDialog>

#include <cstdint>
#include <memory>

class QPushButton;
namespace colour {
class IcmPreviewColour;
}

class CBitmapMaskDlg : public QDialog, public COwnerCtlOwner {
    Q_OBJECT
public:
    enum ControlId { IDC_PREVIEW = 3135, IDC_RESET = 3136, IDC_FROM_FILE = 3249 };
    // What OK does to the picture.
    enum PendingAction { ActionNone = 0, ActionColour = 1, ActionMaskImage = 2, ActionRemove = 3 };

    explicit CBitmapMaskDlg(vekImage::BitmapPtr picture, QWidget* parent = nullptr);
    ~CBitmapMaskDlg() override;

    // Without a picture, or when its working copy cannot be made, the dialog ends at once with
    // Rejected.
    int exec() override;
    // Applies the pending action to the picture, then closes with Accepted; an engine failure is
    // shown and the dialog stays open.
    void accept() override;

    COwnerCtl* preview() const { return m_preview; }
    QPushButton* button(int id) const;
    PendingAction pendingAction() const { return m_action; }
    const vekImage::BitmapPtr& working() const { return m_working; }
    std::int32_t pickedColour() const { return m_colourRef; }
    // Where the working copy shows in the preview control.
    QRect previewRect() const;

    void Draw(COwnerCtl* control, QPainter& painter, const QRect& client, QRect draw) override;
    void OnLButtonDown(COwnerCtl* control, OwnerKeyFlags flags, QPoint point) override;
    void OnMouseMove(COwnerCtl*, OwnerKeyFlags, QPoint) override {}

    void OnReset();
    void OnFromFile();

private:
    void workingChanged();

    vekImage::BitmapPtr m_picture;
    vekImage::BitmapPtr m_working;
    vekImage::BitmapPtr m_maskImage;
    PendingAction m_action = ActionNone;
    std::int32_t m_colourRef = -1;
    COwnerCtl* m_preview = nullptr;
    PreviewCopy m_copy;
    PreviewFrame m_frame;
    std::unique_ptr<colour::IcmPreviewColour> m_colour;
};
