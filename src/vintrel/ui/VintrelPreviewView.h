// The page preview of the main mode: every page the selected subject prints, side by side. The
// pages, their layout and the order of the work live in CPreviewPages; this window runs that work
// one page or one step at a time (event-loop turns, idle notifications) and paints only what is
// already drawn: pictures of the pages, blank sheets for the rest, grey around them.
#pragma once

#include "controls/shell/CommandTarget.h"
#include "foundation/Events.h"
#include "vintrel/VintrelPreview.h"

#include <QElapsedTimer>
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

class CVintrel;
class DesignFileException;
class QPainter;

class CVintrelPreviewView : public QWidget, public EventSink, public CCmdTarget {
    Q_OBJECT
public:
    // Subscribes to the application's events, then to the controller's.
    CVintrelPreviewView(CVintrel& controller, IPreviewPageFactory& pages, QWidget* parent = nullptr);
    ~CVintrelPreviewView() override;

    int OnEvent(EventSource* source, Event* event) override;
    bool OnCmdMsg(int, CCmdUI*) override { return false; }

    // Every picture is drawn again (the display's colour settings changed).
    void RefreshPictures();
    // What the preview says when the design folder is missing or holds no templates; else empty.
    static QString DesignFolderNote();

    const CPreviewPages& Pages() const { return m_pages; }
    // Whether work is waiting for the next event-loop turn.
    bool IsWorkScheduled() const { return m_turns.isActive(); }
    // How long a drawn page may wait to be painted while further pages are drawn: a frame of a
    // screen refreshed 60 times a second.
    static constexpr qint64 kShowWithinNs = 16000000;
    void SetShowWithin(qint64 nanoseconds) { m_showWithinNs = nanoseconds; }
    // How often a subject whose pages wait for a template looks at the design folders again
    // without a change that asks it to (a subject shown; the collection looks by itself when
    // the mounts change).
    static constexpr qint64 kLookAgainEveryNs = 5000000000;
    // Where the note above the pages (why pages are left out, or why there are none) is drawn,
    // and its lines; empty when there is none. The row is laid out below it.
    QRect NoteRect() const { return noteLayout().rect; }
    QStringList NoteLines() const { return noteLayout().lines; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void clear();
    void runTurn();
    void layOut();
    void scheduleWork();
    void idleStep();
    void drawWhole(int entry);
    // Tells of a design file that cannot be read (once a session for the file) from the event
    // loop, after the turn that met it.
    void tellLater(const DesignFileException& error);
    // Tells of picture files the pages found missing or unreadable, each once a session, from the
    // event loop once the work that met them is done: one box for all a subject's pages met.
    void tellImageFilesLater(const QStringList& texts);
    void tellImageFilesWhenDone();
    void tellImageFiles();
    // Pages still to fetch, lay out, draw or step, or work held back (a print run).
    bool isWorkPending() const;
    // Builds the row again when a picture one of its pages drew without has come back.
    void redrawReturnedPictures();
    // Has a coming turn paint a drawn page (drawn in drawnInNs), with the row's blank sheets when
    // they wait.
    void showDrawn(const QRect& rect, qint64 drawnInNs = 0);
    // Whether the next turn paints what waits, or draws the next page first.
    bool showNow() const;
    void paintPart(QPainter& target, const QRect& rect);
    // The note's lines wrapped to the window's width (a long folder name broken where it must
    // be) and at most a third of its height, the last line elided when it holds more.
    struct NoteLayout {
        QStringList lines;
        QRect rect;
    };
    QString noteText() const;
    NoteLayout noteLayout() const;
    void lookAgainWhenDue();
    // A page's picture and how it was last drawn whole. A finished page is drawn clipped to its
    // sheet, so everything around the sheet stays as grey as it was filled: the next page of the
    // same sheet in that picture needs no fill.
    struct Picture {
        QImage image;
        QSize size;                   // the page's rectangle it was drawn for
        vekImage::TVekSize sheet;
        bool greyAroundSheet = false; // its last drawing was a whole finished page, nothing since
    };
    Picture& pictureOf(int entry);
    void keepSparesForRow();
    Picture takePicture(QSize pixels, QSize size, const vekImage::TVekSize& sheet);

    CVintrel& m_controller;
    CPreviewPages m_pages;
    std::vector<Picture> m_images; // parallel to the entries
    std::vector<Picture> m_spareImages; // earlier subjects' pictures, for the next row's pages
    QTimer m_turns;
    bool m_paintedSinceTurn = false;
    // What a coming turn paints: the pages drawn since the last paint, and their row's sheets.
    QRegion m_toShow;
    QElapsedTimer m_clock;
    qint64 m_waitingFromNs = 0; // when the drawing of what m_toShow holds began, on m_clock
    qint64 m_lastDrawNs = 0;    // what the last page's draw took
    qint64 m_showWithinNs = kShowWithinNs;
    // A new layout's blank sheets are painted with its first drawn page, in the paint after it.
    bool m_sheetsPending = false;
    bool m_pageNotesShown = false; // the last layout's row had pages left out, told of above it
    // Where the previous subject's row was: it goes grey in the same paint.
    QRect m_staleRow;
    // Set while a turn or an idle step runs: a box's own event loop opened from inside one finds
    // it busy and does no preview work of its own.
    bool m_working = false;
    QStringList m_imageFileTexts; // waiting to be told
    bool m_tellingImageFiles = false;
    bool m_tellQueued = false;
    qint64 m_lastReturnLookNs = 0;
    qint64 m_lastLookNs = 0;
    qint64 m_lastCheckNs = 0; // the last check of the files of the designs shown, on m_clock
    bool m_lookSoon = true; // a subject shown: its first look is not put off
};

class IPrintPageFactory;

// The preview's pages as the print run builds them.
class CPrintPagesForPreview : public IPreviewPageFactory {
public:
    explicit CPrintPagesForPreview(std::shared_ptr<IPrintPageFactory> pages) : m_pages(std::move(pages)) {}
    CPagePtr MakePage(std::int32_t kind, const QString& key) override;

private:
    std::shared_ptr<IPrintPageFactory> m_pages;
};
