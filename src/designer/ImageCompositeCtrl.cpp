/*
 * Shows a composite image on a design page and turns mouse and key gestures into new frames for
 * its items. Each parse of the composite fills m_items, base item first, and the selection, its
 * design frames and its pixel outline have to change together. Edits go through writeFrames, which
 * holds the listener back and then runs one changeReaction to refresh the page and the selection.
 * A layout has to precede a parse, because the parse uses the page's frame and mapping. Painting
 * copies a cached picture of the page and draws placeholders, grid, bands and outline over it.
 */
#include "designer/ImageCompositeCtrl.h"

#include "colour/IcmSettings.h"
#include "colour/IcmTransforms.h"
#include "controls/HandlerGuard.h"
#include "controls/shell/DialogUnits.h"
#include "controls/shell/ElidedText.h"
#include "designer/CanvasEditing.h"
#include "foundation/Options.h"
#include "imaging/effects/EffectObjects.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Render.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <exception>

namespace designer {

using vekImage::ImagePtr;
using vekImage::ParseItemPtr;
using vekImage::TVekFrame;
using vekImage::TVekPoint;
using vekImage::TVekRect;

namespace {

const QColor kCanvasGrey(194, 194, 194);
// The alpha of 48 out of 255 lets the page show through the fill.
const QColor kCanvasPlaceholderFill(120, 160, 220, 48);
const QColor kCanvasPlaceholderLine(70, 110, 170);
// Used both for the room the layout leaves and for the width of the sunken frame painted there, so
// the two agree.
constexpr int kCanvasEdge = 2;

// The canvas's own cursors: 202 a cross, 203 the canvas's arrow with a small square, 204 the
// placing cross with a frame.
QCursor canvasCursorFromSvg(const char* svg, int hotX, int hotY)
{
    QSvgRenderer renderer{QByteArray(svg)};
    QPixmap pixmap(32, 32);
    // A new pixmap's pixels are undefined, so it has to be cleared before an SVG with transparent
    // parts is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    // The painter ends here so that the cursor is made from a pixmap no longer being painted on.
    painter.end();
    return QCursor(pixmap, hotX, hotY);
}

// The white stroke of width 3 lies under the black one of width 1, which leaves a light rim that
// shows on dark pixels. The lines cross at (16, 16), the hot spot passed in the constructor.
const char kCanvasCursor202[] =
    "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='32'>"
    "<path d='M16 4v24M4 16h24' stroke='white' stroke-width='3'/>"
    "<path d='M16 4v24M4 16h24' stroke='black' stroke-width='1'/></svg>";
const char kCanvasCursor203[] =
    "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='32'>"
    "<path d='M1 1v16l4-4 3 7 3-1-3-7h6z' fill='white' stroke='black' stroke-width='1'/>"
    "<rect x='14' y='18' width='8' height='8' fill='none' stroke='black' stroke-width='1'/></svg>";
// The two lines cross at (8, 8), which is also the hot spot.
const char kCanvasCursor204[] =
    "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='32'>"
    "<path d='M8 1v15M1 8h15' stroke='black' stroke-width='1'/>"
    "<rect x='12' y='12' width='14' height='10' fill='none' stroke='black' stroke-dasharray='2 1'/></svg>";

// Sets a flag for a scope and restores what it was on every way out.
class CanvasSuppressScope {
public:
    // The old value is restored rather than false, so an inner scope that ends does not lift the
    // suppression of an outer one.
    explicit CanvasSuppressScope(bool& flag) : m_flag(flag), m_old(flag) { m_flag = true; }
    ~CanvasSuppressScope() { m_flag = m_old; }
    CanvasSuppressScope(const CanvasSuppressScope&) = delete;
    CanvasSuppressScope& operator=(const CanvasSuppressScope&) = delete;

private:
    bool& m_flag;
    bool m_old;
};

// The source rectangle excludes its right and bottom edges, while a QRect built from two points
// includes both. Left 10 and right 20 give the pixels 10 to 19, a width of 10.
QRect canvasRectOf(const TVekRect& r)
{
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

// A frame's x and y are its centre. Each edge is rounded by itself, halves away from zero: x 50
// with width 21 has edges at 39.5 and 60.5, which become 40 and 61.
TVekRect canvasRoundedRect(const TVekFrame& bounds)
{
    const auto round = [](double v) { return std::int32_t(std::lround(v)); };
    return TVekRect(round(bounds.x - bounds.width / 2.0), round(bounds.y - bounds.height / 2.0),
                    round(bounds.x + bounds.width / 2.0), round(bounds.y + bounds.height / 2.0));
}

} // namespace

// Packs the settings that alter how the page looks into one number, so that ensureCache can
// compare it cheaply. The low eight bits hold enabled, soft proofing and six bits of intent, and
// the revision sits above them. Revision 3 with management on, no proofing and intent 1 gives 768
// + 1 + 4 = 773.
std::uint64_t CanvasColourSettingsKey()
{
    const colour::ColorManagementSettings& s = colour::GetColorManagementSettings();
    return (colour::ColorManagementRevision() << 8) ^ (std::uint64_t(s.enabled) | std::uint64_t(s.softProofing) << 1
                                                       | std::uint64_t(s.intent & 0x3F) << 2);
}

// The composite's listener: a change runs the canvas's change reaction, guarded.
class CImageCompositeCtrl::Sink final : public vekImage::IImageEvents {
public:
    explicit Sink(CImageCompositeCtrl& owner) : m_owner(owner) {}
    void imageChanged(vekImage::IImage&) override
    {
        // Writing several items can notify once for each of them; writeFrames sets this flag and
        // runs a single reaction itself when they are all written.
        if (m_owner.m_suppress)
            return;
        runGuarded([this] { m_owner.changeReaction(); });
    }

private:
    CImageCompositeCtrl& m_owner;
};

CImageCompositeCtrl::CImageCompositeCtrl(CImageCompositeCtrlUser* user, QWidget* parent)
    : QWidget(parent), m_user(user), m_sink(std::make_unique<Sink>(*this))
{
    setFocusPolicy(Qt::StrongFocus);
    // Under this attribute Qt does not erase the background first, so paintEvent has to fill the
    // canvas itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves with no button held are needed for the handle cursors to change as the pointer passes
    // over them.
    setMouseTracking(true);
    // The order matters: updateCursor takes index 1 as the ordinary cursor and index 2 as the
    // placing one.
    m_appCursors = {canvasCursorFromSvg(kCanvasCursor202, 16, 16), canvasCursorFromSvg(kCanvasCursor203, 1, 1),
                    canvasCursorFromSvg(kCanvasCursor204, 8, 8)};
    setCursor(m_appCursors[1]);
    computeLayout();
}

CImageCompositeCtrl::~CImageCompositeCtrl()
{
    // The composite may outlive this widget, while the sink dies with it, so the sink has to be
    // taken off the listener list first.
    if (m_composite)
        m_composite->removeListener(m_sink.get());
}

// A value of zero or less set through setDisplayDpi means the widget's own logical resolution.
int CImageCompositeCtrl::dpiX() const
{
    return m_dpiX > 0 ? m_dpiX : logicalDpiX();
}

int CImageCompositeCtrl::dpiY() const
{
    return m_dpiY > 0 ? m_dpiY : logicalDpiY();
}

void CImageCompositeCtrl::setDisplayDpi(int x, int y)
{
    m_dpiX = x;
    m_dpiY = y;
    Relayout();
}

// Exchanges the design shown. Everything derived from the old one (selection, outline, parse,
// cache, kept effects) is dropped, since it refers to objects that are no longer on the page. The
// user object gets no OnSelectionChange for the selection lost here.
void CImageCompositeCtrl::SetImage(const ImagePtr& image)
{
    // Setting the same image again keeps the selection, the cut marks and the cache.
    if (image == m_composite)
        return;
    clearSelection();
    m_outline.Clear();
    if (m_composite) {
        m_composite->removeListener(m_sink.get());
        // Without an image the design counts as a relative page of 1 by 1.
        m_designSize = vekImage::TVekSize(vekImage::VekUnitRelative, 1.0, 1.0, 0.0);
        m_composite.reset();
        m_compositeIface = nullptr;
    }
    m_parse.reset();
    m_items.clear();
    if (image) {
        // The size is read and the listener added before the members are set, so if either throws,
        // m_composite stays null.
        const vekImage::TVekSize size = image->size();
        image->addListener(m_sink.get());
        m_designSize = size;
        m_composite = image;
        // Null when the image is not a composite.
        m_compositeIface = dynamic_cast<vekImage::IComposite*>(image.get());
    }
    // Cut marks belong to one design, so a caller that wants them has to call SetCutMarks after
    // SetImage.
    m_cutMarks.Reset();
    m_cache = QImage();
    m_effectsCache.clear();   // another design's objects: nothing kept can be drawn again
    Relayout();
    if (m_composite)
        rebuildParse();
}

void CImageCompositeCtrl::SetCutMarks(const CCutMarks& marks)
{
    m_cutMarks = marks;
    Relayout();
}

// Values other than 0 and 1 are ignored. The cursor follows at the next updateCursor, for instance
// on the next mouse move.
void CImageCompositeCtrl::SetPlacingMode(int mode)
{
    if (mode == 0 || mode == 1)
        m_placingMode = mode;
}

void CImageCompositeCtrl::ShowPlacingBand(bool show)
{
    if (show == m_showPlacingBand)
        return;
    m_showPlacingBand = show;
    update(m_placingBand.rect().adjusted(-1, -1, 1, 1));
}

void CImageCompositeCtrl::ResetPlacingBand()
{
    // The area has to be requested before the band is reset, or the place where it was drawn would
    // be forgotten and stay on screen.
    update(m_placingBand.rect().adjusted(-1, -1, 1, 1));
    m_placingBand = Band();
}

// The frame between the two snapped corners, whichever way the band was drawn: corners (1, 2) and
// (4, 8) give the centre (2.5, 5) and the size 3 by 6. With no composite, or with corners in
// different units, the answer is the relative 1 by 1 frame.
TVekFrame CImageCompositeCtrl::PlacingBandFrame() const
{
    const TVekPoint& a = m_placingBand.startDesign;
    const TVekPoint& b = m_placingBand.currentDesign;
    if (!m_composite || a.units != b.units)
        return TVekFrame(vekImage::VekUnitRelative, 0.0, 0.0, 1.0, 1.0, 0.0);
    return TVekFrame(a.units, (a.x + b.x) / 2.0, (a.y + b.y) / 2.0, std::abs(a.x - b.x), std::abs(a.y - b.y), 0.0);
}

// Collects the inputs and replaces m_layout, but neither drops the cache nor repaints; Relayout
// and changeReaction do that for themselves.
void CImageCompositeCtrl::computeLayout()
{
    CanvasLayoutInput in;
    in.client = rect();
    in.dpiX = dpiX();
    in.dpiY = dpiY();
    in.edgeWidth = kCanvasEdge;
    in.hasComposite = m_composite != nullptr;
    in.designSize = m_designSize;
    in.settings = DesignerSettings::current();
    in.useMetricUnits = GetOptions().UseMetricUnits;
    in.cutMarks = &m_cutMarks;
    QFont font(GetDefaultUIFontName());
    // paintRulers sets the same size, a tenth of the resolution (9 pixels at 96 dpi), so the
    // leading measured here fits the labels drawn there.
    font.setPixelSize(std::max(1, in.dpiY / 10));
    const QFontMetrics metrics(font);
    in.rulerInternalLeading = std::max(0, metrics.ascent() + metrics.descent() - font.pixelSize());
    m_layout = CanvasLayout::compute(in);
    // resizeEvent compares against this to skip events that bring no new size.
    m_laidOutSize = size();
}

// Item pixels depend on the page mapping, so after the layout the composite is parsed again and
// the outline built from the new positions. A null cache makes ensureCache redraw the whole page.
void CImageCompositeCtrl::Relayout()
{
    computeLayout();
    m_cache = QImage();
    if (m_composite)
        rebuildOutline();
    update();
}

// Fills m_items, the list that hit tests, Tab steps and selection indexes refer to. Index 0 is the
// base item, and the later ones are its direct children in parse order. Without a valid page the
// parse is dropped too, which makes rebuildOutline empty the selection.
void CImageCompositeCtrl::rebuildParse()
{
    m_items.clear();
    if (!m_composite || !m_layout.pageValid) {
        m_parse.reset();
        return;
    }
    // An existing layout object is reused and laid out again rather than replaced.
    if (!m_parse)
        m_parse = std::make_shared<vekImage::ImageLayout>();
    m_parse->layoutImage(m_composite, m_layout.pageFrame, m_layout.pageMapping);
    // The canvas picks the design's own objects: the base item and the items directly under it.
    const int count = m_parse->count();
    if (count == 0)
        return;
    const ParseItemPtr base = m_parse->item(0);
    m_items.push_back(base);
    for (int i = 1; i < count; ++i) {
        ParseItemPtr item = m_parse->item(i);
        if (item->parent() == base)
            m_items.push_back(std::move(item));
    }
}

// The answer -1 marks an item that is not in the current list; rebuildOutline uses it to find what
// has to leave the selection.
int CImageCompositeCtrl::indexOf(const ParseItemPtr& item) const
{
    const auto it = std::find(m_items.begin(), m_items.end(), item);
    return it == m_items.end() ? -1 : int(it - m_items.begin());
}

TVekRect CImageCompositeCtrl::itemPixelRect(const ParseItemPtr& item) const
{
    return canvasRoundedRect(vekImage::ComposeFrameTransform(item->pixelFrame()));
}

// The outline rectangle of an item caught by the selection band. Rotation counts in whole turns,
// so only its fraction matters: -0.25 becomes 0.75. A quarter turn swaps the sides, making 40 by
// 10 into 10 by 40 about the same centre; a half turn changes nothing, and other angles take the
// bounding frame.
TVekRect CImageCompositeCtrl::itemBandRect(const ParseItemPtr& item) const
{
    const TVekFrame f = item->pixelFrame();
    const double r = f.rotation - std::floor(f.rotation);
    TVekFrame box = f;
    box.rotation = 0.0;
    if (r == 0.25 || r == 0.75)
        std::swap(box.width, box.height);
    else if (r != 0.0 && r != 0.5)
        box = vekImage::GetBoundingFrame(f);
    return canvasRoundedRect(box);
}

// Null for the base item, which has no parent, and for a parent whose object is not a composite.
// The pointer is borrowed: the local reference ends on return, so callers use it at once and do
// not keep it.
vekImage::IComposite* CImageCompositeCtrl::parentComposite(const ParseItemPtr& item) const
{
    const ParseItemPtr parent = item->parent();
    if (!parent)
        return nullptr;
    const ImagePtr object = parent->object();
    return dynamic_cast<vekImage::IComposite*>(object.get());
}

// The item's frame as its parent stores it, brought into the design's units. The base item's frame
// comes back unconverted, which is why addToSelection and rebuildOutline pass the result through
// ConvertFrameInto once more.
TVekFrame CImageCompositeCtrl::itemDesignFrame(const ParseItemPtr& item) const
{
    vekImage::IComposite* parent = parentComposite(item);
    if (!parent)
        return item->frame();   // the base item: the whole page
    const TVekFrame own = parent->GetItemFrame(com::Variant::fromUnknown(item->object()));
    if (own.units == m_designSize.units)
        return own;
    // A relative frame means something only against its parent's size, so the parent has to do the
    // mapping; absolute units convert without it.
    if (own.units == vekImage::VekUnitRelative)
        return parent->MapFrameToUnits(own, m_designSize.units);
    return ConvertFrameInto(own, m_designSize.units);
}

// The reverse of itemDesignFrame: the frame goes back into the units the item already uses, so
// moving a relative item leaves it relative.
void CImageCompositeCtrl::writeItemFrame(const ParseItemPtr& item, const TVekFrame& designFrame)
{
    vekImage::IComposite* parent = parentComposite(item);
    // The base item ends here, because no composite holds a frame for it.
    if (!parent)
        throw vekImage::EngineError(E_POINTER, vekImage::iid::Composite, QStringLiteral("The item has no composite"));
    const com::Variant key = com::Variant::fromUnknown(item->object());
    const TVekFrame old = parent->GetItemFrame(key);
    TVekFrame out = designFrame;
    if (old.units == vekImage::VekUnitRelative && designFrame.units != vekImage::VekUnitRelative)
        out = parent->MapFrameToUnits(designFrame, vekImage::VekUnitRelative);
    else if (old.units != designFrame.units)
        out = ConvertFrameInto(designFrame, old.units);
    WriteItemFrame(*parent, key, out);
}

// Empties the three parallel records and asks for a repaint of the place where the outline was,
// which has to be read before the clearing. It does not notify the user object; callers do that
// once their new selection is complete.
void CImageCompositeCtrl::clearSelection()
{
    const QRect before = m_outline.drawnArea();
    m_selection.RemoveAll();
    m_frames.clear();
    m_outline.Clear();
    m_selectionState = 0;
    update(before);
}

// State 0 means nothing selected, 1 an item whose handles can be dragged, 2 the composite itself.
// The item added last decides, even when several are selected, and only state 1 lets
// mousePressEvent start a move or a resize.
void CImageCompositeCtrl::setStateFor(const ParseItemPtr& item)
{
    m_selectionState = item && item->object() == m_composite ? 2 : 1;
    m_outline.setHandleStyle(m_selectionState == 2 ? CDragFrame::HandlesOutlined : CDragFrame::HandlesInverted);
}

// Keeps the outline, the design frames and the selection in step; an item added to one of them
// alone would make the handles and drags disagree with the selection. Repainting and notifying are
// left to the caller.
void CImageCompositeCtrl::addToSelection(const ParseItemPtr& item, const TVekRect& pixels)
{
    m_outline.AddRect(pixels);
    m_frames.addFrame(ConvertFrameInto(itemDesignFrame(item), m_designSize.units));
    m_selection.Add(item);
    setStateFor(item);
}

// Parses the composite again and carries the selection over to the new parse items. Items that no
// longer exist are dropped, and the outline and frames are computed afresh from the ones that
// remain.
void CImageCompositeCtrl::rebuildOutline()
{
    const QRect before = m_outline.drawnArea();
    // Remembered so that the user object hears of the change only if items were lost, not on every
    // rebuild.
    const std::size_t had = m_selection.GetCount();
    rebuildParse();
    if (!m_parse)
        m_selection.RemoveAll();
    else
        m_selection.Rebind(m_parse.get());
    // Items no longer directly in the composite leave the selection too.
    for (std::size_t i = m_selection.GetCount(); i-- > 0;) {
        if (indexOf(m_selection[i]) < 0)
            m_selection.RemoveAt(i);
    }
    m_outline.Clear();
    m_frames.clear();
    for (const ParseItemPtr& item : m_selection) {
        m_outline.AddRect(itemPixelRect(item));
        m_frames.addFrame(ConvertFrameInto(itemDesignFrame(item), m_designSize.units));
    }
    if (m_selection.IsEmpty())
        m_selectionState = 0;
    else
        setStateFor(m_selection[m_selection.GetCount() - 1]);
    // The outline may have moved, so both its old and its new place need painting.
    update(before);
    update(m_outline.drawnArea());
    // Called last, when the selection, outline and state agree again, since the callback may ask
    // for them.
    if (m_selection.GetCount() < had && m_user)
        m_user->OnSelectionChange();
}

void CImageCompositeCtrl::refreshSelection()
{
    rebuildOutline();
}

// Brings the canvas up to date after the composite changed, whether the listener or writeFrames
// noticed it. With the page's size unchanged the layout stands and just a region is redrawn;
// otherwise the page is laid out and drawn anew.
void CImageCompositeCtrl::changeReaction()
{
    if (m_suppress || !m_composite)
        return;
    if (m_user)
        m_user->OnChange();
    const vekImage::TVekSize size = m_composite->size();
    const vekImage::TVekSize stored = m_designSize;
    // The stored size is converted first, so the numbers are compared in the same units. A change
    // of units alone still counts as a new size.
    const double w = vekImage::ConvertLengthUnits(stored.width, stored.units, size.units);
    const double h = vekImage::ConvertLengthUnits(stored.height, stored.units, size.units);
    if (w == size.width && h == size.height && stored.rotation == size.rotation && stored.units == size.units) {
        const QRect page = m_layout.pageRect;
        // A change the canvas did not make itself may have moved anything, also what hangs past
        // the page: a hole's placeholder draws on the grey band around it.
        const QRegion area = m_hasPendingDirty ? m_pendingDirty : QRegion(m_layout.edgeInner);
        // The region from writeFrames serves one reaction only; a later change from elsewhere must
        // not be limited to it.
        m_hasPendingDirty = false;
        // Only the changed part of the page is drawn again; the rest of the cache stands.
        m_cacheDirty += area.intersected(page).translated(-page.topLeft());
        // This area is in widget coordinates and may include the grey band round the page, which
        // is not part of the cache.
        update(area.intersected(m_layout.edgeInner));
    } else {
        m_designSize = size;
        m_hasPendingDirty = false;
        computeLayout();
        // The old picture has the old page's proportions, so dropping it forces a full redraw at
        // the next paint.
        m_cache = QImage();
        update();
    }
    refreshSelection();
}

// Later items lie on top, so the search runs from the end. The result 0 is the base item, which
// the press handler does not count as an object, and -1 means nothing is there.
int CImageCompositeCtrl::hitTest(QPoint p) const
{
    for (int i = int(m_items.size()) - 1; i >= 0; --i) {
        if (canvasRectOf(itemPixelRect(m_items[std::size_t(i)])).contains(p))
            return i;
    }
    return -1;
}

// Selects by a plain or a Shift click and tells whether an object other than the composite was
// hit. On false the press handler may start a selection band.
bool CImageCompositeCtrl::clickSelect(QPoint p, bool shift)
{
    const int hit = hitTest(p);
    const ParseItemPtr item = hit >= 0 ? m_items[std::size_t(hit)] : nullptr;
    const bool notComposite = item && item->object() != m_composite;
    if (!shift) {
        // A plain click on a selected item keeps the whole selection, so that several items can be
        // dragged together, and sends no notification.
        if (item && m_selection.Contains(item.get()))
            return notComposite;
        clearSelection();
        if (item)
            addToSelection(item, itemPixelRect(item));
        update(m_outline.drawnArea());
    } else {
        // Shift on an empty place leaves the selection alone, so that a Shift band can add to it.
        if (!item)
            return false;
        const QRect before = m_outline.drawnArea();
        if (m_selection.Contains(item.get())) {
            m_outline.RemoveRect(itemPixelRect(item));
            m_frames.removeFrame(ConvertFrameInto(itemDesignFrame(item), m_designSize.units));
            m_selection.Remove(item.get());
            // The item now last in the selection decides the state and the handle style.
            if (m_selection.IsEmpty())
                m_selectionState = 0;
            else
                setStateFor(m_selection[m_selection.GetCount() - 1]);
        } else {
            addToSelection(item, itemPixelRect(item));
        }
        update(before);
        update(m_outline.drawnArea());
    }
    if (m_user)
        m_user->OnSelectionChange();
    return notComposite;
}

// The index must be valid in m_items. The reference stays good across the calls, because they
// change the selection and not that list.
void CImageCompositeCtrl::replaceSelectionBy(int index)
{
    clearSelection();
    const ParseItemPtr& item = m_items[std::size_t(index)];
    addToSelection(item, itemPixelRect(item));
    update(m_outline.drawnArea());
    if (m_user)
        m_user->OnSelectionChange();
}

// Repeated Ctrl clicks step down through the items lying under one point and start again at the
// top. If items 0, 1 and 3 of four lie there, the clicks select 3, 1, 0 and then 3 again.
void CImageCompositeCtrl::ctrlClickSelect(QPoint p)
{
    const int n = int(m_items.size());
    if (n == 0)
        return;
    const auto under = [&](int i) { return canvasRectOf(itemPixelRect(m_items[std::size_t(i)])).contains(p); };
    int from = n;   // none selected under the point: the search begins above the top
    for (int i = 0; i < n; ++i) {
        if (under(i) && m_selection.Contains(m_items[std::size_t(i)].get())) {
            from = i;
            break;
        }
    }
    int found = -1;
    for (int k = 1; k <= n; ++k) {
        // The remainder of a negative number is negative in C++, so n is added: from 0 with k 1
        // and n 4, -1 becomes 3. The last step, k equal to n, comes back to the starting item, so
        // a lone item is found again.
        const int i = ((from - k) % n + n) % n;
        if (under(i)) {
            found = i;
            break;
        }
    }
    if (found >= 0) {
        replaceSelectionBy(found);
        return;
    }
    // With nothing under the point the selection stays as it was, yet the user object is still
    // called.
    if (m_user)
        m_user->OnSelectionChange();
}

// Steps from the item selected last; with nothing selected it takes the base item. Tab goes to the
// next lower index and Shift+Tab to the next higher, both wrapping round.
void CImageCompositeCtrl::tabSelect(bool backwards, bool ctrl)
{
    const int n = int(m_items.size());
    if (n == 0)
        return;
    if (m_selection.IsEmpty()) {
        replaceSelectionBy(0);
        return;
    }
    const int i = indexOf(m_selection[m_selection.GetCount() - 1]);
    if (i < 0)
        return;
    int next = 0;
    if (!ctrl) {
        next = backwards ? (i + 1) % n : (i - 1 + n) % n;
    } else {
        // Ctrl steps among the objects only and leaves the base item out. With n 4, Tab goes from
        // 1 to 3 and Shift+Tab from 3 to 1; when the base item itself is selected, nothing
        // happens.
        if (i == 0 || n < 2)
            return;
        if (!backwards)
            next = i == 1 ? n - 1 : i - 1;
        else
            next = i == n - 1 ? 1 : i + 1;
    }
    replaceSelectionBy(next);
}

// Selects the first item showing this object; if none does, the selection stays.
void CImageCompositeCtrl::SelectObject(const ImagePtr& object)
{
    if (!m_parse)
        return;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (!IsDifferentObject(m_items[i]->object().get(), object.get())) {
            replaceSelectionBy(int(i));
            return;
        }
    }
}

// A null or empty array clears the selection, and null entries are skipped. The user object is
// told in each of these cases.
void CImageCompositeCtrl::SetSelection(const ParseItemArray* items)
{
    if (!m_parse)
        return;
    clearSelection();
    if (items) {
        for (const ParseItemPtr& item : *items) {
            if (item)
                addToSelection(item, itemPixelRect(item));
        }
    }
    update(m_outline.drawnArea());
    if (m_user)
        m_user->OnSelectionChange();
}

// One base item or the composite itself in the selection makes all of it undeletable, and an empty
// selection is not deletable either.
bool CImageCompositeCtrl::SelectionDeletable() const
{
    if (m_selection.IsEmpty())
        return false;
    for (const ParseItemPtr& item : m_selection) {
        if (indexOf(item) == 0 || item->object() == m_composite)
            return false;
    }
    return true;
}

// The removals run inside writeFrames, so however many items go, the canvas reacts once.
void CImageCompositeCtrl::DeleteSelection()
{
    if (m_selection.IsEmpty())
        return;
    writeFrames([&](bool& removed) {
        while (!m_selection.IsEmpty()) {
            // A copy of the pointer, not a reference: the entry is removed from the selection just
            // below while the item is still needed.
            const ParseItemPtr item = m_selection[0];
            // An item that cannot be removed still leaves the selection, so the loop ends.
            m_selection.RemoveAt(0);
            vekImage::IComposite* parent = parentComposite(item);
            if (!parent)
                continue;
            parent->Remove(com::Variant::fromUnknown(item->object()));
            removed = true;
        }
    });
    // If no item could be removed, no change reaction has run, and the outline of the emptied
    // selection still has to go.
    rebuildOutline();
}

QRegion CImageCompositeCtrl::selectionDirtyRegion() const
{
    // Each object's own rectangle, not their common bounds: a drag of objects far apart leaves
    // what lies between them as it is drawn. An object's rectangle is all it draws on (a text's
    // line longer than its frame, its effects' reach), and its frame with the placeholder's edges.
    QRegion area;
    vekImage::DrawContext context;
    context.mapping = m_layout.pageMapping;
    context.pageFrame = m_layout.pageFrame;
    for (const ParseItemPtr& item : m_selection) {
        QRect r = canvasRectOf(itemPixelRect(item)).adjusted(-2, -2, 2, 2);
        if (const ImagePtr object = item->object())
            r |= object->drawnBounds(context, item->frame());
        area += r;
    }
    return area;
}

// Records where the pointer, the anchor and each item stood. Every later move is computed from
// these records and not from the previous move, so rounding and snapping do not add up along the
// drag.
void CImageCompositeCtrl::startDrag(QPoint p, int mode, int handle)
{
    const TVekFrame enclosing = m_frames.enclosing();
    TVekPoint anchor = FrameAnchor(enclosing, handle);
    anchor = anchor.ConvertUnits(m_designSize.units);
    // Inches, millimetres and twips convert into one another. Any other mix of units has no fixed
    // ratio, so the drag is refused and m_dragMode stays as it was, which the press handler
    // checks.
    if (enclosing.units != m_designSize.units
        && !((enclosing.units == vekImage::VekUnitInch || enclosing.units == vekImage::VekUnitMillimetre
              || enclosing.units == vekImage::VekUnitTwips)
             && (m_designSize.units == vekImage::VekUnitInch || m_designSize.units == vekImage::VekUnitMillimetre
                 || m_designSize.units == vekImage::VekUnitTwips)))
        return;
    m_lastPoint = p;
    const QPointF anchorPixel = m_layout.toPixel(anchor.x, anchor.y);
    // The distance from the anchor to the press point. A press at (105, 52) on an anchor at (100,
    // 50) gives (5, 2), and a pointer at (205, 102) later snaps the anchor from (200, 100).
    m_anchorOffset = QPointF(p) - anchorPixel;
    m_startRecord = anchor;
    m_grabbed = handle;
    m_startEnclosing = ConvertFrameInto(enclosing, m_designSize.units);
    // Parallel to the selection: entry i is the frame that item i had when the drag began.
    m_startFrames.clear();
    for (const ParseItemPtr& item : m_selection)
        m_startFrames.push_back(itemDesignFrame(item));
    m_dragMode = mode;
    m_dragFlag = false;
    m_firstMove = true;
    update(m_outline.drawnArea());
    // Called even if the pointer never moves; the release answers it with OnChangeEnd.
    if (m_user)
        m_user->OnChangeBegin();
}

// Gives the whole way from the start, not the step since the last event: an anchor that began at
// 2.0 and snaps to 2.5 and then 3.0 yields 0.5 and then 1.0. False means no movement or units that
// cannot be compared.
bool CImageCompositeCtrl::dragOffset(QPoint p, double& dx, double& dy) const
{
    if (p == m_lastPoint)
        return false;
    // The grabbed anchor is what snaps, so a grab in a corner's third puts that corner on the grid.
    const SnapResult snapped = m_layout.snap(QPointF(p) - m_anchorOffset);
    if (snapped.design.units != m_startRecord.units)
        return false;
    dx = snapped.design.x - m_startRecord.x;
    dy = snapped.design.y - m_startRecord.y;
    return true;
}

void CImageCompositeCtrl::dragMove(QPoint p)
{
    double dx = 0.0, dy = 0.0;
    if (!dragOffset(p, dx, dy))
        return;
    m_lastPoint = p;
    writeFrames([&](bool& written) {
        for (std::size_t i = 0; i < m_selection.GetCount() && i < m_startFrames.size(); ++i) {
            writeItemFrame(m_selection[i], MovedFrame(m_startFrames[i], m_startRecord.units, dx, dy));
            written = true;
        }
    });
}

// Resizes the items by what the drag does to the box enclosing them all, so that a group keeps its
// arrangement.
void CImageCompositeCtrl::dragResize(QPoint p, bool shift)
{
    double dx = 0.0, dy = 0.0;
    if (!dragOffset(p, dx, dy))
        return;
    const FrameExtents box = CanvasFrameSet::extents(m_startEnclosing);
    // A refused box leaves the items and m_lastPoint as the last accepted move left them.
    if (!ResizedBox(box, m_grabbed, dx, dy))
        return;
    m_lastPoint = p;
    writeFrames([&](bool& written) {
        for (std::size_t i = 0; i < m_selection.GetCount() && i < m_startFrames.size(); ++i) {
            const std::optional<TVekFrame> frame
                = ResizedFrame(m_startFrames[i], m_startRecord.units, box, m_grabbed, dx, dy, shift);
            // An item for which no frame results is skipped; the others are still resized.
            if (!frame)
                continue;
            writeItemFrame(m_selection[i], *frame);
            written = true;
        }
    });
    if (m_firstMove) {
        m_firstMove = false;
        updateCursor();
    }
}

// Every edit the canvas makes passes through here. The callback sets its flag as soon as one item
// has changed, so that a failure halfway still gets the changed items redrawn before the error
// goes on to the caller.
void CImageCompositeCtrl::writeFrames(const std::function<void(bool& written)>& writeAll)
{
    const QRegion before = selectionDirtyRegion();
    bool written = false;
    std::exception_ptr failure;
    {
        // The flag keeps the listener from rebuilding the selection while the callback walks
        // through it. The scope has to end before changeReaction is called, which returns at once
        // while the flag is set.
        CanvasSuppressScope suppress(m_suppress);
        try {
            writeAll(written);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (written) {
        // The redraw covers where the objects were and where they are now.
        m_pendingDirty = before;
        m_hasPendingDirty = true;
        // Also parses the composite again, so that the selected items report their new places
        // below.
        changeReaction();
        const QRegion after = selectionDirtyRegion();
        // The cache counts from the page's corner, not the widget's: with the page at (30, 40),
        // the widget pixel (50, 60) is (20, 20) in the cache.
        m_cacheDirty += after.intersected(m_layout.pageRect).translated(-m_layout.pageRect.topLeft());
        update(after);
    }
    // Thrown only now, when the canvas again shows what the composite holds.
    if (failure)
        std::rethrow_exception(failure);
}

// Finishes a selection band: without Shift the items it catches replace the selection, with Shift
// they are added to it.
void CImageCompositeCtrl::endBand(bool shift)
{
    const QRect band = m_selectionBand.rect();
    update(band.adjusted(-1, -1, 1, 1));
    m_dragMode = DragNone;
    // A band of at most one pixel is a mere click, which the press has already dealt with, so the
    // selection stays.
    if (band.width() <= 1 && band.height() <= 1)
        return;
    if (!shift)
        clearSelection();
    // The loop starts at 1 so that a band does not catch the base item.
    for (std::size_t i = 1; i < m_items.size(); ++i) {
        const ParseItemPtr& item = m_items[i];
        const TVekFrame pixel = item->pixelFrame();
        // An item is caught by its centre, not by its whole area. The floor keeps centres left of
        // or above the origin right: -0.5 becomes -1, where a plain cast would give 0.
        if (!band.contains(QPoint(int(std::floor(pixel.x)), int(std::floor(pixel.y)))) || m_selection.Contains(item.get()))
            continue;
        m_outline.AddRect(itemBandRect(item));
        m_frames.addFrame(ConvertFrameInto(itemDesignFrame(item), m_designSize.units));
        m_selection.Add(item);
        m_selectionState = 1;
        m_outline.setHandleStyle(CDragFrame::HandlesInverted);
    }
    if (m_user)
        m_user->OnSelectionChange();
    update();
}

// Moves or resizes the selected items by arrow key, with the steps counted in multiples of the
// distance from the settings. Unlike a drag it is not enclosed in OnChangeBegin and OnChangeEnd.
void CImageCompositeCtrl::nudge(int stepX, int stepY, bool resize)
{
    if (!m_composite || m_selection.IsEmpty() || !m_layout.pageValid)
        return;
    double nx = 0.0, ny = 0.0;
    if (!NudgeDistance(DesignerSettings::current(), m_designSize.units, nx, ny))
        return;
    writeFrames([&](bool& written) {
        for (const ParseItemPtr& item : m_selection) {
            // The composite is the page itself and has no place within a parent to shift.
            if (item->object() == m_composite)
                continue;
            const std::optional<TVekFrame> frame
                = NudgedFrame(itemDesignFrame(item), m_designSize.units, stepX, stepY, nx, ny, resize);
            if (!frame)
                continue;
            // The user object may alter the frame before it is written; 9 is the number of the
            // centre handle.
            const TVekFrame adjusted = m_user ? m_user->AdjustFrame(*frame, 9) : *frame;
            writeItemFrame(item, adjusted);
            written = true;
        }
    });
}

// Picks the cursor by precedence: placing mode first, then a selection without draggable handles,
// then a drag under way, and last the handle under the pointer. Handle k uses entry k - 1, and
// handles four apart, such as 1 and 5, share a shape.
void CImageCompositeCtrl::updateCursor()
{
    static const Qt::CursorShape kHandleCursors[9] = {Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor,
                                                       Qt::SizeHorCursor,  Qt::SizeFDiagCursor, Qt::SizeVerCursor,
                                                       Qt::SizeBDiagCursor, Qt::SizeHorCursor, Qt::SizeAllCursor};
    if (m_placingMode == 1) {
        setCursor(m_appCursors[2]);
        return;
    }
    if (m_selectionState != 1) {
        setCursor(m_appCursors[1]);
        return;
    }
    if (m_dragMode == DragMoving) {
        setCursor(Qt::SizeAllCursor);
        return;
    }
    if (m_dragMode == DragResizing && m_grabbed >= 1 && m_grabbed <= 8) {
        setCursor(kHandleCursors[m_grabbed - 1]);
        return;
    }
    // The position is asked for here because key events, which also lead to this method, carry
    // none.
    const int hit = m_outline.HitTest(mapFromGlobal(QCursor::pos()));
    if (hit >= 1 && hit <= 9)
        setCursor(kHandleCursors[hit - 1]);
    else
        setCursor(m_appCursors[1]);
}

bool CImageCompositeCtrl::event(QEvent* e)
{
    // Tab and Backtab select the neighbouring object instead of moving the focus.
    if (e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        // Shift+Tab can arrive as Backtab or as Tab with the Shift modifier, so both forms count
        // as backwards.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            runGuarded([&] {
                if (m_composite)
                    tabSelect(key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier),
                              key->modifiers() & Qt::ControlModifier);
            });
            // Reported as handled even without a composite, so Tab does not carry the focus out of
            // the canvas.
            return true;
        }
    }
    return QWidget::event(e);
}

