/*
 * Builds the window of the main mode and routes its commands. The folders view stands left of a
 * second splitter with the queue view above the preview, and the tools bar is docked at the left
 * edge. Toolbar clicks and state queries go through OnCmdMsg, which asks the views in turn, unless
 * the m_run or m_enabled hooks replace it. Splitter sizes and bar positions are loaded in the
 * constructor and saved in the destructor; defaults wait for the first real size and apply only to
 * a splitter without stored sizes.
 */
#include "vintrel/ui/VintrelFrame.h"

#include "controls/ItemSortDialog.h"
#include "controls/shell/DialogUnits.h"
#include "controls/shell/MySplitterWnd.h"
#include "details/DetailsFields.h"
#include "foundation/ApplicationEvents.h"
#include "platform/settings/Settings.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"
#include "print/JobPageFactory.h"
#include "vintrel/Vintrel.h"
#include "vintrel/ui/VintrelFoldersView.h"
#include "vintrel/ui/VintrelPreviewView.h"
#include "vintrel/ui/VintrelQueueView.h"
#include "vintrel/ui/VintrelPrintOrderDlg.h"
#include "vintrel/ui/VintrelToolsBar.h"

#include <QAction>
#include <QDockWidget>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QToolBar>

// These sections are used for loading and for saving alike; a changed name loses the layouts users
// have stored.
const QString CVintrelFrame::kSplit1Section = QStringLiteral("Main Frame\\Split 1\\");
const QString CVintrelFrame::kSplit2Section = QStringLiteral("Main Frame\\Split 2\\");
const QString CVintrelFrame::kBarsSection = QStringLiteral("Main Frame\\Bars\\");

namespace {

const QString kFrameBarsEntry = QStringLiteral("State");

// The toolbar's pictures, 16 × 15 as the old bitmap strip had them, drawn here.
QIcon frameToolbarIcon(int id)
{
    QPixmap picture(16, 15);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink(48, 48, 48);
    switch (id) {
    case 57601: { // open: a folder
        QPainterPath folder;
        // The half-pixel coordinates put the one-pixel outline on whole pixels, which keeps
        // straight edges sharp although smoothing is on.
        folder.moveTo(1.5, 3.5);
        folder.lineTo(6.5, 3.5);
        folder.lineTo(8, 5);
        folder.lineTo(14.5, 5);
        folder.lineTo(14.5, 13.5);
        folder.lineTo(1.5, 13.5);
        folder.closeSubpath();
        painter.setPen(ink);
        painter.setBrush(QColor(240, 200, 80));
        painter.drawPath(folder);
        break;
    }
    case 57602: // close: a sheet with a cross
        painter.setPen(ink);
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(2.5, 1.5, 10, 12));
        painter.setPen(QPen(QColor(190, 30, 30), 2));
        painter.drawLine(QPointF(5, 4.5), QPointF(10, 10.5));
        painter.drawLine(QPointF(10, 4.5), QPointF(5, 10.5));
        break;
    case 32822: // print: a printer with a sheet
        painter.setPen(ink);
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(4.5, 1.5, 7, 5));
        painter.setBrush(QColor(160, 160, 170));
        painter.drawRect(QRectF(1.5, 6.5, 13, 5));
        // Drawn after the printer's body because the lower sheet overlaps it: the body ends at
        // 11.5, the sheet runs from 9.5 to 13.5.
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(4.5, 9.5, 7, 4));
        break;
    // An unknown id gets a transparent picture of the same size.
    default:
        break;
    }
    // The painter must let go of the picture before the icon takes it over.
    painter.end();
    return QIcon(picture);
}

} // namespace

VintrelFrameSizes DefaultVintrelFrameSizes(QSize client, QSize base)
{
    VintrelFrameSizes sizes;
    sizes.foldersWidth = client.width() / 3;
    sizes.foldersMinimum = int(base.width() * 50 * 0.25);
    sizes.queueHeight = int(client.height() * 0.7);
    sizes.queueMinimum = int(base.height() * 20 * 0.125);
    return sizes;
}

