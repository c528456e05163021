#include "vintrel/ui/VintrelQueueView.h"

#include "controls/shell/DialogUnits.h"
#include "designs/DesignCollection.h"
#include "document/Document.h"
#include "foundation/ApplicationEvents.h"
#include "platform/ui/StringTable.h"
#include "vintrel/Vintrel.h"
#include "vintrel/ui/QueueStatisticsDlg.h"
#include "vintrel/ui/VintrelWaitCursor.h"

#include <QApplication>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

namespace {

constexpr int kQueueSubjectHeading = 1383;
constexpr int kQueuePackageHeading = 1666;
constexpr int kQueueNoHomeFolder = 1375;
constexpr int kQueueExtraRow = 1401;
constexpr int kQueueStatisticsCommand = 33116;

// The subject walk: a folder row at each folder change, a subject row per subject. The rows are
// gathered first and the grid is sized once for all of them. A row names its id where the walk's
// order holds it, which outlives the fill: a copy of each touched every id's shared header twice.
class QueueSubjectRows : public CVintrel::SUBJECT_STREAM {
public:
    QueueSubjectRows(CGridCtrl& grid, const VintrelQueueSource& source, int subjectHeight)
        : m_grid(grid), m_source(source), m_subjectHeight(subjectHeight)
    {
    }
    bool FolderChange(const QString& folderId) override
    {
        m_rows.push_back({held(folderId), true});
        return true;
    }
    bool Subject(const QString& subjectId) override
    {
        m_rows.push_back({held(subjectId), false});
        return true;
    }

    void Fill()
    {
        const int first = m_grid.GetRowCount();
        m_grid.SetRowCount(first + int(m_rows.size()));
        const QString noHome = ui::loadString(kQueueNoHomeFolder);
        const QString extra = ui::loadString(kQueueExtraRow);
        int row = first;
        for (const Row& r : m_rows) {
            if (r.folder) {
                m_grid.SetItemText(row, 1, !r.id ? noHome : (m_source.folderText ? m_source.folderText(*r.id) : *r.id));
                m_grid.SetItemBkColour(row, 1, CVintrelQueueView::kFolderRowColour);
                m_grid.SetItemBkColour(row, 2, CVintrelQueueView::kFolderRowColour);
            } else {
                m_grid.SetRowHeight(row, m_subjectHeight);
                // A subject's text is made when its row is first drawn or read: a job of tens
                // of thousands of subjects shows a few dozen of them at a time.
                if (!r.id)
                    m_grid.SetItemText(row, 1, extra);
                else
                    m_grid.SetItemTextPending(row, 1);
                m_grid.SetRowData(row, com::Variant::fromBstr(r.id ? *r.id : QString()));
            }
            ++row;
        }
    }

private:
    struct Row {
        const QString* id; // none: the empty id (no home folder; the job-level row)
        bool folder;
    };
    // The walk's empty ids may be its own temporaries.
    static const QString* held(const QString& id) { return id.isEmpty() ? nullptr : &id; }
    CGridCtrl& m_grid;
    const VintrelQueueSource& m_source;
    int m_subjectHeight;
    std::vector<Row> m_rows;
};

// The package walk of one subject: the kinds of its entries in output order.
class QueuePackageKinds : public CVintrel::PACKAGE_STREAM {
public:
    explicit QueuePackageKinds(std::vector<std::int32_t>& kinds) : m_kinds(kinds) {}
    bool Package(std::int32_t kind, const QString&, std::int32_t, std::int32_t) override
    {
        m_kinds.push_back(kind);
        return true;
    }

private:
    std::vector<std::int32_t>& m_kinds;
};

// Our own pictures of the three kinds, 18 × 13 each: a portrait sheet (pack item), a sheet of
// small portraits in rows (composite), a wide sheet with a row of figures (group).
QPixmap drawQueuePicture(int kind)
{
    QPixmap picture(CVintrelQueueView::kPictureWidth, CVintrelQueueView::kPictureHeight);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    const QColor frame(64, 64, 64);
    auto head = [&](QRectF r, QColor colour) {
        painter.setBrush(colour);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(r.center().x() - r.width() * 0.25, r.top(), r.width() * 0.5, r.height() * 0.45));
        painter.drawRect(QRectF(r.left(), r.top() + r.height() * 0.55, r.width(), r.height() * 0.45));
    };
    auto drawSheet = [&](QRect sheet) {
        painter.fillRect(sheet, QColor(255, 255, 240));
        painter.setPen(frame);
        painter.drawRect(sheet.adjusted(0, 0, -1, -1));
    };
    painter.setRenderHint(QPainter::Antialiasing);
    switch (kind) {
    case CVintrel::PackItemKind: {
        drawSheet(QRect(4, 0, 10, 13));
        head(QRectF(6, 2.5, 6, 8.5), QColor(0, 96, 176));
        break;
    }
    case CVintrel::CompositeKind: {
        drawSheet(QRect(2, 0, 14, 13));
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                head(QRectF(4 + c * 4, 2 + r * 5, 3, 4), QColor(176, 64, 0));
        break;
    }
    case CVintrel::GroupKind: {
        drawSheet(QRect(0, 2, 18, 10));
        for (int c = 0; c < 4; ++c)
            head(QRectF(2 + c * 3.7, 4, 3.2, 6.5), QColor(0, 128, 64));
        break;
    }
    default:
        break;
    }
    return picture;
}

} // namespace