// Arrow keys nudge by one step, or by ten with Ctrl; Shift resizes instead of moving. Other keys
// go on to the base class.
void CImageCompositeCtrl::keyPressEvent(QKeyEvent* e)
{
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const int step = ctrl ? 10 : 1;
    int sx = 0, sy = 0;
    switch (e->key()) {
    case Qt::Key_Left: sx = -step; break;
    case Qt::Key_Right: sx = step; break;
    case Qt::Key_Up: sy = -step; break;
    case Qt::Key_Down: sy = step; break;
    case Qt::Key_Control:
        updateCursor();
        QWidget::keyPressEvent(e);
        return;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    runGuarded([&] { nudge(sx, sy, shift); });
}

void CImageCompositeCtrl::keyReleaseEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Control)
        updateCursor();
    QWidget::keyReleaseEvent(e);
}

// Runs in two parts: first the press may change the selection, then the outline that results
// decides between a drag and a selection band. One press can therefore select an object and start
// moving it.
void CImageCompositeCtrl::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    // Qt grabs the mouse for the widget pressed on until the release: the capture.
    runGuarded([&] {
        const QPoint p = e->position().toPoint();
        if (m_user)
            m_user->OnActivate();
        if (!m_composite || !m_layout.pageValid)
            return;
        if (m_placingMode == 1) {
            m_dragMode = DragPlacing;
            m_placingBand.start = m_placingBand.current = p;
            // Both ends start at the press point. The pixel ends follow the pointer exactly, while
            // the design ends are snapped.
            m_placingBand.startDesign = m_placingBand.currentDesign = m_layout.snap(QPointF(p)).design;
            if (m_user)
                m_user->OnPlaceBegin();
            return;
        }
        const bool ctrl = e->modifiers() & Qt::ControlModifier;
        const bool shift = e->modifiers() & Qt::ShiftModifier;
        // Tested before the selection step, which may replace the outline.
        const int pressedHandle = m_outline.HitTest(p);
        const bool onHandle = m_selectionState == 1 && pressedHandle >= 1 && pressedHandle <= 8;
        bool hitObject = false;
        // Stays true unless the press falls on a handle or inside the bounds of the current
        // selection, where the selection must survive for the drag.
        bool stepRan = true;
        if (ctrl) {
            ctrlClickSelect(p);
            // Index 0, the base item, does not count as an object, so a band may still start over
            // the bare page.
            hitObject = hitTest(p) > 0;
        } else if (m_selectionState != 1 || (shift && !onHandle) || (m_outline.HitTest(p) == 0 && !m_outline.PtInBounds(p))) {
            // Shift off the handles toggles the object under the point, also inside the
            // selection's bounds: otherwise a selected object could never be Shift-clicked away.
            hitObject = clickSelect(p, shift);
        } else {
            stepRan = false;
        }
        bool dragStarted = false;
        if (m_selectionState == 1) {
            // Tested again because the step above may have selected something else.
            const int handle = m_outline.HitTest(p);
            if (handle >= 1 && handle <= 8) {
                startDrag(p, DragResizing, handle);
            } else if (m_outline.PtInBounds(p)) {
                // The zone names the anchor nearest the press, and that anchor is what snaps
                // during the move.
                startDrag(p, DragMoving, m_outline.GetZone(p));
            }
            // startDrag may refuse, so the mode tells whether a drag really began.
            dragStarted = m_dragMode == DragMoving || m_dragMode == DragResizing;
        }
        // A press on the bare page selects the composite, which is state 2 and starts no drag, so
        // the band begins here.
        if (!dragStarted && stepRan && !hitObject) {
            m_dragMode = DragSelecting;
            m_selectionBand.start = m_selectionBand.current = p;
        }
        updateCursor();
    });
}

