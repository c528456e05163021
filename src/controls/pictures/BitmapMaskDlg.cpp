/*
 * Lets the user try transparency changes on m_working, a private copy of the picture, and writes
 * to m_picture only in accept. A click, Reset or a chosen mask image changes the copy, records the
 * kind of change in m_action and calls workingChanged, which refreshes the cached preview that
 * Draw paints. The handlers and exec test m_working first, because it stays null when no copy
 * could be made.
 */
#include "controls/pictures/BitmapMaskDlg.h"

#include "colour/PreviewColour.h"
#include "controls/HandlerGuard.h"
#include "controls/pictures/ImageMaskDlg.h"
#include "controls/shell/DialogUnits.h"
#include "controls/shell/MemDC.h"
#include "platform/ui/UserPrompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

CBitmapMaskDlg::CBitmapMaskDlg(vekImage::BitmapPtr picture, QWidget* parent) : QDialog(parent), m_picture(std::move(picture))
{
    setWindowTitle(tr("Set Bitmap Mask"));
    auto* text = new QLabel(tr("Click on the bitmap to pick color for transparency mask"), this);
    m_preview = new COwnerCtl(this, this);
    m_preview->setObjectName(QStringLiteral("preview3135"));
    m_preview->setFocusPolicy(Qt::TabFocus);
    m_preview->setFixedSize(PreviewControlSize(QSize(177, 148), DialogBaseUnits(font())));

    QPushButton* reset = AddDialogButton(this, IDC_RESET, tr("&Reset"));
    QPushButton* fromFile = AddDialogButton(this, IDC_FROM_FILE, tr("From &file ..."));
    QPushButton* ok = AddDialogButton(this, 1, tr("OK"));
    ok->setDefault(true);
    QPushButton* cancel = AddDialogButton(this, 2, tr("Cancel"));

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(reset);
    buttons->addWidget(fromFile);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* left = new QVBoxLayout;
    left->addWidget(text);
    left->addWidget(m_preview);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addLayout(buttons);

    // The handlers run inside runGuarded because an exception must not pass through Qt's signal
    // delivery.
    connect(reset, &QPushButton::clicked, this, [this] { runGuarded([this] { OnReset(); }); });
    connect(fromFile, &QPushButton::clicked, this, [this] { runGuarded([this] { OnFromFile(); }); });
    connect(ok, &QPushButton::clicked, this, &CBitmapMaskDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    m_colour = std::make_unique<colour::IcmPreviewColour>(m_preview);
    if (!m_picture)
        return;
    // A working copy that cannot be made leaves m_working null: exec then cancels.
    try {
        auto working = NewPictureBitmap();
        // m_working is assigned only after copyFrom succeeds, so a non-null pointer means a
        // finished copy.
        if (SUCCEEDED(working->copyFrom(*m_picture)))
            m_working = std::move(working);
    } catch (const ComError&) {
        return;
    }
    if (m_working)
        runGuarded([this] { workingChanged(); });
}

// Defined here, where IcmPreviewColour is complete: the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
CBitmapMaskDlg::~CBitmapMaskDlg() = default;

QPushButton* CBitmapMaskDlg::button(int id) const
{
    return DialogButton(this, id);
}

int CBitmapMaskDlg::exec()
{
    if (!m_working) {
        setResult(Rejected);
        return Rejected;
    }
    return QDialog::exec();
}

QRect CBitmapMaskDlg::previewRect() const
{
    if (!m_working)
        return {};
    return PreviewPictureRect(m_preview->rect(), m_working->width(), m_working->height());
}

void CBitmapMaskDlg::workingChanged()
{
    // The bitmap object stays the same while its transparency changes, so both caches are dropped
    // explicitly before the copy is rebuilt at the preview's device pixel size.
    m_copy.Invalidate();
    m_frame.Invalidate();
    const QRect rect = previewRect();
    if (!rect.isEmpty())
        m_copy.Ensure(*m_working, DevicePixelSize(m_preview, rect));
    m_preview->Invalidate();
}

void CBitmapMaskDlg::Draw(COwnerCtl* control, QPainter& painter, const QRect& client, QRect draw)
{
    (void)control;
    m_frame.Paint(painter, client, draw, [&](QPainter& into) {
        into.fillRect(client, Qt::white);
        if (m_working) {
            // The same fitting as in previewRect, so a click is looked up in the rectangle the
            // picture is drawn in.
            const QRect rect = PreviewPictureRect(client, m_working->width(), m_working->height());
            if (!rect.isEmpty()) {
                FillPreviewHatch(into, rect);
                m_copy.Draw(*m_working, into, rect, m_colour.get());
            }
        }
    });
}

void CBitmapMaskDlg::OnLButtonDown(COwnerCtl* control, OwnerKeyFlags flags, QPoint point)
{
    (void)control, (void)flags;
    if (!m_working)
        return;
    const std::optional<std::int32_t> colourRef = PickTransparentColour(*m_working, previewRect(), point);
    if (!colourRef)
        return;
    m_colourRef = *colourRef;
    m_action = ActionColour;
    workingChanged();
}

void CBitmapMaskDlg::OnReset()
{
    if (!m_working)
        return;
    RemoveAllTransparency(*m_working);
    // Recorded after the call, so a throw leaves the earlier action pending.
    m_action = ActionRemove;
    workingChanged();
}

void CBitmapMaskDlg::OnFromFile()
{
    if (!m_working)
        return;
    CImageMaskDlg dialog(m_maskImage, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_maskImage = dialog.GetMaskImageRef();
    {
        PictureWaitCursor wait;
        ReplaceTransparency(*m_working, -1, m_maskImage);
    }
    m_action = ActionMaskImage;
    workingChanged();
}

void CBitmapMaskDlg::accept()
{
    bool applied = false;
    runGuarded([&] {
        if (m_picture) {
            PictureWaitCursor wait;
            // Changes are not replayed in sequence, only the last one is applied: a colour pick
            // followed by Reset leaves ActionRemove, so the picked colour never reaches the
            // picture. A mask image chosen earlier is likewise ignored unless it was the last
            // choice.
            switch (m_action) {
            case ActionColour:
                ReplaceTransparency(*m_picture, m_colourRef, nullptr);
                break;
            case ActionMaskImage:
                ReplaceTransparency(*m_picture, -1, m_maskImage);
                break;
            case ActionRemove:
                RemoveAllTransparency(*m_picture);
                break;
            case ActionNone:
                break;
            }
        }
        // Reached only when nothing above threw; otherwise the flag stays false and the dialog is
        // not closed.
        applied = true;
    });
    if (applied)
        QDialog::accept();
}
