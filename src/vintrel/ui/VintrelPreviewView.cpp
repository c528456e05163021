#include "vintrel/ui/VintrelPreviewView.h"

#include "controls/shell/MemDC.h"
#include "designs/Design.h"
#include "designs/DesignCollection.h"
#include "document/Document.h"
#include "foundation/ApplicationEvents.h"
#include "foundation/Options.h"
#include "pages/DesignFileAnswers.h"
#include "pages/PageDrawing.h"
#include "pages/PageImages.h"
#include "print/PrintRun.h"
#include "print/PrintTo.h"
#include "vintrel/Vintrel.h"

#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QTextLayout>
#include <QFontMetrics>

#include <algorithm>
#include <map>
#include <utility>

namespace {

const QColor kPreviewBackground(192, 192, 192);
const QColor kSheetEdge(128, 128, 128);
constexpr qint64 kFetchTurnNs = 100000;
// The note's distance from the window's edges, and from the row below it.
constexpr int kNoteMargin = 12;
constexpr int kNoteGap = 6;

} // namespace

CVintrelPreviewView::CVintrelPreviewView(CVintrel& controller, IPreviewPageFactory& pages, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_pages(pages)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_pages.SetBlockedCheck([this] { return IsPrintRunActive() || !isEnabled(); });
    // The steps keep the idle cadence; the notice only lets them begin without another poll.
    m_pages.SetReadyNotice([] {});
    m_pages.SetImageFileNotice([this](const QStringList& texts) { tellImageFilesLater(texts); });
    m_clock.start();
    m_turns.setInterval(0);
    connect(&m_turns, &QTimer::timeout, this, &CVintrelPreviewView::runTurn);
    GetApplicationEventSource().Subscribe(this);
    controller.Subscribe(this);
}

CVintrelPreviewView::~CVintrelPreviewView() = default;

int CVintrelPreviewView::OnEvent(EventSource*, Event* event)
{
    if (dynamic_cast<VintrelStartEvent*>(event))
        return 0;
    if (dynamic_cast<VintrelStopEvent*>(event)) {
        clear();
    } else if (dynamic_cast<VintrelSubjectsSelectedEvent*>(event) || dynamic_cast<VintrelPackageIncludeEvent*>(event)
               || dynamic_cast<VintrelPackageOrderEvent*>(event) || dynamic_cast<VintrelPackQueueSelectedEvent*>(event)
               || dynamic_cast<VintrelPackItemsEvent*>(event)) {
        // An edited queue changes the pack items as a new queue does. A subject shown may wait
        // for a folder mounted late: its first look is not put off.
        m_lookSoon = true;
        rebuild();
    } else if (dynamic_cast<ImageFilesRead*>(event)) {
        // Photos read elsewhere fill the pages that waited for them; the rest stay as drawn.
        if (m_pages.PhotosRead())
            scheduleWork();
    } else if (dynamic_cast<DesignsChange*>(event)) {
        // A template saved or changed on disk: the pages shown are built again from it. The note
        // on a missing or empty design folder may come or go.
        m_pages.DropPages();
        if (m_pages.HasSubject())
            rebuild();
        else
            update();
    } else if (dynamic_cast<IdleTimeEvent*>(event)) {
        lookAgainWhenDue();
        m_pages.NotePhotosProgress();
        // Never asks for more idle time: the steps keep the application's own cadence.
        idleStep();
        scheduleWork();
        tellImageFilesWhenDone();
        redrawReturnedPictures();
    }
    return 0;
}