// With the left button up it only keeps the cursor right; with it down it feeds the gesture that
// the press began.
void CImageCompositeCtrl::mouseMoveEvent(QMouseEvent* e)
{
    if (!(e->buttons() & Qt::LeftButton) || !m_composite) {
        if (m_dragMode == DragNone)
            updateCursor();
        return;
    }
    runGuarded([&] {
        const QPoint p = e->position().toPoint();
        switch (m_dragMode) {
        case DragPlacing:
            // Requested for the old band and again for the new one, so that a shrinking band
            // leaves nothing behind.
            update(m_placingBand.rect().adjusted(-1, -1, 1, 1));
            m_placingBand.current = p;
            m_placingBand.currentDesign = m_layout.snap(QPointF(p)).design;
            update(m_placingBand.rect().adjusted(-1, -1, 1, 1));
            if (m_user)
                m_user->OnPlaceMove();
            break;
        case DragSelecting:
            update(m_selectionBand.rect().adjusted(-1, -1, 1, 1));
            m_selectionBand.current = p;
            update(m_selectionBand.rect().adjusted(-1, -1, 1, 1));
            break;
        case DragMoving: dragMove(p); break;
        case DragResizing: dragResize(p, e->modifiers() & Qt::ShiftModifier); break;
        default: break;
        }
    });
}