CVintrelFrame::CVintrelFrame(CTheDocument* document, CVintrel& controller, std::shared_ptr<IPrintPageFactory> pages,
                             QWidget* parent)
    : CChildFrame(parent), CTheDocumentUser(document), m_controller(controller)
{
    // A factory passed in by the caller takes precedence over the document's own pages.
    if (!pages && document)
        pages = std::make_shared<JobPageFactory>(document);
    // Has to exist before the preview view is created, which receives a reference to it.
    m_previewPages = std::make_unique<CPrintPagesForPreview>(std::move(pages));
    setDockOptions(QMainWindow::AnimatedDocks);

    buildToolbar();

    // Without a document the controller serves as the event source, so the views below still get a
    // valid reference.
    EventSource& documentEvents = document ? static_cast<EventSource&>(*document) : controller;
    m_tools = new CVintrelToolsDlg(controller, documentEvents,
                                   document ? VintrelToolsSource::FromDocument(*document) : VintrelToolsSource{}, this);
    m_toolsDock = new QDockWidget(this);
    // saveState and restoreState recognise bars by their object names, so this name and the
    // toolbar's must stay as they are for stored layouts to fit.
    m_toolsDock->setObjectName(QStringLiteral("toolsBar695"));
    m_toolsDock->setWidget(m_tools);
    m_toolsDock->setAllowedAreas(Qt::LeftDockWidgetArea);
    m_toolsDock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetClosable);
    addDockWidget(Qt::LeftDockWidgetArea, m_toolsDock);

    m_split1 = new CMySplitterWnd(Qt::Horizontal, this);
    m_split1->setObjectName(QStringLiteral("split1"));
    m_split1->setChildrenCollapsible(false);
    m_folders = new CVintrelFoldersView(controller, documentEvents,
                                        document ? VintrelFolderSource::FromDocument(*document) : VintrelFolderSource{},
                                        m_split1);
    m_split2 = new CMySplitterWnd(Qt::Vertical, m_split1);
    m_split2->setObjectName(QStringLiteral("split2"));
    m_split2->setChildrenCollapsible(false);
    // The order of these calls fixes the pane indexes used for sizes: 0 is the folders view, 1 the
    // inner splitter.
    m_split1->addWidget(m_folders);
    m_split1->addWidget(m_split2);
    // ---- the queue view's place: an empty pane, the focus of the mode until the view lands ----
    m_queuePane = new QWidget(m_split2);
    m_queuePane->setObjectName(QStringLiteral("queuePane"));
    m_queuePane->setFocusPolicy(Qt::StrongFocus);
    m_queuePane->setAutoFillBackground(true);
    m_split2->addWidget(m_queuePane);
    m_preview = new CVintrelPreviewView(controller, *m_previewPages, m_split2);
    m_preview->setObjectName(QStringLiteral("preview"));
    m_split2->addWidget(m_preview);
    auto* queue = new CVintrelQueueView(controller, document ? VintrelQueueSource::FromDocument(*document) : VintrelQueueSource{},
                                        document);
    // The queue view is passed twice, once as the widget to show and once as the receiver of
    // commands.
    SetQueueView(queue, queue);
    setCentralWidget(m_split1);

    // The results are kept because applyDefaultSizes must not overwrite sizes that were loaded.
    m_split1Loaded = m_split1->LoadSizes(kSplit1Section);
    m_split2Loaded = m_split2->LoadSizes(kSplit2Section);

    // Restoring works only on bars that already exist, so it comes after the toolbar and the dock
    // have been added.
    QByteArray state;
    // A damaged state is ignored: the bars stay where they were put above. The old program's
    // binary bar state is not read.
    if (settings::getProfileBinary(kBarsSection, kFrameBarsEntry, &state) && !state.isEmpty())
        restoreState(state);
    // The tools bar may be closed, never lost: it docks on the left only.
    if (dockWidgetArea(m_toolsDock) != Qt::LeftDockWidgetArea)
        addDockWidget(Qt::LeftDockWidgetArea, m_toolsDock);

    GetApplicationEventSource().Subscribe(this);
}

CVintrelFrame::~CVintrelFrame()
{
    // The splitters and bars are child widgets, deleted later by the base class destructor, so
    // their sizes can still be read here.
    SaveLayout();
}