void CVintrelPreviewView::lookAgainWhenDue()
{
    // A subject without pages, or with pages whose templates are not found, may be waiting for
    // a design folder that was missing or a share mounted late: the collection looks whether its
    // folders changed, watching or not. The look costs a call on every folder of the library,
    // and the mounts, the folders watched and a subject shown ask for one of their own: idle
    // time asks seldom.
    if (!m_pages.HasSubject())
        return;
    const qint64 now = m_clock.nsecsElapsed();
    // The files of the designs shown are compared as seldom: no watch hears a copy over one on a
    // share, and a check costs a look at those files alone.
    if (now - m_lastCheckNs >= kLookAgainEveryNs) {
        m_lastCheckNs = now;
        DesignCollection::instance().CheckDesignFilesInUse(false);
    }
    if (!m_pages.Entries().empty() && !m_pages.WaitsForDesigns())
        return;
    if (!std::exchange(m_lookSoon, false) && now - m_lastLookNs < kLookAgainEveryNs)
        return;
    m_lastLookNs = now;
    DesignCollection::instance().LookAgainIfFoldersChanged();
}

void CVintrelPreviewView::rebuild()
{
    // Not a look of its own: most rebuilds follow what the collection said (a look that found its
    // share answering slowly, a scan's designs), and a look asked by each would follow the last
    // for as long as the share is slow.
    // The designs the pages shown use are compared with their files: a template copied over on a
    // share, which no watch hears, is read again and the pages told.
    DesignCollection::instance().CheckDesignFilesInUse(false);
    // Only the old row goes grey, and in the paint that shows the new row's first page: the
    // grey is painted once rather than once alone and again around the new sheets. A selection
    // that shows nothing clears it in the next turn.
    for (const CPreviewPages::Entry& entry : m_pages.Entries())
        m_staleRow |= entry.rect;
    // The next subject's pages are mostly of the same sizes: their pictures (and the painters
    // they keep) are reused rather than made again. They stay spare until the next layout, so
    // that a selection of nothing between two subjects does not throw them away.
    for (Picture& picture : m_images)
        if (!picture.image.isNull())
            m_spareImages.push_back(std::move(picture));
    m_images.clear();
    m_sheetsPending = false;
    m_pages.Rebuild(m_controller);
    m_images.resize(m_pages.Entries().size());
    scheduleWork();
}

void CVintrelPreviewView::clear()
{
    m_images.clear();
    m_spareImages.clear();
    m_sheetsPending = false;
    m_staleRow = QRect();
    m_toShow = QRegion(); // the whole window is painted
    m_pages.Clear();
    m_turns.stop();
    // The job's missing photos are not told of once it is closed.
    m_imageFileTexts.clear();
    update();
}

void CVintrelPreviewView::RefreshPictures()
{
    m_pages.DropImages();
    update();
    scheduleWork();
}

void CVintrelPreviewView::scheduleWork()
{
    if ((m_pages.NextWork() != CPreviewPages::Work::None || !m_staleRow.isEmpty() || !m_toShow.isEmpty())
        && !m_turns.isActive())
        m_turns.start();
}

void CVintrelPreviewView::runTurn()
{
    if (m_working)
        return;
    const QScopedValueRollback<bool> working(m_working, true);
    // What the last turns drew is painted in a turn of its own, never in a page's turn, so that
    // input never waits for both (when: see showNow). Painted here rather than asked for with
    // update(), it needs no posted request, no wake-up of the event loop (a system call each)
    // and no turn spent only on waiting for it.
    if (!m_toShow.isEmpty() && showNow()) {
        repaint(std::exchange(m_toShow, QRegion()));
        m_paintedSinceTurn = false;
        return;
    }
    // A paint asked for from elsewhere (a resize, the window shown) ran in this same turn of the
    // event loop (posted events come before timers): the next page waits a turn, as above.
    if (std::exchange(m_paintedSinceTurn, false))
        return;
    switch (m_pages.NextWork()) {
    case CPreviewPages::Work::Fetch: {
        // A fetch is a look-up and a page object, far quicker than a page's draw: fetches share a
        // turn while it stays within a tenth of a millisecond, so that a row of small pages does
        // not pay a turn of the event loop for each. A slow one ends the turn.
        QElapsedTimer spent;
        spent.start();
        do
            m_pages.FetchNext();
        while (m_pages.NextWork() == CPreviewPages::Work::Fetch && spent.nsecsElapsed() < kFetchTurnNs);
        // The layout costs little beside a page: it follows the last fetch in the same turn.
        if (m_pages.NextWork() == CPreviewPages::Work::Layout)
            layOut();
        return;
    }
    case CPreviewPages::Work::Layout:
        layOut();
        return;
    case CPreviewPages::Work::Draw: {
        const int entry = m_pages.NextWholeDraw();
        const qint64 start = m_clock.nsecsElapsed();
        drawWhole(entry);
        m_lastDrawNs = m_clock.nsecsElapsed() - start;
        showDrawn(m_pages.Entries()[std::size_t(entry)].rect, m_lastDrawNs);
        return;
    }
    case CPreviewPages::Work::None:
        // No page is coming (nothing selected, a print run, composites still arranging): the
        // old row goes grey now.
        if (!m_staleRow.isEmpty())
            update(std::exchange(m_staleRow, QRect()));
        m_turns.stop();
        tellImageFilesWhenDone();
        return;
    }
}