void CImageCompositeCtrl::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !m_composite) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    runGuarded([&] {
        switch (m_dragMode) {
        case DragPlacing:
            update(m_placingBand.rect().adjusted(-1, -1, 1, 1));
            // The mode is reset before the callback, so that a repaint it causes no longer shows
            // the band.
            m_dragMode = DragNone;
            if (m_user)
                m_user->OnPlaceEnd();
            break;
        case DragSelecting: endBand(e->modifiers() & Qt::ShiftModifier); break;
        case DragMoving:
        case DragResizing:
            update(m_outline.drawnArea());
            // These records hold for one drag only; the selection may be another by the next one.
            m_startFrames.clear();
            m_grabbed = 0;
            m_dragMode = DragNone;
            if (m_user)
                m_user->OnChangeEnd();
            break;
        default: break;
        }
        m_dragMode = DragNone;
        updateCursor();
    });
}

void CImageCompositeCtrl::mouseDoubleClickEvent(QMouseEvent* e)
{
    // Qt's default would run the press again; a double click only asks to edit the object.
    if (e->button() != Qt::LeftButton)
        return;
    runGuarded([&] {
        if (m_user)
            m_user->OnEditObject();
    });
}

void CImageCompositeCtrl::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // A hidden widget hears its size again at every grab: only a new size lays out anew.
    if (e->size() == m_laidOutSize)
        return;
    runGuarded([&] { Relayout(); });
}