void CVintrelFrame::buildToolbar()
{
    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("toolbar113"));
    m_toolbar->setIconSize(QSize(16, 15));
    const auto add = [this](int id, const char* tip) {
        QAction* action = m_toolbar->addAction(frameToolbarIcon(id), QString::fromLatin1(tip));
        // updateToolbar reads the command id back from the action's data.
        action->setData(id);
        // The hook is looked up at the time of the click, so it can be set after the toolbar is
        // built.
        connect(action, &QAction::triggered, this, [this, id] {
            if (m_run)
                m_run(id);
            else
                OnCmdMsg(id, nullptr);
        });
    };
    add(57601, "Open");
    add(57602, "Close");
    m_toolbar->addSeparator();
    add(32822, "Print");
    addToolBar(Qt::TopToolBarArea, m_toolbar);
}

void CVintrelFrame::updateToolbar()
{
    for (QAction* action : m_toolbar->actions()) {
        if (action->isSeparator())
            continue;
        const int id = action->data().toInt();
        if (m_enabled) {
            action->setEnabled(m_enabled(id));
        } else {
            CCmdUI state(id);
            // A button is enabled only if some target accepts the command and also leaves its
            // state enabled; a command that nobody handles is greyed.
            action->setEnabled(OnCmdMsg(id, &state) && state.isEnabled());
        }
    }
}

int CVintrelFrame::OnEvent(EventSource*, Event* event)
{
    // The button states are polled when the program is idle, and a hidden frame skips the work.
    if (dynamic_cast<IdleTimeEvent*>(event) && isVisible())
        updateToolbar();
    return 0;
}

void CVintrelFrame::SetQueueView(QWidget* view, CCmdTarget* target)
{
    // The new view must not be the current pane, because the old pane is deleted below. The
    // splitter gives up ownership of a widget it replaces, so the deletion has to happen here;
    // deleteLater also allows the call to come from the old pane's own event handler.
    const int index = m_split2->indexOf(m_queuePane);
    m_split2->replaceWidget(index, view);
    m_queuePane->deleteLater();
    m_queuePane = view;
    // Changed together with the pane, so that commands don't go to a deleted view. Null is allowed
    // and skipped in OnCmdMsg.
    m_queueTarget = target;
}

bool CVintrelFrame::OnCmdMsg(int id, CCmdUI* update)
{
    // A null update asks for the command to be run, a non-null one only for its state. These two
    // commands belong to the frame, so a state query returns true without opening a dialog.
    if (id == ID_SUBJECT_SORT) {
        if (!update)
            RunSubjectSort();
        return true;
    }
    if (id == ID_OUTPUT_ORDER) {
        if (!update)
            RunOutputOrder();
        return true;
    }
    // The first target that returns true ends the search, so this order decides who gets a command
    // that several could handle. The fallback is asked last.
    for (CCmdTarget* target : {static_cast<CCmdTarget*>(m_folders), m_queueTarget, static_cast<CCmdTarget*>(m_preview),
                               static_cast<CCmdTarget*>(m_tools)})
        if (target && target->OnCmdMsg(id, update))
            return true;
    return m_fallback && m_fallback(id, update);
}

void CVintrelFrame::RunSubjectSort(const std::function<bool(ItemSortDialog&)>& exec)
{
    QStringList subjectFields, folderFields;
    // Without a document both field lists stay empty and the dialog still opens.
    if (CTheDocument* document = GetDocument()) {
        const DetailsFields& items = document->GetItemFields();
        for (int i = 0; i < items.GetCount(); ++i)
            subjectFields << items.GetAt(i).name;
        const DetailsFields& folders = document->GetFolderFields();
        for (int i = 0; i < folders.GetCount(); ++i)
            folderFields << folders.GetAt(i).name;
    }
    // The dialog edits a copy: Cancel leaves the controller's order untouched.
    ItemSortDialog dialog(m_controller.GetSubjectsSort(), subjectFields, folderFields, this);
    // A caller can pass exec to drive the dialog itself instead of running it modally; its return
    // value then stands for OK or Cancel.
    const bool accepted = exec ? exec(dialog) : dialog.exec() == QDialog::Accepted;
    if (!accepted)
        return;
    // The dialog's choices are applied to a fresh copy of the controller's order, which goes back
    // as a whole in one call.
    CItemsSort sort = m_controller.GetSubjectsSort();
    dialog.Apply(sort);
    m_controller.SetSubjectsSort(sort);
}