bool CVintrelPreviewView::showNow() const
{
    // Pages drawn quicker than the screen shows them are painted together: a paint of its own
    // after each of a row of small pages cost the row a tenth of its time. What waits is painted
    // before the next draw once it would otherwise wait longer than a frame since its own draw
    // began (the next draw taken to last as long as the last one), and when no page is left.
    return m_pages.NextWork() == CPreviewPages::Work::None
           || m_clock.nsecsElapsed() - m_waitingFromNs + m_lastDrawNs >= m_showWithinNs;
}

void CVintrelPreviewView::layOut()
{
    // The row goes below the note, however many lines it takes.
    const QRect note = noteLayout().rect;
    const int top = note.isEmpty() ? 0 : note.bottom() + 1 + kNoteGap;
    if (!m_pages.Layout(size(), GetOptions().ViewSizeHeight, top)) {
        // A zero-sized window: the next resize lays out again.
        m_turns.stop();
        return;
    }
    m_images.resize(m_pages.Entries().size());
    keepSparesForRow();
    // The note on pages left out lies outside the row: it is painted, or a note of the row before
    // is painted over.
    const bool notes = !m_pages.PageNotes().isEmpty();
    if (std::exchange(m_pageNotesShown, notes) || notes)
        update();
    // Only the row changed: the grey around it is painted with it (the old row's place) or
    // already (a resize asked for the whole window). Its blank sheets wait for the turn that
    // draws the first page, so that the row is painted once rather than once blank and again
    // drawn.
    m_sheetsPending = true;
    if (m_pages.NextWork() != CPreviewPages::Work::Draw && !m_pages.HasStepsPending())
        showDrawn(QRect());
}

void CVintrelPreviewView::showDrawn(const QRect& rect, qint64 drawnInNs)
{
    if (m_toShow.isEmpty())
        m_waitingFromNs = m_clock.nsecsElapsed() - drawnInNs;
    if (!std::exchange(m_sheetsPending, false)) {
        m_toShow += rect;
    } else {
        QRect row = rect | std::exchange(m_staleRow, QRect());
        for (const CPreviewPages::Entry& entry : m_pages.Entries())
            row |= entry.rect;
        m_toShow += row;
    }
    if (!m_toShow.isEmpty() && !m_turns.isActive())
        m_turns.start();
}

CVintrelPreviewView::Picture& CVintrelPreviewView::pictureOf(int entry)
{
    if (m_images.size() < m_pages.Entries().size())
        m_images.resize(m_pages.Entries().size());
    return m_images[std::size_t(entry)];
}

