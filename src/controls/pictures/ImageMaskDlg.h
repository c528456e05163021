// The image mask dialog: a mask image taken from a file, turned or mirrored before it is used.
// It works on its own copy; the caller fetches the result after OK with GetMaskImageRef.
#pragma once

#include "controls/OwnerCtl.h"
#include "controls/pictures/PicturePreview.h"
#include "imaging/pixels/Bitmap.h"

#include <QDialog>

#include <memory>

class QPushButton;
namespace colour {
class IcmPreviewColour;
}

class CImageMaskDlg : public QDialog, public COwnerCtlOwner {
    Q_OBJECT
public:
    enum ControlId { IDC_PREVIEW = 3242, IDC_LOAD = 3243, IDC_ROTATE_CW = 3244, IDC_ROTATE_CCW = 3245,
                     IDC_FLIP_X = 3246, IDC_FLIP_Y = 3247, IDC_NONE = 3248 };

    // `mask` may be null; the dialog never changes it.
    explicit CImageMaskDlg(const vekImage::BitmapPtr& mask, QWidget* parent = nullptr);
    ~CImageMaskDlg() override;

    // A caller's mask that cannot be copied ends the dialog at once with Rejected, after a
    // message: the dialog would otherwise show no mask and OK would return none.
    int exec() override;

    // The dialog's mask for the caller (its own reference), or null.
    vekImage::BitmapPtr GetMaskImageRef() const { return m_mask; }

    COwnerCtl* preview() const { return m_preview; }
    QPushButton* button(int id) const;

    void Draw(COwnerCtl* control, QPainter& painter, const QRect& client, QRect draw) override;

    // The commands; engine failures raise (the buttons show them and the dialog stays open).
    void OnLoad();
    void OnNone();
    void OnRotate(float turns);
    void OnFlip(vekImage::MirrorAxis axis);

private:
    void maskChanged();
    void updateButtons();

    vekImage::BitmapPtr m_mask;
    COwnerCtl* m_preview = nullptr;
    PreviewCopy m_copy;
    PreviewFrame m_frame;
    std::unique_ptr<colour::IcmPreviewColour> m_colour;
    QString m_copyError;
    bool m_copyFailed = false;
};