void CVintrelFrame::RunOutputOrder(const std::function<bool(CVintrelPrintOrderDlg&)>& exec)
{
    CVintrelPrintOrderDlg dialog(this);
    if (exec) {
        // No modal loop runs in this case, so accept has to be called by hand. Unlike in
        // RunSubjectSort, nothing is read back from the dialog here.
        if (exec(dialog))
            dialog.accept();
        return;
    }
    dialog.exec();
}

void CVintrelFrame::OnActivateMode()
{
    QString title = ui::loadString(101);
    const QString path = GetDocument() ? GetDocument()->GetDisplayPathName() : QString();
    // A job without a path leaves just the program's title, with no dangling dash.
    if (!path.isEmpty())
        title += QStringLiteral(" - ") + path;
    ui::userPrompt().setMainWindowTitle(title);
    m_queuePane->setFocus();
    // Brings the buttons up to date at once instead of at the next idle event.
    updateToolbar();
}

void CVintrelFrame::resizeEvent(QResizeEvent* event)
{
    CChildFrame::resizeEvent(event);
    // Empty sizes are passed over because proportions of nothing would give zero widths. After the
    // first usable size the flag keeps later resizes from undoing what the user has dragged.
    if (!m_defaultsApplied && !event->size().isEmpty())
        applyDefaultSizes();
}

void CVintrelFrame::applyDefaultSizes()
{
    m_defaultsApplied = true;
    // The splitter may not be laid out yet when the frame gets its first size; the frame's own
    // size is then used.
    const VintrelFrameSizes sizes = DefaultVintrelFrameSizes(m_split1->size().isEmpty() ? size() : m_split1->size(),
                                                             DialogBaseUnits());
    if (!m_split1Loaded) {
        m_split1->SetColumnInfo(0, sizes.foldersWidth, sizes.foldersMinimum);
        // The last pane gets an ideal size of 0 because it takes whatever the first one leaves;
        // only its minimum counts.
        m_split1->SetColumnInfo(1, 0, sizes.foldersMinimum);
    }
    if (!m_split2Loaded) {
        m_split2->SetRowInfo(0, sizes.queueHeight, sizes.queueMinimum);
        m_split2->SetRowInfo(1, 0, sizes.queueMinimum);
    }
    // The outer splitter goes first, since its layout determines the space the inner one has to
    // divide.
    m_split1->RecalcLayout();
    m_split2->RecalcLayout();
}

void CVintrelFrame::SaveLayout()
{
    // What the user dragged is what is kept: the first pane's size becomes its ideal, the last
    // still takes the rest.
    for (CMySplitterWnd* splitter : {m_split1, m_split2}) {
        const QList<int> sizes = splitter->sizes();
        // A splitter that was never laid out reports no usable size; skipping it keeps the earlier
        // ideal from being overwritten with 0.
        if (sizes.isEmpty() || sizes.front() <= 0)
            continue;
        int ideal = 0, minimum = 0;
        if (splitter->orientation() == Qt::Horizontal) {
            // Read first so that the minimum can be written back unchanged: a folders pane dragged
            // from 300 to 240 is stored with the ideal 240 and its old minimum.
            splitter->GetColumnInfo(0, &ideal, &minimum);
            splitter->SetColumnInfo(0, sizes.front(), minimum);
        } else {
            splitter->GetRowInfo(0, &ideal, &minimum);
            splitter->SetRowInfo(0, sizes.front(), minimum);
        }
    }
    m_split1->SaveSizes(kSplit1Section);
    m_split2->SaveSizes(kSplit2Section);
    settings::writeProfileBinary(kBarsSection, kFrameBarsEntry, saveState());
}

void CVintrelFrame::RefreshPictures()
{
    m_preview->RefreshPictures();
}