void CVintrelPreviewView::drawWhole(int entry)
{
    const CPreviewPages::Entry& e = m_pages.Entries()[std::size_t(entry)];
    const qreal ratio = devicePixelRatioF();
    // Opaque (grey under the page), so that a paint copies it rather than blends it.
    const QSize pixels = (QSizeF(e.rect.size()) * ratio).toSize();
    // A page drawn again (finished, colours changed) reuses its own picture.
    Picture picture = std::exchange(pictureOf(entry), Picture());
    if (picture.image.size() != pixels || !picture.image.isDetached())
        picture = takePicture(pixels, e.rect.size(), e.frame);
    picture.image.setDevicePixelRatio(ratio);
    // Grey first: a finished page's folded corner is left undrawn and shows the background.
    if (!picture.greyAroundSheet || picture.size != e.rect.size() || !(picture.sheet == e.frame))
        picture.image.fill(kPreviewBackground);
    const bool finished = e.state == CPreviewPages::Complete;
    // A picture whose file is missing is drawn as missing, and told of after the turn.
    PreviewImageFiles files;
    const auto tellFiles = qScopeGuard([&] {
        m_pages.NoteMissedImages(entry, files.TakeMissed());
        tellImageFilesLater(files.Take());
    });
    const DesignLoadWait brief;
    const ImageFileReadWait photos;
    const std::uint64_t notReady = DesignCollection::instance().DesignOpensNotReady();
    const std::uint64_t photosNotRead = ImageFileReadWait::NotReady();
    const auto notePhotos = qScopeGuard([&] {
        if (ImageFileReadWait::NotReady() == photosNotRead)
            return;
        m_pages.NotePhotosBeingRead(ImageFileReadWait::Folder());
        // A composite's photos are its cells', filled by its steps; another page is drawn from its
        // photos once more.
        m_pages.NotePhotosAwaited(entry, e.page->IsComposite() ? CPreviewPages::PhotoWait::Cells
                                                               : CPreviewPages::PhotoWait::Page);
    });
    try {
        QPainter painter(&picture.image);
        RenderPagePreview(painter, QRect(QPoint(0, 0), e.rect.size()), *e.page, e.frame, 0,
                          finished ? FoldedCorner::Yes : FoldedCorner::No, 0);
    } catch (const DesignFileException& error) {
        // A design the page reads only when drawn (a pack page's plate): the sheet stays blank,
        // and the user learns why, once for the file.
        pictureOf(entry) = Picture();
        m_pages.MarkLeftOut(entry, error);
        tellLater(error);
        return;
    } catch (const CMyException& error) {
        // Such a design whose folder does not answer: drawn once it is read (DesignsChange).
        pictureOf(entry) = Picture();
        if (DesignCollection::instance().DesignOpensNotReady() != notReady)
            m_pages.MarkWaitingForDesign(entry, error.message());
        else
            m_pages.MarkFailed(entry);
        return;
    } catch (...) {
        // A page that cannot be drawn keeps its blank sheet; nothing is reported.
        pictureOf(entry) = Picture();
        m_pages.MarkFailed(entry);
        return;
    }
    picture.size = e.rect.size();
    picture.sheet = e.frame;
    picture.greyAroundSheet = finished;
    pictureOf(entry) = std::move(picture);
    m_pages.MarkDrawn(entry);
}

void CVintrelPreviewView::tellLater(const DesignFileException& error)
{
    // The box waits for the event loop: its own loop must not find this turn half done.
    QMetaObject::invokeMethod(this, [error] { TellDesignFileError(error); }, Qt::QueuedConnection);
}

void CVintrelPreviewView::tellImageFilesLater(const QStringList& texts)
{
    for (const QString& text : texts)
        if (!m_imageFileTexts.contains(text))
            m_imageFileTexts.append(text);
    tellImageFilesWhenDone();
}

void CVintrelPreviewView::redrawReturnedPictures()
{
    // A photo put back (or a Retry after it) shows without another click: the files the pages
    // missed are looked at about once a second while the preview has nothing else to do.
    constexpr qint64 kLookEveryNs = 1000000000;
    if (!m_pages.HasMissedImages() || isWorkPending() || m_tellingImageFiles
        || m_clock.nsecsElapsed() - m_lastReturnLookNs < kLookEveryNs)
        return;
    m_lastReturnLookNs = m_clock.nsecsElapsed();
    if (m_pages.DropPagesOfReturnedFiles())
        rebuild();
}

