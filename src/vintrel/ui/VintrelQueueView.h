// The queue view of the main mode: the output order as the controller walks it, a grey row for
// each folder change and a row per subject whose package column shows one small picture per
// entry the subject prints (pack item, composite, group). Selecting rows selects the subjects
// the preview shows. The view rebuilds itself from the controller's events, and draws a package
// column again when a composite's design it was still waiting for comes.
#pragma once

#include "_common/include/ObjectID.h"
#include "controls/shell/CommandTarget.h"
#include "foundation/Events.h"
#include "vintrel/ui/NameListGridCtrl.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class CTheDocument;
class CVintrel;

// The texts of the rows: a folder's and a subject's, as the job gives them.
struct VintrelQueueSource {
    std::function<QString(const QString& folder)> folderText;
    std::function<QString(const QString& subject)> subjectText;
    static VintrelQueueSource FromDocument(CTheDocument& document);
};

class CVintrelQueueView : public QWidget, public EventSink, public CCmdTarget {
    Q_OBJECT
public:
    enum : int { kGridId = 101, kPictureWidth = 18, kPictureHeight = 13 };
    static constexpr QRgb kFolderRowColour = 0xFFC4C4C4u; // RGB(196, 196, 196)

    class CMyGridCtrl : public CNameListGridCtrl {
    public:
        explicit CMyGridCtrl(CVintrelQueueView& view);
        // For tests: told of every cell this grid draws.
        std::function<void(int row, int col)> cellDrawn;

    protected:
        bool DrawCell(QPainter& painter, int row, int col, QRect rect, bool eraseBackground) override;

    private:
        CVintrelQueueView& m_view;
    };

    // `document` (may be null) runs the statistics command; the view subscribes to the
    // controller only.
    CVintrelQueueView(CVintrel& controller, VintrelQueueSource source, CTheDocument* document = nullptr,
                      QWidget* parent = nullptr);
    ~CVintrelQueueView() override;

    int OnEvent(EventSource* source, Event* event) override;
    // "Queue Statistics..." runs here: the document holds no window of this mode.
    bool OnCmdMsg(int id, CCmdUI* update) override;

    CMyGridCtrl* Grid() const { return m_grid; }
    bool IsActive() const { return m_active; }
    // A subject's package kinds in output order, computed the first time it is asked for.
    const std::vector<std::int32_t>& PackageList(const QString& subject);
    // How many subjects' lists are held (tests: a package change drops them all).
    std::size_t CachedPackageLists() const { return m_packages.size(); }
    // How many of them left out a composite still coming: made again once the designs change.
    std::size_t PackageListsComing() const { return m_packagesComing.size(); }
    // The three package pictures: pack item, composite, group.
    static const std::array<QPixmap, 3>& PackagePictures();

    void Rebuild();
    // The statistics dialog over the document's queues (needs a document).
    void ShowQueueStatistics();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setUpGrid();
    void packageChange();
    void repaintPackages();
    // The designs changed: the lists that left out a composite still coming are made again.
    void designsArrived();
    void handOverSelection();
    // Selects again the rows of the controller's subjects that the rebuilt grid still lists;
    // their keys, in the controller's order.
    std::vector<QString> reselectRows();
    void dropPackageLists();
    void drawPackages(QPainter& painter, int row, QRect rect);

    CVintrel& m_controller;
    VintrelQueueSource m_source;
    CTheDocument* m_document;
    CMyGridCtrl* m_grid;
    std::map<CObjectID, std::vector<std::int32_t>> m_packages;
    // The subjects whose lists left out a composite whose design was still being read.
    std::vector<CObjectID> m_packagesComing;
    bool m_active = false;
    bool m_rebuilding = false;
};
