#include "controls/pictures/GraphicDlg.h"

#include "colour/PreviewColour.h"
#include "controls/HandlerGuard.h"
#include "controls/pictures/EditImage.h"
#include "controls/pictures/ImageMaskDlg.h"
#include "controls/shell/DialogUnits.h"
#include "controls/shell/ElidedLabel.h"
#include "controls/shell/FileDialogs.h"
#include "controls/shell/MemDC.h"
#include "foundation/PathHelpers.h"
#include "imaging/model/ClassIds.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/Preview.h"
#include "platform/ui/UserPrompt.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

std::shared_ptr<vekImage::IGraphicFile> graphicDlgNewGraphicFile()
{
    return vekImage::createObjectAs<vekImage::IGraphicFile>(vekImage::clsid::GraphicFile, vekImage::iid::GraphicFile);
}

} // namespace

QString& LastGraphicFolder()
{
    static QString folder;
    return folder;
}

CGraphicDlg::CGraphicDlg(const CGraphicImage& value, const QString& identifier, const QString& filePath, QWidget* parent)
    : QDialog(parent), m_filePath(filePath), m_identifier(identifier)
{
    setWindowTitle(tr("Graphic value"));
    QPushButton* select = AddDialogButton(this, IDC_SELECT_FILE, tr("&Select file ..."));
    // A remembered path as long as the system allows: cut in its middle, the dialog keeps its width.
    m_identifierText = new CElidedLabel(30, CElidedLabel::Cut::Middle, this);
    m_identifierText->setObjectName(QStringLiteral("text3163"));
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    m_pickText = new QLabel(tr("Click on the bitmap to pick color for transparency mask"), this);
    m_pickText->setObjectName(QStringLiteral("text3159"));
    m_preview = new COwnerCtl(this, this);
    m_preview->setObjectName(QStringLiteral("preview3157"));
    m_preview->setFixedSize(PreviewControlSize(QSize(177, 148), DialogBaseUnits(font())));
    QPushButton* maskFile = AddDialogButton(this, IDC_MASK_FILE, tr("Mask &file ..."));
    QPushButton* noMask = AddDialogButton(this, IDC_NO_MASK, tr("&No mask"));
    QPushButton* edit = AddDialogButton(this, IDC_EDIT, tr("E&dit"));
    QPushButton* empty = AddDialogButton(this, IDC_EMPTY, tr("&Empty"));
    QPushButton* ok = AddDialogButton(this, 1, tr("OK"));
    ok->setDefault(true);
    QPushButton* cancel = AddDialogButton(this, 2, tr("Cancel"));

    auto* top = new QHBoxLayout;
    top->addWidget(select);
    top->addWidget(m_identifierText, 1);
    auto* side = new QVBoxLayout;
    for (QPushButton* b : {maskFile, noMask, edit, empty})
        side->addWidget(b);
    side->addStretch(1);
    side->addWidget(ok);
    side->addWidget(cancel);
    auto* middle = new QHBoxLayout;
    middle->addWidget(m_preview);
    middle->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(line);
    layout->addWidget(m_pickText);
    layout->addLayout(middle);

    connect(select, &QPushButton::clicked, this, [this] { runGuarded([this] { OnSelectFile(); }); });
    connect(maskFile, &QPushButton::clicked, this, [this] { runGuarded([this] { OnMaskFile(); }); });
    connect(noMask, &QPushButton::clicked, this, [this] { runGuarded([this] { OnNoMask(); }); });
    connect(edit, &QPushButton::clicked, this, [this] { runGuarded([this] { OnEdit(); }); });
    connect(empty, &QPushButton::clicked, this, [this] { runGuarded([this] { OnEmpty(); }); });
    connect(ok, &QPushButton::clicked, this, &CGraphicDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    m_colour = std::make_unique<colour::IcmPreviewColour>(m_preview);
    // Private copies: the caller's value changes only through the record it reads after OK.
    try {
        if (value.GetKind() == CGraphicImage::Raster && value.GetSourceBitmap()) {
            auto copy = NewPictureBitmap();
            if (SUCCEEDED(copy->copyFrom(*value.GetSourceBitmap()))) {
                m_raster = std::move(copy);
                m_kind = CGraphicImage::Raster;
                m_colourMask = value.GetIndex() < 0 ? -1 : value.GetIndex();
                m_maskImage = value.GetExtra();
                // The preview shows the value as pages draw it, with the record's transparency.
                if (m_colourMask != -1 || m_maskImage)
                    ReplaceTransparency(*m_raster, m_colourMask, m_maskImage);
            }
        } else if (value.GetKind() == CGraphicImage::Vector && value.GetSourceObject()) {
            if (auto copy = std::dynamic_pointer_cast<vekImage::IGraphicFile>(value.GetSourceObject()->clone())) {
                m_graphic = std::move(copy);
                m_kind = CGraphicImage::Vector;
            }
        }
    } catch (const ComError&) {
        m_kind = CGraphicImage::None;
    }
    m_identifierText->setFullText(m_identifier);
    runGuarded([this] { pictureChanged(); });
    updateControls();
}

CGraphicDlg::~CGraphicDlg() = default;

QPushButton* CGraphicDlg::button(int id) const
{
    return DialogButton(this, id);
}

void CGraphicDlg::GetGraphicRecord(CGraphicImage& record) const
{
    switch (m_kind) {
    case CGraphicImage::Vector:
        record = CGraphicImage(m_graphic);
        return;
    case CGraphicImage::Raster:
        if (m_colourMask != -1)
            record = CGraphicImage(m_raster, m_colourMask);
        else if (m_maskImage)
            record = CGraphicImage(m_raster, -1, m_maskImage);
        else
            record = CGraphicImage(m_raster);
        return;
    default:
        record = CGraphicImage();
    }
}

QSize CGraphicDlg::graphicSize() const
{
    if (m_kind == CGraphicImage::Raster && m_raster)
        return QSize(m_raster->width(), m_raster->height());
    if (m_kind == CGraphicImage::Vector && m_graphic) {
        // Sixteenths keep the proportions of a size in fractional points.
        const QSizeF natural = m_graphic->naturalSize();
        return QSize(qRound(natural.width() * 16), qRound(natural.height() * 16));
    }
    return {};
}

QRect CGraphicDlg::previewRect() const
{
    const QSize size = graphicSize();
    return PreviewPictureRect(m_preview->rect(), size.width(), size.height());
}

void CGraphicDlg::pictureChanged()
{
    // The preview copy follows the picture now shown: a copy of an earlier picture must never
    // outlive it (a click would read it at the new picture's size).
    m_copy.Invalidate();
    m_frame.Invalidate();
    if (m_kind == CGraphicImage::Raster && m_raster) {
        const QRect rect = previewRect();
        if (!rect.isEmpty())
            m_copy.Ensure(*m_raster, DevicePixelSize(m_preview, rect));
    } else {
        m_copy.Clear();
    }
    m_preview->Invalidate();
}

void CGraphicDlg::updateControls()
{
    const bool raster = m_kind == CGraphicImage::Raster;
    button(IDC_EMPTY)->setEnabled(m_kind != CGraphicImage::None);
    button(IDC_EDIT)->setEnabled((raster && m_identifier.isEmpty()) || (!m_identifier.isEmpty() && !m_filePath.isEmpty()));
    m_pickText->setEnabled(raster);
    button(IDC_MASK_FILE)->setEnabled(raster);
    // The alpha a file brought is transparency the user sees like any mask, and can take off.
    button(IDC_NO_MASK)->setEnabled(raster && (m_colourMask != -1 || m_maskImage || (m_raster && m_raster->hasAlpha())));
    button(1)->setEnabled(m_changed);
}

void CGraphicDlg::Draw(COwnerCtl* control, QPainter& painter, const QRect& client, QRect draw)
{
    (void)control;
    m_frame.Paint(painter, client, draw, [&](QPainter& into) {
        into.fillRect(client, QColor(204, 204, 204));
        const QRect rect = PreviewPictureRect(client, graphicSize().width(), graphicSize().height());
        if (m_kind != CGraphicImage::None && !rect.isEmpty()) {
            FillPreviewHatch(into, rect);
            if (m_kind == CGraphicImage::Raster) {
                m_copy.Draw(*m_raster, into, rect, m_colour.get());
            } else {
                const HRESULT hr = vekImage::DrawSRGB(*m_graphic, into, QRectF(rect), m_colour.get());
                if (FAILED(hr))
                    vekImage::throwEngineError(hr, vekImage::iid::GraphicFile);
            }
        }
    });
}

void CGraphicDlg::OnLButtonDown(COwnerCtl* control, OwnerKeyFlags flags, QPoint point)
{
    (void)control, (void)flags;
    if (m_kind != CGraphicImage::Raster || !m_raster)
        return;
    const std::optional<std::int32_t> colourRef = PickTransparentColour(*m_raster, previewRect(), point);
    if (!colourRef)
        return;
    m_colourMask = *colourRef;
    m_maskImage.reset();
    m_changed = true;
    pictureChanged();
    updateControls();
}

void CGraphicDlg::OnSelectFile()
{
    CFileGraphicOpenDlg dialog(tr("Open Graphic"), LastGraphicFolder(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString path = dialog.selectedFiles().value(0);
    if (path.isEmpty())
        return;
    LastGraphicFolder() = GetFolderOfPath(path);
    LoadGraphicFile(path);
}

void CGraphicDlg::LoadGraphicFile(const QString& path)
{
    auto bitmap = NewPictureBitmap();
    HRESULT hr;
    {
        PictureWaitCursor wait;
        hr = bitmap->loadFile(path);
    }
    if (hr == S_OK) {
        m_raster = std::move(bitmap);
        m_kind = CGraphicImage::Raster;
        m_graphic.reset();
        // The file's own transparency: a colour or a mask image is taken over into the record; the
        // alpha channel of the pixels stays in the picture, recorded as neither (as a mask image
        // too it would be applied twice).
        const vekImage::TransparencyInfo info = m_raster->transparency();
        m_colourMask = -1;
        m_maskImage.reset();
        if (info.kind == vekImage::TransparencyKind::Colour && info.colour != -1) {
            m_colourMask = info.colour;
        } else if (info.kind == vekImage::TransparencyKind::MaskImage && m_raster->hasMask() && info.mask) {
            m_maskImage = info.mask;
        } else if (info.kind == vekImage::TransparencyKind::MaskImage && !m_raster->hasMask()) {
            // the pixels' own alpha: kept as it is
        } else {
            CheckBitmapResult(m_raster->removeMask(), *m_raster);
        }
        const GraphicOpenChoices& choices = LastGraphicOpenChoices();
        if (!choices.openAsReference) {
            m_filePath.clear();
            m_identifier.clear();
        } else {
            m_filePath = path;
            m_identifier = choices.rememberPath ? path : GetFileNameOfPath(path);
        }
        m_changed = true;
    } else {
        const QString bitmapError = FAILED(hr) ? bitmap->errorText() : QString();
        auto graphic = graphicDlgNewGraphicFile();
        const HRESULT loaded = graphic->loadFile(path);
        if (loaded == S_OK) {
            m_graphic = std::move(graphic);
            m_kind = CGraphicImage::Vector;
            m_filePath.clear();
            m_identifier.clear();
            m_changed = true;
        } else {
            QString text = tr("%1\ncannot be opened as a picture or as a graphic.").arg(path);
            const QString reason = FAILED(loaded) ? graphic->errorText() : bitmapError;
            if (!reason.isEmpty())
                text += QLatin1Char('\n') + reason;
            ui::messageBox(text, ui::Buttons::Ok, ui::Icon::Error);
        }
    }
    m_identifierText->setFullText(m_identifier);
    pictureChanged();
    updateControls();
}

void CGraphicDlg::OnMaskFile()
{
    if (m_kind != CGraphicImage::Raster || !m_raster)
        return;
    CImageMaskDlg dialog(m_maskImage, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_colourMask = -1;
    m_maskImage = dialog.GetMaskImageRef();
    {
        PictureWaitCursor wait;
        ReplaceTransparency(*m_raster, -1, m_maskImage);
    }
    // A new mask is a change like any other: without it OK would stay disabled and lose it.
    m_changed = true;
    pictureChanged();
    updateControls();
}

void CGraphicDlg::OnNoMask()
{
    if (!m_raster)
        return;
    m_colourMask = -1;
    m_maskImage.reset();
    RemoveAllTransparency(*m_raster);
    m_changed = true;
    pictureChanged();
    updateControls();
}

void CGraphicDlg::OnEmpty()
{
    m_kind = CGraphicImage::None;
    m_filePath.clear();
    // The identifier goes with the text that shows it: an empty value named as a file is none.
    m_identifier.clear();
    m_changed = true;
    m_identifierText->clear();
    pictureChanged();
    updateControls();
}

void CGraphicDlg::OnEdit()
{
    CEditImage edit;
    if (!m_filePath.isEmpty())
        edit.AddFile(m_filePath);
    else if (m_kind == CGraphicImage::Raster && m_raster) {
        // The editor gets the picture's own pixels: the colour mask or mask image shown here
        // would arrive burnt in as transparent black, beyond the reach of "No mask". The mask
        // stays in the record and goes on the edited picture again below.
        auto own = NewPictureBitmap();
        CheckBitmapResult(own->copyFrom(*m_raster), *own);
        CheckBitmapResult(own->removeMask(), *own);
        if (!edit.AddImage(*own))
            return;
    } else
        return;
    if (!edit.Edit(this))
        return;
    vekImage::BitmapPtr edited = edit.GetEditedImage(0);
    if (!edited)
        return;
    // The edited picture is the value now, whatever it was before: a raster picture (kind 1).
    m_raster = std::move(edited);
    m_graphic.reset();
    m_kind = CGraphicImage::Raster;
    if (m_colourMask != -1 || m_maskImage)
        ReplaceTransparency(*m_raster, m_colourMask, m_maskImage);
    m_changed = true;
    pictureChanged();
    updateControls();
}

void CGraphicDlg::accept()
{
    bool done = false;
    runGuarded([&] {
        // The record carries a colour mask or a mask image itself; set on the picture as well it
        // would apply twice. The file's own alpha is recorded as neither and stays.
        if (m_kind == CGraphicImage::Raster && m_raster && (m_colourMask != -1 || m_maskImage))
            CheckBitmapResult(m_raster->removeMask(), *m_raster);
        done = true;
    });
    if (done)
        QDialog::accept();
}
