// The graphic dialog: the value of a graphic field, shown in a preview; another file chosen, the
// value emptied, a raster picture given a transparent colour or a mask image, or edited in the
// studio's outside editor. It works on private copies; the caller reads the result after OK.
#pragma once

#include "controls/OwnerCtl.h"
#include "controls/pictures/PicturePreview.h"
#include "imaging/model/VectorGraphic.h"
#include "imaging/pixels/Bitmap.h"
#include "joblists/GraphicImage.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <memory>

class CElidedLabel;
class QLabel;
class QPushButton;
namespace colour {
class IcmPreviewColour;
}

// The folder the graphic file dialog last chose, for the next one; kept for the program's life.
QString& LastGraphicFolder();

class CGraphicDlg : public QDialog, public COwnerCtlOwner {
    Q_OBJECT
public:
    enum ControlId { IDC_PREVIEW = 3157, IDC_NO_MASK = 3158, IDC_PICK_TEXT = 3159, IDC_SELECT_FILE = 3160,
                     IDC_EMPTY = 3161, IDC_EDIT = 3162, IDC_IDENTIFIER = 3163, IDC_MASK_FILE = 3252 };

    // The value's graphic is copied (a copy that fails starts the dialog empty); the identifier
    // is how a graphic kept by reference is named, the file path where it is.
    CGraphicDlg(const CGraphicImage& value, const QString& identifier, const QString& filePath, QWidget* parent = nullptr);
    ~CGraphicDlg() override;

    bool IsNoGraphic() const { return m_kind == CGraphicImage::None; }
    // The record the value becomes: empty, the graphic file, or the picture with its colour mask,
    // else its mask image, else alone.
    void GetGraphicRecord(CGraphicImage& record) const;
    const QString& GetGraphicId() const { return m_identifier; }
    const QString& GetFilePath() const { return m_filePath; }
    std::int32_t GetKind() const { return m_kind; }
    bool IsChanged() const { return m_changed; }
    const vekImage::BitmapPtr& picture() const { return m_raster; }
    std::int32_t colourMask() const { return m_colourMask; }
    const vekImage::BitmapPtr& maskImage() const { return m_maskImage; }

    // For kind 1, takes the picture's own mask off (the record carries it) and closes with
    // Accepted; an engine failure is shown and the dialog stays open.
    void accept() override;

    COwnerCtl* preview() const { return m_preview; }
    QPushButton* button(int id) const;
    QRect previewRect() const;

    void Draw(COwnerCtl* control, QPainter& painter, const QRect& client, QRect draw) override;
    void OnLButtonDown(COwnerCtl* control, OwnerKeyFlags flags, QPoint point) override;

    // The commands; engine failures raise (the buttons show them, the dialog stays open).
    void OnSelectFile();
    // The file chosen in the graphic file dialog, loaded as the value (with the dialog's two
    // choices, as CFileGraphicOpenDlg left them); a file that opens neither way is reported.
    void LoadGraphicFile(const QString& path);
    void OnMaskFile();
    void OnNoMask();
    void OnEmpty();
    void OnEdit();

private:
    void pictureChanged();
    void updateControls();
    QSize graphicSize() const;

    std::int32_t m_kind = CGraphicImage::None;
    QString m_filePath;
    QString m_identifier;
    bool m_changed = false;
    std::int32_t m_colourMask = -1;
    vekImage::BitmapPtr m_raster;
    vekImage::BitmapPtr m_maskImage;
    std::shared_ptr<vekImage::IGraphicFile> m_graphic;

    COwnerCtl* m_preview = nullptr;
    CElidedLabel* m_identifierText = nullptr;
    QLabel* m_pickText = nullptr;
    PreviewCopy m_copy;
    PreviewFrame m_frame;
    std::unique_ptr<colour::IcmPreviewColour> m_colour;
};