// Makes the cached page picture match the current size, pixel ratio and colour settings, and
// redraws only what is marked dirty. The picture is in physical pixels: a page 100 wide at a ratio
// of 1.5 needs 150.
void CImageCompositeCtrl::ensureCache()
{
    const QRect page = m_layout.pageRect;
    const qreal dpr = devicePixelRatioF();
    const QSize size(int(std::ceil(page.width() * dpr)), int(std::ceil(page.height() * dpr)));
    const std::uint64_t key = CanvasColourSettingsKey();
    if (m_cache.size() != size || m_cacheColourKey != key) {
        m_cache = QImage(size, QImage::Format_ARGB32_Premultiplied);
        m_cacheColourKey = key;
        // A new image starts with undefined pixels, so all of it is dirty. The region is kept in
        // logical page pixels.
        m_cacheDirty = QRegion(QRect(QPoint(0, 0), page.size()));
    }
    if (m_cacheDirty.isEmpty() || m_cache.isNull())
        return;
    const QRegion dirty = m_cacheDirty;
    // Emptied before the drawing, so an area whose drawing throws is not tried again at every
    // paint.
    m_cacheDirty = QRegion();
    redrawCache(dirty);
}

// Draws the composite into the given part of the cache, with the clip leaving the rest of the
// picture as it was.
void CImageCompositeCtrl::redrawCache(const QRegion& pageArea)
{
    ++m_cacheRedraws;
    const qreal dpr = devicePixelRatioF();
    QRegion physical;
    // Each rectangle is scaled and widened to whole pixels, so no seam is left: start 1 and width
    // 1 at a ratio of 1.5 span 1.5 to 3, and pixels 1 and 2 are drawn.
    for (const QRect& r : pageArea)
        physical += QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr).toAlignedRect();
    physical &= m_cache.rect();
    QPainter painter(&m_cache);
    painter.setClipRegion(physical);
    // The area still holds the old picture, which would show through wherever the composite paints
    // nothing.
    painter.fillRect(physical.boundingRect(), Qt::white);
    // The mapping is made for the image itself, with the page filling it from (0, 0), not for the
    // page's place in the widget.
    vekImage::TVekMapping mapping(TVekRect(0, 0, m_cache.width(), m_cache.height()));
    mapping.ToPixels(m_layout.pageFrame, TVekRect(0, 0, m_cache.width(), m_cache.height()));
    static const vekImage::TVekRenderRecord kFixedRecord = [] {
        vekImage::TVekRenderRecord record;
        record.kind = 0;
        record.frame = TVekFrame(vekImage::VekUnitRelative, 0.0, 0.0, 1.0, 1.0, 0.0);
        return record;
    }();
    colour::IcmDisplay display(&m_cache);
    // Must stay alive until the drawing below is done.
    const vekImage::LayerEffectsCacheScope keptEffects(m_effectsCache);
    const HRESULT hr = display.DrawImage(QString(), *m_composite, painter, mapping, m_layout.pageFrame, kFixedRecord, 2);
    (void)hr;   // a refused profile draws nothing more; the page stays white
    // The white fill may have wiped out part of the border, so the whole border is drawn again
    // without the clip. The half-pixel offsets put the line on the centres of the outermost
    // pixels.
    painter.setClipping(false);
    painter.setPen(QColor(128, 128, 128));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(0.5, 0.5, m_cache.width() - 1.0, m_cache.height() - 1.0));
}

