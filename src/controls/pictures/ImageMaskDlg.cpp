/*
 * Shows a mask image in a preview and lets the user load, turn, mirror or drop it. The constructor
 * takes an engine copy of the caller's mask, and the commands replace, alter or reset that copy. A
 * command that succeeds ends in maskChanged, which outdates the cached previews, remakes the
 * scaled copy and sets the buttons; Draw then paints from those caches. Engine failures travel as
 * exceptions up to runGuarded in the click handlers. A copy that fails in the constructor is only
 * noted there, and exec reports it.
 */
#include "controls/pictures/ImageMaskDlg.h"

#include "colour/PreviewColour.h"
#include "controls/HandlerGuard.h"
#include "controls/shell/DialogUnits.h"
#include "controls/shell/MemDC.h"
#include "foundation/SearchPaths.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

CImageMaskDlg::CImageMaskDlg(const vekImage::BitmapPtr& mask, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Set Mask"));
    m_preview = new COwnerCtl(this, this);
    m_preview->setObjectName(QStringLiteral("preview3242"));
    // With base units of 8 by 16 the preview becomes 354 by 320 pixels.
    m_preview->setFixedSize(PreviewControlSize(QSize(177, 160), DialogBaseUnits(font())));

    auto* buttons = new QVBoxLayout;
    AddDialogButton(this, IDC_LOAD, tr("&Load"));
    AddDialogButton(this, IDC_NONE, tr("&None"));
    AddDialogButton(this, IDC_ROTATE_CW, tr("&Rotate CW"));
    AddDialogButton(this, IDC_ROTATE_CCW, tr("Rotate &CCW"));
    AddDialogButton(this, IDC_FLIP_X, tr("Flip &X"));
    AddDialogButton(this, IDC_FLIP_Y, tr("Flip &Y"));
    // The order here is the order on screen. Lookup goes by object name, so the buttons must
    // already have been added.
    for (int id : {IDC_LOAD, IDC_NONE, IDC_ROTATE_CW, IDC_ROTATE_CCW, IDC_FLIP_X, IDC_FLIP_Y})
        buttons->addWidget(button(id));
    buttons->addStretch(1);
    QPushButton* ok = AddDialogButton(this, 1, tr("OK"));
    ok->setDefault(true);
    QPushButton* cancel = AddDialogButton(this, 2, tr("Cancel"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_preview);
    layout->addLayout(buttons);

    connect(button(IDC_LOAD), &QPushButton::clicked, this, [this] { runGuarded([this] { OnLoad(); }); });
    connect(button(IDC_NONE), &QPushButton::clicked, this, [this] { runGuarded([this] { OnNone(); }); });
    // Turns count counter-clockwise, so a quarter turn clockwise is passed as three quarters.
    connect(button(IDC_ROTATE_CW), &QPushButton::clicked, this, [this] { runGuarded([this] { OnRotate(0.75f); }); });
    connect(button(IDC_ROTATE_CCW), &QPushButton::clicked, this, [this] { runGuarded([this] { OnRotate(0.25f); }); });
    connect(button(IDC_FLIP_X), &QPushButton::clicked, this,
            [this] { runGuarded([this] { OnFlip(vekImage::MirrorAxis::LeftRight); }); });
    connect(button(IDC_FLIP_Y), &QPushButton::clicked, this,
            [this] { runGuarded([this] { OnFlip(vekImage::MirrorAxis::TopBottom); }); });

    m_colour = std::make_unique<colour::IcmPreviewColour>(m_preview);
    // A null mask is no failure: the dialog just starts empty. Creating the bitmap raises while
    // copying returns a code, so both routes set the same flag for exec.
    if (mask) {
        try {
            auto copy = NewPictureBitmap();
            const HRESULT hr = copy->copyFrom(*mask);
            if (FAILED(hr)) {
                m_copyFailed = true;
                // The text is taken now because the bitmap that holds it goes away with this
                // block.
                m_copyError = copy->errorText();
            } else {
                m_mask = std::move(copy);
            }
        } catch (const ComError& error) {
            m_copyFailed = true;
            m_copyError = comErrorText(error);
        }
    }
    // The preview copy is made now, not in the first paint.
    runGuarded([this] { maskChanged(); });
}

CImageMaskDlg::~CImageMaskDlg() = default;

QPushButton* CImageMaskDlg::button(int id) const
{
    return DialogButton(this, id);
}

int CImageMaskDlg::exec()
{
    if (m_copyFailed) {
        ui::messageBox(tr("The mask image cannot be copied for editing.\n%1").arg(m_copyError), ui::Buttons::Ok, ui::Icon::Error);
        // The dialog's own loop never runs on this path, so the result is set by hand to agree
        // with the returned value.
        setResult(Rejected);
        return Rejected;
    }
    return QDialog::exec();
}

void CImageMaskDlg::updateButtons()
{
    // Load stays enabled without a mask, as it is the way to get one.
    const bool any = m_mask != nullptr;
    for (int id : {IDC_NONE, IDC_ROTATE_CW, IDC_ROTATE_CCW, IDC_FLIP_X, IDC_FLIP_Y})
        button(id)->setEnabled(any);
    button(IDC_LOAD)->setEnabled(true);
}

void CImageMaskDlg::maskChanged()
{
    // Turning and mirroring change the mask in place, and a mirrored mask keeps its size, so
    // neither cache could notice the change by itself.
    m_copy.Invalidate();
    m_frame.Invalidate();
    if (m_mask) {
        // A quarter turn swaps width and height, so the rectangle is worked out anew after each
        // change.
        const QRect rect = PreviewPictureRect(m_preview->rect(), m_mask->width(), m_mask->height());
        if (!rect.isEmpty())
            m_copy.Ensure(*m_mask, DevicePixelSize(m_preview, rect));
    } else {
        m_copy.Clear();
    }
    m_preview->Invalidate();
    updateButtons();
}

void CImageMaskDlg::Draw(COwnerCtl* control, QPainter& painter, const QRect& client, QRect draw)
{
    (void)control;
    // The lambda runs only when the stored frame is out of date. It must cover the whole client
    // rectangle, hence the fill before the mask.
    m_frame.Paint(painter, client, draw, [&](QPainter& into) {
        into.fillRect(client, QColor(192, 192, 192));
        if (m_mask) {
            // This is the rectangle maskChanged used, so the copy made there is reused unless the
            // control's size or pixel ratio has changed.
            const QRect rect = PreviewPictureRect(client, m_mask->width(), m_mask->height());
            if (!rect.isEmpty())
                m_copy.Draw(*m_mask, into, rect, m_colour.get());
        }
    });
}

void CImageMaskDlg::OnLoad()
{
    ui::FileDialogRequest request;
    request.title = tr("Open");
    request.folder = GetSearchPaths().imageMasks;
    request.filter = ui::loadString(580) + QStringLiteral(" (*.bmp *.png *.jpg *.tif);;") + ui::loadString(576)
        + QStringLiteral(" (*)");
    request.mustExist = true;
    request.overwritePrompt = false;
    const QString path = ui::userPrompt().chooseFile(request);
    // An empty path means no file was chosen; mask and remembered folder stay as they are.
    if (path.isEmpty())
        return;
    // The folder keeps its trailing slash: "/a/b/m.png" leaves "/a/b/". It is stored before
    // loading, so a file that fails to load still moves it.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        GetSearchPaths().imageMasks = path.left(slash + 1);

    // The loaded picture replaces the mask only once it is there: a failed load keeps the old one.
    auto loaded = NewPictureBitmap();
    HRESULT hr;
    {
        // The inner block ends the wait cursor before a message can appear.
        PictureWaitCursor wait;
        hr = loaded->loadFile(path);
    }
    // Failure codes raise here, so the test below sees success codes only; one other than S_OK,
    // such as S_FALSE, means the file gave no usable picture.
    CheckBitmapResult(hr, *loaded);
    if (hr != S_OK) {
        ui::messageBox(tr("%1\nis not a picture file that can be used as a mask.").arg(path), ui::Buttons::Ok, ui::Icon::Error);
        return;
    }
    m_mask = std::move(loaded);
    maskChanged();
}

void CImageMaskDlg::OnNone()
{
    // With no mask held, GetMaskImageRef returns null, which is how the caller learns that none is
    // wanted.
    m_mask.reset();
    maskChanged();
}

void CImageMaskDlg::OnRotate(float turns)
{
    if (!m_mask)
        return;
    // A failure raises before maskChanged, so the caches are not touched.
    CheckBitmapResult(m_mask->rotate(turns), *m_mask);
    maskChanged();
}

void CImageMaskDlg::OnFlip(vekImage::MirrorAxis axis)
{
    if (!m_mask)
        return;
    CheckBitmapResult(m_mask->mirror(axis), *m_mask);
    maskChanged();
}