VintrelQueueSource VintrelQueueSource::FromDocument(CTheDocument& document)
{
    VintrelQueueSource source;
    source.folderText = [&document](const QString& folder) { return document.GetFolderText(folder); };
    source.subjectText = [&document](const QString& subject) { return document.GetItemText(subject); };
    return source;
}

// ---- the grid ----

CVintrelQueueView::CMyGridCtrl::CMyGridCtrl(CVintrelQueueView& view) : CNameListGridCtrl(&view), m_view(view) {}

bool CVintrelQueueView::CMyGridCtrl::DrawCell(QPainter& painter, int row, int col, QRect rect, bool eraseBackground)
{
    if (cellDrawn)
        cellDrawn(row, col);
    if (col != 2 || GetRowData(row).isEmpty())
        return CGridCtrl::DrawCell(painter, row, col, rect, eraseBackground);
    DrawCellContents(painter, row, col, rect, eraseBackground);
    m_view.drawPackages(painter, row, rect);
    return true;
}

// ---- the view ----

CVintrelQueueView::CVintrelQueueView(CVintrel& controller, VintrelQueueSource source, CTheDocument* document,
                                     QWidget* parent)
    : QWidget(parent), m_controller(controller), m_source(std::move(source)), m_document(document),
      m_grid(new CMyGridCtrl(*this))
{
    setObjectName(QStringLiteral("queueView"));
    setFocusProxy(m_grid);
    setUpGrid();
    controller.Subscribe(this);
    GetApplicationEventSource().Subscribe(this);
}

CVintrelQueueView::~CVintrelQueueView() = default;

const std::array<QPixmap, 3>& CVintrelQueueView::PackagePictures()
{
    // Drawn once: every visible subject row paints several.
    static const std::array<QPixmap, 3> pictures = {drawQueuePicture(0), drawQueuePicture(1), drawQueuePicture(2)};
    return pictures;
}

void CVintrelQueueView::setUpGrid()
{
    CMyGridCtrl& grid = *m_grid;
    grid.SetControlId(kGridId);
    grid.setObjectName(QStringLiteral("queueGrid"));
    grid.setFrameShape(QFrame::NoFrame);
    grid.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid.SetEditable(false);
    grid.SetHeadingClicks(false);
    grid.SetListMode(true);
    grid.SetSingleSelection(false);
    grid.SetColumnResize(true);
    grid.SetHideFocusFrame(true);
    // Rows are its stops, not cells: Tab goes on to the next pane.
    grid.SetWantsTab(false);
    // The grid takes typed characters (its dialog code says so), so the shell's character rule
    // leaves them to it instead of making them queue keys.
    const bool wantsCharacters = grid.dialogCode({}) & GDLGC_WANTCHARS;
    grid.setProperty("wantsCharacters", wantsCharacters);
    grid.viewport()->setProperty("wantsCharacters", wantsCharacters);

    const QSize base = DialogBaseUnits();
    QFont font(GetDefaultUIFontName());
    font.setPixelSize(std::max(1, int(base.height() * 7.2 * 0.125)));
    font.setWeight(QFont::Normal);
    grid.SetFont(font);

    grid.SetColumnCount(3);
    grid.SetFixedRowCount(1);
    grid.SetFixedColumnCount(1);
    grid.SetRowHeight(0, int(base.height() * 9 * 0.125));
    grid.SetColumnWidth(0, int(base.width() * 7.5 * 0.25));
    for (const auto& [col, text] : {std::pair{1, ui::loadString(kQueueSubjectHeading)},
                                    std::pair{2, ui::loadString(kQueuePackageHeading)}}) {
        GridItem item;
        item.row = 0;
        item.col = col;
        item.mask = GVIF_TEXT | GVIF_FORMAT;
        item.text = text;
        item.textIsNull = false;
        item.format = kGridDefaultFormat; // left, vertically centred, one line
        grid.SetItem(item);
    }
    grid.SetColumnWidth(1, int(base.width() * 128 * 0.25));
    grid.SetFillColumn(2);
    grid.SetTextSupplier([this](int row, int) {
        const QString subject = m_grid->GetRowData(row).toString();
        return m_source.subjectText ? m_source.subjectText(subject) : subject;
    });
    connect(&grid, &CGridCtrl::notified, this, [this](const GridNotify& notify) {
        if (notify.code == GVN_SELECTIONCHANGED)
            handOverSelection();
    });
}