void CImageCompositeCtrl::paintRulers(QPainter& painter, const QRegion& update)
{
    if (!m_layout.rulersShown)
        return;
    const QColor face = palette().color(QPalette::Button);
    const QColor shadow = palette().color(QPalette::Dark);
    QFont font(GetDefaultUIFontName());
    font.setPixelSize(std::max(1, dpiY() / 10));
    painter.setFont(font);
    if (update.intersects(m_layout.horizontalRuler)) {
        painter.fillRect(m_layout.horizontalRuler, face);
        painter.setPen(shadow);
        for (const QLine& line : m_layout.horizontalTicks)
            painter.drawLine(line);
        // The label's anchor is the top left corner; the box of 200 by 200 merely gives the text
        // room.
        for (const RulerLabel& label : m_layout.horizontalLabels)
            painter.drawText(QRect(label.anchor, QSize(200, 200)), Qt::AlignLeft | Qt::AlignTop, label.text);
    }
    if (update.intersects(m_layout.verticalRuler)) {
        painter.fillRect(m_layout.verticalRuler, face);
        painter.setPen(shadow);
        for (const QLine& line : m_layout.verticalTicks)
            painter.drawLine(line);
        for (const RulerLabel& label : m_layout.verticalLabels) {
            // Saved for each label, because the shift and the turn would otherwise add up from one
            // to the next. Turned by -90 degrees, the text runs upwards from its anchor.
            painter.save();
            painter.translate(label.anchor);
            painter.rotate(-90.0);
            painter.drawText(QRect(0, 0, 200, 200), Qt::AlignLeft | Qt::AlignTop, label.text);
            painter.restore();
        }
    }
}

