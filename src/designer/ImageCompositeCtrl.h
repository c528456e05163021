// CImageCompositeCtrl: the designer's canvas. It shows a design's composite fitted into the
// window (no zoom, no scrolling) with rulers, grid and cut marks, keeps the selection of its
// objects, and turns mouse and keyboard input into selection, moves, resizes and nudges, told to
// its user (the designer view) through CImageCompositeCtrlUser.
#pragma once

#include "designer/CanvasFrameSet.h"
#include "designer/CanvasLayout.h"
#include "designer/DragFrame.h"
#include "designs/CutMarks.h"
#include "details/ParseItemArray.h"
#include "imaging/effects/EffectObjects.h"
#include "imaging/model/Composite.h"
#include "imaging/model/Layout.h"

#include <QCursor>
#include <QImage>
#include <QRegion>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace designer {

// The canvas's user: the ten callbacks, in this order.
class CImageCompositeCtrlUser {
public:
    virtual ~CImageCompositeCtrlUser() = default;
    virtual void OnActivate() = 0;
    virtual void OnEditObject() = 0;
    virtual void OnPlaceBegin() = 0;
    virtual void OnPlaceMove() = 0;
    virtual void OnPlaceEnd() = 0;
    virtual void OnSelectionChange() = 0;
    // A frame about to be written by a keyboard edit; the user answers the frame to write.
    virtual vekImage::TVekFrame AdjustFrame(const vekImage::TVekFrame& frame, std::int16_t code) = 0;
    virtual void OnChange() = 0;
    virtual void OnChangeBegin() = 0;
    virtual void OnChangeEnd() = 0;
};

class CImageCompositeCtrl : public QWidget {
public:
    enum DragMode { DragNone = 0, DragPlacing = 1, DragSelecting = 2, DragMoving = 3, DragResizing = 4 };

    explicit CImageCompositeCtrl(CImageCompositeCtrlUser* user, QWidget* parent = nullptr);
    ~CImageCompositeCtrl() override;

    // Replaces the composite (null: none); the same one again changes nothing.
    void SetImage(const vekImage::ImagePtr& image);
    const vekImage::ImagePtr& image() const { return m_composite; }

    void SetCutMarks(const CCutMarks& marks);
    const ParseItemArray& GetSelection() const { return m_selection; }
    void SetPlacingMode(int mode);
    void ShowPlacingBand(bool show);
    void ResetPlacingBand();
    vekImage::TVekFrame PlacingBandFrame() const;

    // After a change of the designer settings (rulers, grid, cut marks).
    void Relayout();
    void RecomputeCutMarks() { Relayout(); }
    void RecomputeGrid() { Relayout(); }

    void SelectObject(const vekImage::ImagePtr& object);
    void SetSelection(const ParseItemArray* items);
    bool SelectionDeletable() const;
    void DeleteSelection();

    // Tests and the view's screen: the display resolution to lay out with (0: the screen's).
    void setDisplayDpi(int dpiX, int dpiY);