void CVintrelQueueView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_grid->setGeometry(0, 0, event->size().width(), event->size().height());
}

int CVintrelQueueView::OnEvent(EventSource*, Event* event)
{
    if (dynamic_cast<VintrelStartEvent*>(event)) {
        // The new job's subjects share no entries with the last job's: lists kept from it
        // would show its pictures under keys the new job reuses.
        dropPackageLists();
        m_active = true;
    } else if (dynamic_cast<VintrelStopEvent*>(event)) {
        m_active = false;
        dropPackageLists();
        m_grid->DeleteNonFixedRows();
    } else if (dynamic_cast<VintrelFoldersSelectedEvent*>(event) || dynamic_cast<VintrelSubjectsSortEvent*>(event)) {
        Rebuild();
    } else if (dynamic_cast<VintrelPackageIncludeEvent*>(event) || dynamic_cast<VintrelPackageOrderEvent*>(event)
               || dynamic_cast<VintrelPackQueueSelectedEvent*>(event) || dynamic_cast<VintrelPackItemsEvent*>(event)) {
        packageChange();
    } else if (dynamic_cast<DesignsChange*>(event)) {
        designsArrived();
    }
    return 0;
}

void CVintrelQueueView::Rebuild()
{
    const CVintrelWaitCursor wait;
    m_rebuilding = true;
    m_grid->SetRedraw(false);
    m_grid->DeleteNonFixedRows();
    QueueSubjectRows rows(*m_grid, m_source, int(DialogBaseUnits().height() * 10.5 * 0.125));
    // The rows name their ids where the order holds them: it outlives the fill.
    const CVintrel::SubjectOrder order = m_controller.CollectSubjects(false);
    m_controller.StreamSubjects(order, rows);
    rows.Fill();
    const std::vector<QString> kept = reselectRows();
    m_grid->SetRedraw(true);
    m_rebuilding = false;
    m_grid->viewport()->update();
    // What prints as "Selected subjects" and what the preview shows is what the rows show
    // selected: a subject whose row went (another folder ticked) must not print unseen.
    if (m_active && kept != m_controller.GetSelectedSubjects())
        m_controller.SelectSubjects(kept);
}

std::vector<QString> CVintrelQueueView::reselectRows()
{
    const std::vector<QString>& selected = m_controller.GetSelectedSubjects();
    if (selected.empty())
        return {};
    // The selection is a few subjects, the grid may hold thousands: each row is looked up in it.
    std::map<CObjectID, std::size_t> wanted;
    for (std::size_t i = 0; i < selected.size(); ++i)
        wanted.try_emplace(CObjectID(selected[i]), i);
    std::vector<int> rowOf(selected.size(), -1);
    for (int row = m_grid->GetFixedRowCount(); row < m_grid->GetRowCount() && !wanted.empty(); ++row) {
        // Folder rows carry no key: only the "Extra" row stands for the job-level entries here,
        // as nothing tells which folder row the user had picked.
        const com::Variant data = m_grid->GetRowData(row);
        if (data.isEmpty())
            continue;
        if (const auto found = wanted.find(CObjectID(data.toString())); found != wanted.end()) {
            rowOf[found->second] = row;
            wanted.erase(found);
        }
    }
    std::vector<QString> kept;
    for (std::size_t i = 0; i < selected.size(); ++i) {
        if (rowOf[i] < 0)
            continue;
        kept.push_back(selected[i]);
        m_grid->BeginExtendSelection();
        m_grid->SelectRows(rowOf[i], rowOf[i]);
    }
    m_grid->EndExtendSelection();
    return kept;
}