void CImageCompositeCtrl::paintHolePlaceholders(QPainter& painter) const
{
    // An empty hole or holder draws nothing of its own: on screen only, its frame, a light fill
    // and a cross show where the pictures will go. Print never passes here.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (std::size_t i = 1; i < m_items.size(); ++i) {
        const vekImage::ParseItemPtr& item = m_items[i];
        // Only items whose object is a hole get a placeholder.
        if (!item || !com::queryInterface<vekImage::IImageHole>(item->object()))
            continue;
        const vekImage::TVekFrame f = item->pixelFrame();
        // Listed in order round the frame, so that entries 0 and 2, and 1 and 3, are opposite
        // corners and give the cross. The pens of width 0 stay one pixel wide at any scale.
        const vekImage::TVekPoint corners[] = {f.GetTopLeft(), f.GetTopRight(), f.GetBottomRight(), f.GetBottomLeft()};
        QPolygonF outline;
        for (const vekImage::TVekPoint& p : corners)
            outline << QPointF(p.x, p.y);
        painter.setPen(QPen(kCanvasPlaceholderLine, 0, Qt::DashLine));
        painter.setBrush(kCanvasPlaceholderFill);
        painter.drawPolygon(outline);
        painter.setPen(QPen(kCanvasPlaceholderLine, 0, Qt::DotLine));
        painter.drawLine(outline[0], outline[2]);
        painter.drawLine(outline[1], outline[3]);
        paintPlaceholderLabel(painter, outline.boundingRect(), CanvasPlaceholderLabel(item));
    }
    painter.restore();
}