bool CVintrelPreviewView::isWorkPending() const
{
    return m_pages.IsBlocked() || m_pages.NextWork() != CPreviewPages::Work::None || m_pages.HasStepsPending();
}

void CVintrelPreviewView::tellImageFilesWhenDone()
{
    // A subject's pages meet its missing photos a page or a cell at a time: what they met is told
    // in one box once its work is done, never a box for each page or cell.
    if (m_imageFileTexts.isEmpty() || m_tellingImageFiles || m_tellQueued || isWorkPending())
        return;
    m_tellQueued = true;
    QMetaObject::invokeMethod(this, &CVintrelPreviewView::tellImageFiles, Qt::QueuedConnection);
}

void CVintrelPreviewView::tellImageFiles()
{
    m_tellQueued = false;
    // A box already up tells the texts that came while it was: boxes follow one another rather
    // than pile up inside each other. Work that came meanwhile is waited for again.
    if (m_tellingImageFiles)
        return;
    const QScopedValueRollback<bool> telling(m_tellingImageFiles, true);
    while (!m_imageFileTexts.isEmpty() && !isWorkPending())
        TellImageFileErrors(std::exchange(m_imageFileTexts, {}));
}

void CVintrelPreviewView::keepSparesForRow()
{
    // A spare picture is kept only for a page of the new row that may take it.
    std::map<std::pair<int, int>, int> wanted;
    const qreal ratio = devicePixelRatioF();
    for (const CPreviewPages::Entry& entry : m_pages.Entries()) {
        const QSize pixels = (QSizeF(entry.rect.size()) * ratio).toSize();
        ++wanted[{pixels.width(), pixels.height()}];
    }
    std::erase_if(m_spareImages, [&](const Picture& picture) {
        const auto found = wanted.find({picture.image.width(), picture.image.height()});
        if (found == wanted.end() || found->second == 0)
            return true;
        --found->second;
        return false;
    });
}

CVintrelPreviewView::Picture CVintrelPreviewView::takePicture(QSize pixels, QSize size, const vekImage::TVekSize& sheet)
{
    // One that needs no fill first, else any of the size.
    const auto fits = [&](const Picture& picture) { return picture.image.size() == pixels && picture.image.isDetached(); };
    auto found = std::find_if(m_spareImages.begin(), m_spareImages.end(), [&](const Picture& picture) {
        return fits(picture) && picture.greyAroundSheet && picture.size == size && picture.sheet == sheet;
    });
    if (found == m_spareImages.end())
        found = std::find_if(m_spareImages.begin(), m_spareImages.end(), fits);
    if (found == m_spareImages.end()) {
        Picture made;
        made.image = QImage(pixels, QImage::Format_RGB32);
        return made;
    }
    Picture picture = std::move(*found);
    m_spareImages.erase(found);
    return picture;
}

void CVintrelPreviewView::idleStep()
{
    // Never inside a box that this work opened: its own event loop brings idle time too.
    if (m_working)
        return;
    const QScopedValueRollback<bool> working(m_working, true);
    const std::optional<CPreviewPages::Step> step = m_pages.IdleStep();
    if (!step)
        return;
    const CPreviewPages::Entry& e = m_pages.Entries()[std::size_t(step->entry)];
    Picture& picture = pictureOf(step->entry);
    QImage& image = picture.image;
    if (step->item == 0 || !e.imageValid || image.isNull()) {
        drawWhole(step->entry);
    } else {
        // An item may reach past the sheet: the grey around it is no longer known.
        picture.greyAroundSheet = false;
        PreviewImageFiles files;
        const auto tellFiles = qScopeGuard([&] {
            m_pages.NoteMissedImages(step->entry, files.TakeMissed());
            tellImageFilesLater(files.Take());
        });
        const DesignLoadWait brief;
        const ImageFileReadWait photos;
        const std::uint64_t notReady = DesignCollection::instance().DesignOpensNotReady();
        const std::uint64_t photosNotRead = ImageFileReadWait::NotReady();
        const auto notePhotos = qScopeGuard([&] {
            if (ImageFileReadWait::NotReady() == photosNotRead)
                return;
            m_pages.NotePhotosBeingRead(ImageFileReadWait::Folder());
            m_pages.NotePhotosAwaited(step->entry, CPreviewPages::PhotoWait::Cells);
        });
        try {
            QPainter painter(&image);
            RenderPagePreview(painter, QRect(QPoint(0, 0), e.rect.size()), *e.page, e.frame, 0, FoldedCorner::No,
                              step->item);
        } catch (const DesignFileException& error) {
            image = QImage();
            m_pages.MarkLeftOut(step->entry, error);
            tellLater(error);
        } catch (const CMyException& error) {
            image = QImage();
            if (DesignCollection::instance().DesignOpensNotReady() != notReady)
                m_pages.MarkWaitingForDesign(step->entry, error.message());
            else
                m_pages.MarkFailed(step->entry);
        } catch (...) {
            image = QImage();
            m_pages.MarkFailed(step->entry);
        }
    }
    showDrawn(e.rect);
}