    const CanvasLayout& canvasLayout() const { return m_layout; }
    const CanvasFrameSet& selectionFrames() const { return m_frames; }
    const CDragFrame& dragOutline() const { return m_outline; }
    int selectionState() const { return m_selectionState; }
    int dragMode() const { return m_dragMode; }
    // The objects as the canvas picks them: the base item (the composite), then its items.
    const std::vector<vekImage::ParseItemPtr>& canvasItems() const { return m_items; }
    bool changesSuppressed() const { return m_suppress; }
    // The drawn page as last cached (physical pixels).
    const QImage& pageCache() const { return m_cache; }
    // How many times any part of the page was drawn into the cache.
    int cacheRedraws() const { return m_cacheRedraws; }
    const vekImage::LayerEffectsCache& effectsCache() const { return m_effectsCache; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    class Sink;
    struct Band {
        QPoint start, current;
        vekImage::TVekPoint startDesign, currentDesign;
        QRect rect() const { return QRect(start, current).normalized(); }
    };

    void changeReaction();
    void refreshSelection();
    void rebuildParse();
    void rebuildOutline();
    void computeLayout();
    vekImage::TVekRect itemPixelRect(const vekImage::ParseItemPtr& item) const;
    vekImage::TVekRect itemBandRect(const vekImage::ParseItemPtr& item) const;
    vekImage::TVekFrame itemDesignFrame(const vekImage::ParseItemPtr& item) const;
    void writeItemFrame(const vekImage::ParseItemPtr& item, const vekImage::TVekFrame& designFrame);
    vekImage::IComposite* parentComposite(const vekImage::ParseItemPtr& item) const;
    int hitTest(QPoint p) const;
    int indexOf(const vekImage::ParseItemPtr& item) const;
    void clearSelection();
    void addToSelection(const vekImage::ParseItemPtr& item, const vekImage::TVekRect& pixels);
    void setStateFor(const vekImage::ParseItemPtr& item);
    bool clickSelect(QPoint p, bool shift);
    void ctrlClickSelect(QPoint p);
    void tabSelect(bool backwards, bool ctrl);
    void replaceSelectionBy(int index);
    void startDrag(QPoint p, int mode, int handle);
    // The snapped offset of the grabbed anchor from where the drag began; false when the point
    // is the last one or its snapped unit is not the drag's.
    bool dragOffset(QPoint p, double& dx, double& dy) const;
    void dragMove(QPoint p);
    void dragResize(QPoint p, bool shift);
    void endBand(bool shift);
    void nudge(int stepX, int stepY, bool resize);
    // Writes frames with the composite's notifications held back, then reacts once to what was
    // written, also when a write failed part way; the failure then goes on to the caller.
    void writeFrames(const std::function<void(bool& written)>& writeAll);
    void updateCursor();
    void outlineChanged(const QRect& before);
    QRegion selectionDirtyRegion() const;
    void ensureCache();
    void redrawCache(const QRegion& pageArea);
    void paintRulers(QPainter& painter, const QRegion& update);
    void paintOverlays(QPainter& painter);
    void paintHolePlaceholders(QPainter& painter) const;
    void paintPlaceholderLabel(QPainter& painter, const QRectF& frame, const QString& label) const;
    int dpiX() const;
    int dpiY() const;

    CImageCompositeCtrlUser* m_user;
    vekImage::ImagePtr m_composite;
    vekImage::IComposite* m_compositeIface = nullptr;
    vekImage::TVekSize m_designSize{vekImage::VekUnitRelative, 1.0, 1.0, 0.0};
    std::unique_ptr<Sink> m_sink;
    CCutMarks m_cutMarks;
    std::shared_ptr<vekImage::ImageLayout> m_parse;
    std::vector<vekImage::ParseItemPtr> m_items;
    ParseItemArray m_selection;
    CanvasFrameSet m_frames;
    CDragFrame m_outline{CDragFrame::HandlesInverted};
    int m_selectionState = 0;
    bool m_showOutline = true;
    bool m_showPlacingBand = true;
    bool m_showSelectionBand = true;
    int m_placingMode = 0;
    int m_dragMode = DragNone;
    bool m_dragFlag = false;
    Band m_placingBand;
    Band m_selectionBand;
    // The drag: grabbed handle or zone, the last point, the press's offset from the anchor, the
    // anchor in design units, the enclosing frame, the starting frames of the selected items.
    int m_grabbed = 0;
    QPoint m_lastPoint;
    QPointF m_anchorOffset;
    vekImage::TVekPoint m_startRecord;
    vekImage::TVekFrame m_startEnclosing;
    std::vector<vekImage::TVekFrame> m_startFrames;
    bool m_firstMove = false;
    bool m_suppress = false;
    int m_dpiX = 0;
    int m_dpiY = 0;
    CanvasLayout m_layout;
    std::array<QCursor, 3> m_appCursors;   // 202, 203 (canvas), 204 (placing)
    // The page as the engine drew it, in physical pixels; `m_cacheDirty` is what must be drawn
    // again (page coordinates), keyed on the colour settings it was drawn under.
    QImage m_cache;
    QRegion m_cacheDirty;
    std::uint64_t m_cacheColourKey = 0;
    // What the next change reaction must redraw (widget coordinates); empty: the whole page.
    QRegion m_pendingDirty;
    bool m_hasPendingDirty = false;
    int m_cacheRedraws = 0;
    // The objects' composed effect layers as last drawn into the cache: a redraw around a drag
    // composes again only the objects that changed.
    vekImage::LayerEffectsCache m_effectsCache;
    QSize m_laidOutSize;
};

// The label a hole or holder shows on its placeholder: a labeled image's label, else the item's
// name in its composite, else the kind of object.
QString CanvasPlaceholderLabel(const vekImage::ParseItemPtr& item);

// A revision of the colour settings as the canvas keys its cache on: changes with every
// applied change of the colour-management settings.
std::uint64_t CanvasColourSettingsKey();

} // namespace designer