void CImageCompositeCtrl::paintPlaceholderLabel(QPainter& painter, const QRectF& frame, const QString& label) const
{
    // At the top of the frame, on a light backing so that the cross does not run through it;
    // cut to the frame's width, since a label never reaches outside its hole.
    if (label.isEmpty() || frame.width() < 12.0 || frame.height() < 8.0)
        return;
    QFont font(GetDefaultUIFontName());
    // A sixth of the frame's height, but at least 7 pixels and at most a seventh of the
    // resolution. At 96 dpi a frame 120 high wants 20 and gets 13, while one 30 high wants 5 and
    // gets 7.
    font.setPixelSize(std::clamp(int(frame.height() / 6.0), 7, std::max(7, dpiY() / 7)));
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const double margin = 2.0;
    // Four margins are kept free, two for the box's own padding and two outside it. In a frame 100
    // wide the text may take 92, the box 96, and 2 remain on each side.
    const QString shown = elidedtext::elided(metrics, label, Qt::ElideRight, frame.width() - 4.0 * margin);
    if (shown.isEmpty())
        return;
    const double width = metrics.horizontalAdvance(shown) + 2.0 * margin;
    const QRectF box(frame.center().x() - width / 2.0, frame.top() + margin, width,
                     std::min(metrics.height() + margin, frame.height() - 2.0 * margin));
    painter.fillRect(box, QColor(255, 255, 255, 200));
    painter.setPen(kCanvasPlaceholderLine);
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

// Looks for a text in a fixed order: the object's own label, then the name its parent composite
// gives it, then a general word. Blank texts count as missing.
QString CanvasPlaceholderLabel(const vekImage::ParseItemPtr& item)
{
    if (!item)
        return {};
    const vekImage::ImagePtr object = item->object();
    if (const auto labeled = com::queryInterface<vekImage::ILabeledImage>(object)) {
        const QString label = labeled->label().toString().trimmed();
        if (!label.isEmpty())
            return label;
    }
    if (const vekImage::ParseItemPtr parent = item->parent()) {
        if (const auto composite = com::queryInterface<vekImage::IComposite>(parent->object())) {
            const com::Variant key = com::Variant::fromUnknown(object);
            // The name is asked for only when the composite really lists the object.
            if (composite->IndexOf(key) >= 0) {
                const QString name = composite->GetItemName(key).trimmed();
                if (!name.isEmpty())
                    return name;
            }
        }
    }
    return com::queryInterface<vekImage::ILabeledImage>(object) ? QCoreApplication::translate("designer", "Labeled image")
                                                                : QCoreApplication::translate("designer", "Image");
}

// Draws what lies over the page but is not part of the design, which is why none of it goes into
// the cache. The order sets what covers what, with the cut marks on top.
void CImageCompositeCtrl::paintOverlays(QPainter& painter)
{
    painter.save();
    painter.setClipRect(m_layout.edgeInner);
    paintHolePlaceholders(painter);
    if (m_layout.gridShown) {
        // Inverting the pixels beneath keeps the marks visible on any picture.
        painter.setCompositionMode(QPainter::RasterOp_NotDestination);
        painter.setPen(Qt::black);
        QPolygon points;
        points.reserve(int(m_layout.markerPoints.size() * 8 + m_layout.markerPixels.size()));
        for (const QPoint& p : m_layout.markerPoints) {
            const int x = p.x(), y = p.y();
            // Eight pixels form a small X of 4 by 4: for the point (10, 10) its corners lie at 8
            // and 11 both ways.
            points << QPoint(x - 2, y - 2) << QPoint(x + 1, y - 2) << QPoint(x - 1, y - 1) << QPoint(x, y - 1)
                   << QPoint(x - 1, y) << QPoint(x, y) << QPoint(x - 2, y + 1) << QPoint(x + 1, y + 1);
        }
        for (const QPoint& p : m_layout.markerPixels)
            points << p;
        painter.drawPoints(points);
        // Back to normal drawing, or everything after this would be inverted as well.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (m_dragMode == DragPlacing && m_showPlacingBand) {
        painter.setCompositionMode(QPainter::RasterOp_NotDestination);
        painter.fillRect(m_placingBand.rect(), Qt::black);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (m_dragMode == DragSelecting && m_showSelectionBand) {
        painter.setCompositionMode(QPainter::RasterOp_NotDestination);
        QPen pen(Qt::black, 0, Qt::DotLine);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(m_selectionBand.rect());
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    // A move or a resize shows the outline even when it is otherwise switched off.
    if (!m_selection.IsEmpty()
        && (m_dragMode == DragMoving || m_dragMode == DragResizing || m_showOutline))
        m_outline.Draw(painter);
    if (m_layout.cutMarksShown) {
        QPen dashDot(QColor(255, 0, 0), 0, Qt::DashDotLine);
        painter.setPen(dashDot);
        for (const QLine& line : m_layout.cutMarksA)
            painter.drawLine(line);
        QPen dash(QColor(255, 0, 0), 0, Qt::DashLine);
        painter.setPen(dash);
        for (const QLine& line : m_layout.cutMarksB)
            painter.drawLine(line);
    }
    painter.restore();
}

// Paints from the outside in: rulers, sunken frame, grey bands, the page from its cache, then the
// overlays.
void CImageCompositeCtrl::paintEvent(QPaintEvent* e)
{
    // Painting never lets an error out: what failed is left grey.
    try {
        QPainter painter(this);
        // A drag's update is many small rectangles across the page: each area is painted only
        // where the update reaches it, since a large fill or blit under a clip of many parts
        // still walks every line of its own rectangle.
        const QRegion update = e->region();
        const auto fillWithin = [&](const QRect& area, const QColor& colour) {
            for (const QRect& r : update) {
                const QRect part = r & area;
                if (!part.isEmpty())
                    painter.fillRect(part, colour);
            }
        };
        paintRulers(painter, update);
        QStyleOptionFrame frame;
        frame.initFrom(this);
        frame.rect = m_layout.canvasRect;
        frame.lineWidth = kCanvasEdge;
        frame.midLineWidth = 0;
        frame.state |= QStyle::State_Sunken;
        fillWithin(m_layout.canvasRect, palette().color(QPalette::Window));
        style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);
        // Keeps the bands and the page from painting over the frame just drawn.
        painter.setClipRect(m_layout.edgeInner);
        for (const QRect& band : {m_layout.bandAbove, m_layout.bandLeft, m_layout.bandRight, m_layout.bandBelow})
            fillWithin(band, kCanvasGrey);
        // Leaves before the cache is touched, since drawing it needs a composite.
        if (!m_composite || !m_layout.pageValid) {
            painter.fillRect(m_layout.pageRect, kCanvasGrey);
            return;
        }
        if (update.intersects(m_layout.pageRect)) {
            ensureCache();
            const QRect page = m_layout.pageRect;
            // The sizes differ when the pixel ratio is not 1; the whole picture is then scaled
            // into the page's rectangle.
            if (m_cache.size() == page.size()) {
                // One pixel of the cache to one of the widget: the parts are copied as they are.
                for (const QRect& r : update) {
                    const QRect part = r & page;
                    if (!part.isEmpty())
                        painter.drawImage(part.topLeft(), m_cache, part.translated(-page.topLeft()));
                }
            } else {
                painter.drawImage(QRectF(page), m_cache);
            }
        }
        painter.setClipping(false);
        paintOverlays(painter);
    } catch (...) {
    }
}

} // namespace designer