QString CVintrelPreviewView::DesignFolderNote()
{
    // Without templates no page is laid out and the preview stays grey: it says why, once, in
    // itself, whether the job or the options name the folder, rather than leaving Print to name
    // a missing pack layout.
    return ::DesignFolderNote();
}

void CVintrelPreviewView::paintEvent(QPaintEvent* event)
{
    // Copies what is drawn; nothing is built, fetched or laid out here.
    QPainter target(this);
    // Each dirty rectangle on its own: a page drawn at one end of the row and a composite step
    // at the other would otherwise repaint everything between them.
    const QRegion& region = event->region();
    for (const QRect& rect : region) {
        // A clip of one rectangle: copies under a clip of several go pixel run by pixel run.
        if (region.rectCount() > 1)
            target.setClipRect(rect);
        paintPart(target, rect);
    }
    const NoteLayout note = noteLayout();
    if (!note.lines.isEmpty()) {
        target.setClipping(false);
        target.setPen(palette().color(QPalette::WindowText));
        const QFontMetrics metrics(font());
        int y = note.rect.top() + metrics.ascent();
        for (const QString& line : note.lines) {
            target.drawText(QPoint(note.rect.left(), y), line);
            y += metrics.lineSpacing();
        }
    }
    // What waited for the next turn is on the screen now.
    m_toShow -= region;
    m_paintedSinceTurn = true;
}

QString CVintrelPreviewView::noteText() const
{
    return m_pages.Entries().empty() ? DesignFolderNote() : m_pages.PageNotes().join(QLatin1Char('\n'));
}

CVintrelPreviewView::NoteLayout CVintrelPreviewView::noteLayout() const
{
    NoteLayout note;
    const QString text = noteText();
    const QRect area = rect().adjusted(kNoteMargin, kNoteMargin, -kNoteMargin, -kNoteMargin);
    if (text.isEmpty() || area.width() <= 0 || area.height() <= 0)
        return note;
    const QFontMetrics metrics(font());
    const int most = std::max(1, area.height() / 3 / std::max(1, metrics.lineSpacing()));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QString rest; // what does not fit in the lines allowed
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font());
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(area.width());
            const QString words = paragraph.mid(line.textStart(), line.textLength());
            if (note.lines.size() < most)
                note.lines << words.trimmed();
            else
                rest += words;
        }
        layout.endLayout();
    }
    if (!rest.isEmpty())
        note.lines.back() = metrics.elidedText(note.lines.back() + QLatin1Char(' ') + rest, Qt::ElideRight, area.width());
    int width = 0;
    for (const QString& line : note.lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    note.rect = QRect(area.left(), area.top(), std::min(width, area.width()),
                      int(note.lines.size()) * metrics.lineSpacing());
    return note;
}