void CVintrelQueueView::dropPackageLists()
{
    m_packages.clear();
    m_packagesComing.clear();
}

void CVintrelQueueView::packageChange()
{
    dropPackageLists();
    repaintPackages();
}

void CVintrelQueueView::designsArrived()
{
    // Most changes of the designs (a rescan, a template saved) leave every list drawn as it is.
    if (m_packagesComing.empty())
        return;
    for (const CObjectID& subject : m_packagesComing)
        m_packages.erase(subject);
    m_packagesComing.clear();
    repaintPackages();
}

void CVintrelQueueView::repaintPackages()
{
    // Only the package column changes: the rest of the view stays as it is on the screen.
    const int fixedHeight = int(m_grid->GetFixedRowHeight());
    const QRect heading = m_grid->CellRect(0, 2);
    QWidget* viewport = m_grid->viewport();
    viewport->update(QRect(heading.left(), fixedHeight, heading.width(), viewport->height() - fixedHeight));
}

const std::vector<std::int32_t>& CVintrelQueueView::PackageList(const QString& subject)
{
    const auto [it, added] = m_packages.try_emplace(CObjectID(subject));
    if (added) {
        // A composite's members need its designs: one not read yet is read on a thread of its own
        // (its folder may be on a share that does not answer), not in this paint.
        const DesignLoadWait brief;
        const CVintrel::SubjectPages pages = m_controller.FindSubjectPages(subject);
        QueuePackageKinds kinds(it->second);
        pages.Stream(kinds);
        // A composite whose design is still coming (a large library's scan not taken yet, its
        // read under way) is left out for now; kept so, the list would never show it.
        if (pages.Coming())
            m_packagesComing.push_back(it->first);
    }
    return it->second;
}

void CVintrelQueueView::drawPackages(QPainter& painter, int row, QRect rect)
{
    const com::Variant data = m_grid->GetRowData(row);
    const QString subject = data.toString();
    const std::vector<std::int32_t>& kinds = PackageList(subject);
    const std::array<QPixmap, 3>& pictures = PackagePictures();
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    int x = rect.left() + 3;
    for (const std::int32_t kind : kinds) {
        if (kind < 0 || kind > 2)
            continue;
        const QPixmap& picture = pictures[std::size_t(kind)];
        painter.drawPixmap(x, rect.top() + (rect.height() - kPictureHeight) / 2, picture);
        x += kPictureWidth + 2;
        if (x > rect.right())
            break;
    }
    painter.restore();
}

void CVintrelQueueView::handOverSelection()
{
    // Before the job starts (or after it stops) the rows are not the controller's subjects.
    if (!m_active || m_rebuilding)
        return;
    std::vector<QString> keys;
    for (int row = m_grid->GetNextSelectedRow(-1); row != -1; row = m_grid->GetNextSelectedRow(row))
        keys.push_back(m_grid->GetRowData(row).toString());
    // A folder row (the empty key) stands for the job-level entries only when it is selected
    // alone: inside a range or a Ctrl selection of subjects it adds nothing.
    if (keys.size() > 1)
        std::erase_if(keys, [](const QString& key) { return key.isEmpty(); });
    m_controller.SelectSubjects(keys);
}

bool CVintrelQueueView::OnCmdMsg(int id, CCmdUI* update)
{
    if (id != kQueueStatisticsCommand || !m_document)
        return false;
    if (update)
        update->Enable(m_document->IsJobOpen());
    else if (m_document->IsJobOpen())
        ShowQueueStatistics();
    return true;
}

void CVintrelQueueView::ShowQueueStatistics()
{
    if (!m_document)
        return;
    QString queueId = m_controller.GetQueueId();
    CQueueStatisticsDlg dialog(QueueStatisticsSource::FromDocument(*m_document), &queueId, window());
    dialog.exec();
}
