// The frame of the main mode: the folders view on the left, the queue above the page preview on
// the right (two splitters whose sizes the profile keeps), the mode's toolbar and the tools bar
// docked on the left. It routes commands to its views and bars and runs the subject sort order.
#pragma once

#include "controls/shell/ChildFrame.h"
#include "document/Document.h"
#include "foundation/Events.h"

#include <QSize>

#include <functional>
#include <memory>

class QAction;
class QDockWidget;
class QToolBar;
class CMySplitterWnd;
class CVintrel;
class CVintrelFoldersView;
class CVintrelPreviewView;
class CVintrelToolsDlg;
class CPrintPagesForPreview;
class IPrintPageFactory;

// The splitters' first sizes for a client of `client` pixels and dialog base units `base`: the
// folders a third of the width, the queue 70 % of the right-hand height; minima 12.5 base widths
// and 2.5 base heights.
struct VintrelFrameSizes {
    int foldersWidth = 0;
    int foldersMinimum = 0;
    int queueHeight = 0;
    int queueMinimum = 0;
};
VintrelFrameSizes DefaultVintrelFrameSizes(QSize client, QSize base);

// The frame's sink (through CTheDocumentUser) listens to the application's idle passes.
class CVintrelFrame : public CChildFrame, public CTheDocumentUser {
    Q_OBJECT
public:
    enum : int { ID_OUTPUT_ORDER = 35243, ID_SUBJECT_SORT = 35244, kToolbarId = 113, kToolsBarId = 695 };
    static const QString kSplit1Section;
    static const QString kSplit2Section;
    static const QString kBarsSection;

    // `pages` builds the preview's pages (null: the document's own kinds).
    CVintrelFrame(CTheDocument* document, CVintrel& controller, std::shared_ptr<IPrintPageFactory> pages,
                  QWidget* parent = nullptr);
    ~CVintrelFrame() override;

    int GetModeMenuId() const override { return 112; }
    // The frame, then the folders view, the queue, the preview, the tools bar, then `fallback`
    // (the document's commands).
    bool OnCmdMsg(int id, CCmdUI* update) override;
    int OnEvent(EventSource* source, Event* event) override;

    // What the frame cannot route itself: the document's commands, and how the toolbar runs a
    // command and asks its state (the main window's routing).
    void SetFallbackRoute(std::function<bool(int, CCmdUI*)> route) { m_fallback = std::move(route); }
    void SetCommandRunner(std::function<void(int)> run) { m_run = std::move(run); }
    void SetCommandState(std::function<bool(int)> enabled) { m_enabled = std::move(enabled); }

    // The place of the queue view: an empty pane until the queue view fills it.
    // TODO(queue view): replaced by CVintrelQueueView, which takes the mode's focus.
    QWidget* QueuePane() const { return m_queuePane; }
    void SetQueueView(QWidget* view, CCmdTarget* target);

    CMySplitterWnd* Splitter1() const { return m_split1; }
    CMySplitterWnd* Splitter2() const { return m_split2; }
    CVintrelFoldersView* FoldersView() const { return m_folders; }
    CVintrelPreviewView* PreviewView() const { return m_preview; }
    CVintrelToolsDlg* ToolsBar() const { return m_tools; }
    QDockWidget* ToolsDock() const { return m_toolsDock; }
    QToolBar* ToolBar() const { return m_toolbar; }
    bool SizesLoaded() const { return m_split1Loaded && m_split2Loaded; }

    // Saves the splitter sizes and the bars' state (also when the frame goes).
    void SaveLayout();
    // The display's colour settings changed: pictures drawn with the old ones go.
    void RefreshPictures();
    // The sort order command with a dialog answer given (tests); the dialog otherwise.
    void RunSubjectSort(const std::function<bool(class ItemSortDialog&)>& exec = {});
    // The output order command, the same way.
    void RunOutputOrder(const std::function<bool(class CVintrelPrintOrderDlg&)>& exec = {});

protected:
    void OnActivateMode() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildToolbar();
    void applyDefaultSizes();
    void updateToolbar();

    CVintrel& m_controller;
    std::unique_ptr<CPrintPagesForPreview> m_previewPages;
    CMySplitterWnd* m_split1 = nullptr;
    CMySplitterWnd* m_split2 = nullptr;
    CVintrelFoldersView* m_folders = nullptr;
    QWidget* m_queuePane = nullptr;
    CCmdTarget* m_queueTarget = nullptr;
    CVintrelPreviewView* m_preview = nullptr;
    CVintrelToolsDlg* m_tools = nullptr;
    QDockWidget* m_toolsDock = nullptr;
    QToolBar* m_toolbar = nullptr;
    bool m_split1Loaded = false;
    bool m_split2Loaded = false;
    bool m_defaultsApplied = false;
    bool m_saved = false;
    std::function<bool(int, CCmdUI*)> m_fallback;
    std::function<void(int)> m_run;
    std::function<bool(int)> m_enabled;
};