void CVintrelPreviewView::paintPart(QPainter& target, const QRect& rect)
{
    const std::vector<CPreviewPages::Entry>& entries = m_pages.Entries();
    const auto drawnImage = [&](std::size_t i) -> const QImage* {
        const CPreviewPages::Entry& entry = entries[i];
        if (entry.rect.isEmpty() || !entry.rect.intersects(rect) || !entry.imageValid || i >= m_images.size()
            || m_images[i].image.isNull())
            return nullptr;
        return &m_images[i].image;
    };
    const auto sheetOf = [](const CPreviewPages::Entry& entry) {
        const PreviewInsets insets = PreviewCornerAndMargin(entry.rect.width(), entry.rect.height(), PreviewBaseUnit());
        return entry.rect.adjusted(insets.margin, insets.margin, -insets.margin, -insets.margin);
    };
    // Each pixel is painted once: grey only where neither a drawn page (whose picture holds its
    // own grey) nor a blank sheet goes. The grey and the sheets go straight onto the window's
    // own off-screen buffer: gathered first in a memory picture of the whole row they would be
    // copied twice, and that copy cost a new row more than all its pages' copies.
    QRegion grey(rect);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CPreviewPages::Entry& entry = entries[i];
        if (entry.rect.isEmpty() || !entry.rect.intersects(rect))
            continue;
        if (const QImage* image = drawnImage(i))
            grey -= QRect(entry.rect.topLeft(), image->deviceIndependentSize().toSize());
        else
            grey -= sheetOf(entry);
    }
    for (const QRect& part : grey)
        target.fillRect(part, kPreviewBackground);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CPreviewPages::Entry& entry = entries[i];
        if (entry.rect.isEmpty() || !entry.rect.intersects(rect))
            continue;
        if (const QImage* image = drawnImage(i)) {
            // A drawn page is the whole memory DC: its picture, shared rather than copied into it.
            vek::TMemDC memory;
            memory.CreateFrom(&target, entry.rect, *image);
            memory.Flush();
            continue;
        }
        // Not drawn yet (or not drawable): a blank sheet where the page goes, its grey edge
        // filled as four thin rectangles: a pen's outline goes through the stroker, and cost a
        // new row's paint more than its white.
        const QRect sheet = sheetOf(entry);
        if (sheet.width() < 3 || sheet.height() < 3) {
            target.fillRect(sheet, kSheetEdge);
            continue;
        }
        target.fillRect(sheet.adjusted(1, 1, -1, -1), Qt::white);
        target.fillRect(QRect(sheet.left(), sheet.top(), sheet.width(), 1), kSheetEdge);
        target.fillRect(QRect(sheet.left(), sheet.bottom(), sheet.width(), 1), kSheetEdge);
        target.fillRect(QRect(sheet.left(), sheet.top() + 1, 1, sheet.height() - 2), kSheetEdge);
        target.fillRect(QRect(sheet.right(), sheet.top() + 1, 1, sheet.height() - 2), kSheetEdge);
    }
}

void CVintrelPreviewView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!m_pages.HasSubject())
        return;
    m_pages.InvalidateLayout();
    m_staleRow = QRect(); // the whole window is painted
    // The paint that follows covers the whole window: with the old rectangles it would leave
    // pieces of the old pages where no later page paint reaches. The layout costs little and
    // needs no page drawn; a row still fetching has no rectangles yet.
    if (m_pages.AllFetched())
        layOut();
    update();
    scheduleWork();
}

void CVintrelPreviewView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Work held back while the window was disabled (a print run) goes on.
    if (event->type() == QEvent::EnabledChange) {
        scheduleWork();
        tellImageFilesWhenDone();
    }
}

CPagePtr CPrintPagesForPreview::MakePage(std::int32_t kind, const QString& key)
{
    if (!m_pages)
        return nullptr;
    switch (kind) {
    case CVintrel::PackItemKind:
        return m_pages->MakePackItem(key);
    case CVintrel::CompositeKind:
        return m_pages->MakeComposite(key);
    case CVintrel::GroupKind:
        return m_pages->MakeGroup(key);
    default:
        return nullptr;
    }
}
