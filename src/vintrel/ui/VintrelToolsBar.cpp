/*
 * Builds a column of check boxes and drop-down lists, sets them from CVintrel's options and passes
 * clicks and choices on to CVintrel. Each list has a key vector beside it, and an item's data is
 * an index into that vector, so both are cleared and filled together. Events refill or empty the
 * lists, while the check boxes take their state from the options once, in the constructor. The
 * apply...Rule methods then enable only the lists and boxes that have an effect.
 */
#include "vintrel/ui/VintrelToolsBar.h"

#include "designs/DesignCollection.h"
#include "document/Document.h"
#include "document/DocumentEvents.h"
#include "foundation/ApplicationEvents.h"
#include "orders/PrintQueues.h"
#include "orders/Queues.h"
#include "vintrel/Vintrel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QVBoxLayout>

namespace {

// The key is the position's name, which is what SetSubjectStrip and SetFolderHeader receive once
// the user chooses the design.
std::vector<VintrelToolsSource::Choice> toolsDesignChoices(CDesigns& designs)
{
    std::vector<VintrelToolsSource::Choice> choices;
    for (DesignPosition position = designs.GetPosition(DesignPosition::InOrder); position.IsValid();
         designs.GetNext(position)) {
        const QString name = position.GetName();
        choices.push_back({name, designs.GetDescription(name)});
    }
    return choices;
}

QFrame* toolsSeparator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Where a sorted drop-down list puts a new text: after the texts it does not sort before.
int toolsSortedPosition(const QComboBox* combo, const QString& text)
{
    // Searches from the end, ignoring case. With "Alpha", "beta", "Gamma" listed, "Beta" starts at
    // 3, passes "Gamma" and stops at 2, after its equal. An empty list gives 0.
    int position = combo->count();
    while (position > 0 && QString::compare(text, combo->itemText(position - 1), Qt::CaseInsensitive) < 0)
        --position;
    return position;
}

// The key behind a chosen item: its item data indexes the key list. Null when nothing is chosen.
const QString* toolsKeyOf(const QComboBox* combo, const std::vector<QString>& keys, int index)
{
    if (index < 0)
        return nullptr;
    // Goes through the item data because in a sorted list the row differs from the key's index.
    // The pointer leads into the vector and lasts only until that vector changes.
    const int key = combo->itemData(index).toInt();
    return key >= 0 && std::size_t(key) < keys.size() ? &keys[std::size_t(key)] : nullptr;
}

} // namespace

VintrelToolsSource VintrelToolsSource::FromDocument(CTheDocument& document)
{
    VintrelToolsSource source;
    // Both design callbacks ask their collection anew on each call, so a refill after
    // DesignsChange lists the designs of that moment.
    source.subjectStripDesigns = [] { return toolsDesignChoices(GetSubjectStripDesigns()); };
    source.folderHeaderDesigns = [] { return toolsDesignChoices(GetFolderHeaderDesigns()); };
    // The queue callbacks hold the document by reference, so it must outlive this source and each
    // copy of it.
    source.queues = [&document] {
        std::vector<Choice> queues;
        const CQueues& all = document.GetPrintQueues().GetQueues();
        for (int i = 0; i < all.GetCount(); ++i)
            queues.push_back({all.GetAt(i).id.text(), all.GetAt(i).description});
        return queues;
    };
    source.currentQueue = [&document] { return document.GetSelectedQueue(); };
    return source;
}

CVintrelToolsDlg::CVintrelToolsDlg(CVintrel& controller, EventSource& documentEvents, VintrelToolsSource source,
                                   QWidget* parent)
    : QWidget(parent), m_controller(controller), m_source(std::move(source))
{
    auto* outer = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Print"), this);
    outer->addWidget(group);
    outer->addStretch(1);
    auto* layout = new QVBoxLayout(group);
    const auto check = [&](int id, const char* text) {
        auto* box = new QCheckBox(QString::fromLatin1(text), group);
        // The control's number serves as its object name, "3403" for IDC_PACKS, so a child can be
        // found by id.
        box->setObjectName(QString::number(id));
        layout->addWidget(box);
        return box;
    };
    const auto combo = [&](int id) {
        auto* list = new QComboBox(group);
        list->setObjectName(QString::number(id));
        // The width hint comes from 12 characters instead of the longest entry, so a long
        // description does not widen the bar.
        list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        list->setMinimumContentsLength(12);
        layout->addWidget(list);
        return list;
    };
    m_packs = check(IDC_PACKS, "Portrait packs");
    m_queue = combo(IDC_QUEUE);
    m_composites = check(IDC_COMPOSITES, "Composites groups");
    m_groups = check(IDC_GROUPS, "Traditional groups");
    layout->addWidget(toolsSeparator(group));
    m_strips = check(IDC_STRIPS, "Subject strips");
    m_stripDesign = combo(IDC_STRIP_DESIGN);
    m_stripAll = check(IDC_STRIP_ALL, "print for all subjects");
    layout->addWidget(toolsSeparator(group));
    m_headers = check(IDC_HEADERS, "Folder headers");
    m_headerDesign = combo(IDC_HEADER_DESIGN);

    // Needs both design lists created above, and selects the designs named in the options.
    FillDesignLists();
    const CVintrel::Options& options = CVintrel::GetOptions();
    m_packs->setChecked(options.includePacks);
    m_composites->setChecked(options.includeComposites);
    m_groups->setChecked(options.includeGroups);
    m_strips->setChecked(options.subjectStripInclude);
    m_stripAll->setChecked(options.subjectStripAll);
    m_headers->setChecked(options.folderHeaderInclude);
    m_headerAll = options.folderHeaderAll;
    // No queue is listed yet, so the list stays disabled until a FileOpenEvent fills it.
    m_queue->setEnabled(false);
    applyQueueRule();
    applyStripRule();
    applyHeaderRule();

    // Qt emits clicked and activated for user actions only, so setChecked and setCurrentIndex in
    // this code never write a setting back.
    connect(m_packs, &QCheckBox::clicked, this, &CVintrelToolsDlg::packsClicked);
    connect(m_composites, &QCheckBox::clicked, this, &CVintrelToolsDlg::packsClicked);
    connect(m_groups, &QCheckBox::clicked, this, &CVintrelToolsDlg::packsClicked);
    connect(m_queue, &QComboBox::activated, this, &CVintrelToolsDlg::queueChosen);
    connect(m_strips, &QCheckBox::clicked, this, &CVintrelToolsDlg::stripsClicked);
    connect(m_stripAll, &QCheckBox::clicked, this, &CVintrelToolsDlg::stripAllClicked);
    connect(m_stripDesign, &QComboBox::activated, this, &CVintrelToolsDlg::stripDesignChosen);
    connect(m_headers, &QCheckBox::clicked, this, &CVintrelToolsDlg::headersClicked);
    connect(m_headerDesign, &QComboBox::activated, this, &CVintrelToolsDlg::headerDesignChosen);

    // Subscribing comes last because OnEvent works on the lists, which must exist by then.
    GetApplicationEventSource().Subscribe(this);
    documentEvents.Subscribe(this);
}

CVintrelToolsDlg::~CVintrelToolsDlg() = default;

QCheckBox* CVintrelToolsDlg::Check(int id) const
{
    switch (id) {
    case IDC_PACKS: return m_packs;
    case IDC_COMPOSITES: return m_composites;
    case IDC_GROUPS: return m_groups;
    case IDC_STRIPS: return m_strips;
    case IDC_STRIP_ALL: return m_stripAll;
    case IDC_HEADERS: return m_headers;
    default: return nullptr;
    }
}

QComboBox* CVintrelToolsDlg::Combo(int id) const
{
    switch (id) {
    case IDC_QUEUE: return m_queue;
    case IDC_STRIP_DESIGN: return m_stripDesign;
    case IDC_HEADER_DESIGN: return m_headerDesign;
    default: return nullptr;
    }
}

int CVintrelToolsDlg::OnEvent(EventSource*, Event* event)
{
    if (dynamic_cast<DesignsChange*>(event))
        FillDesignLists();
    else if (dynamic_cast<FileOpenEvent*>(event))
        FillQueueList();
    else if (dynamic_cast<FileClosingEvent*>(event))
        EmptyQueueList();
    return 0;
}

// Keys stay in the order given while the rows are sorted: for ("k1", "Wide") and ("k2", "Narrow"),
// "Narrow" lands in row 0 with data 1, which leads to "k2".
void CVintrelToolsDlg::fillDesigns(QComboBox* combo, std::vector<QString>& keys,
                                   const std::vector<VintrelToolsSource::Choice>& designs, const QString& current)
{
    combo->clear();
    keys.clear();
    for (const VintrelToolsSource::Choice& design : designs) {
        // Sorted by description; the item data leads back to the key.
        const int position = toolsSortedPosition(combo, design.description);
        combo->insertItem(position, design.description, int(keys.size()));
        keys.push_back(design.key);
    }
    // QComboBox makes the first item added to an empty list current by itself. Clearing that
    // leaves nothing chosen when the current key is not among the designs.
    combo->setCurrentIndex(-1);
    for (int i = 0; i < combo->count(); ++i)
        if (keys[std::size_t(combo->itemData(i).toInt())] == current)
            combo->setCurrentIndex(i);
}

void CVintrelToolsDlg::FillDesignLists()
{
    const CVintrel::Options& options = CVintrel::GetOptions();
    // Calling an empty std::function would throw, so a callback that is not set counts as an empty
    // list.
    fillDesigns(m_stripDesign, m_stripKeys, m_source.subjectStripDesigns ? m_source.subjectStripDesigns() : std::vector<VintrelToolsSource::Choice>{},
                options.subjectStrip);
    fillDesigns(m_headerDesign, m_headerKeys, m_source.folderHeaderDesigns ? m_source.folderHeaderDesigns() : std::vector<VintrelToolsSource::Choice>{},
                options.folderHeader);
}

void CVintrelToolsDlg::FillQueueList()
{
    m_queue->setUpdatesEnabled(false);
    m_queue->clear();
    m_queueKeys.clear();
    const QString current = m_source.currentQueue ? m_source.currentQueue() : QString();
    if (m_source.queues) {
        for (const VintrelToolsSource::Choice& queue : m_source.queues()) {
            // Queues are not sorted, so row and key index agree here. The index is stored all the
            // same because toolsKeyOf reads the item data.
            m_queue->addItem(queue.description, int(m_queueKeys.size()));
            m_queueKeys.push_back(queue.key);
            if (queue.key == current)
                m_queue->setCurrentIndex(m_queue->count() - 1);
        }
    }
    m_queue->setUpdatesEnabled(true);
    applyQueueRule();
}

void CVintrelToolsDlg::EmptyQueueList()
{
    m_queue->clear();
    m_queueKeys.clear();
    applyQueueRule();
}

void CVintrelToolsDlg::packsClicked()
{
    // The setter takes all three flags together, so a click on one box sends the state of the
    // other two as well.
    CVintrel::SetPackageInclude(m_packs->isChecked(), m_composites->isChecked(), m_groups->isChecked());
    applyQueueRule();
}

void CVintrelToolsDlg::queueChosen(int index)
{
    if (const QString* key = toolsKeyOf(m_queue, m_queueKeys, index))
        m_controller.SelectQueue(*key);
}

void CVintrelToolsDlg::stripsClicked()
{
    CVintrel::SetSubjectStripInclude(m_strips->isChecked(), m_stripAll->isChecked());
    applyStripRule();
}

void CVintrelToolsDlg::stripAllClicked()
{
    // No rule is applied again, since this box decides nothing about which controls are enabled.
    CVintrel::SetSubjectStripInclude(m_strips->isChecked(), m_stripAll->isChecked());
}

void CVintrelToolsDlg::stripDesignChosen(int index)
{
    if (const QString* key = toolsKeyOf(m_stripDesign, m_stripKeys, index))
        CVintrel::SetSubjectStrip(*key);
}

void CVintrelToolsDlg::headersClicked()
{
    // The setter takes both values, so the one read in the constructor is handed back unchanged.
    CVintrel::SetFolderHeaderInclude(m_headers->isChecked(), m_headerAll);
    applyHeaderRule();
}

void CVintrelToolsDlg::headerDesignChosen(int index)
{
    if (const QString* key = toolsKeyOf(m_headerDesign, m_headerKeys, index))
        CVintrel::SetFolderHeader(*key);
}

void CVintrelToolsDlg::applyQueueRule()
{
    // A single queue leaves nothing to choose: with packs ticked, one queue keeps the list
    // disabled and two enable it. The rule depends on the item count, so it runs after each fill
    // or clear.
    m_queue->setEnabled(m_packs->isChecked() && m_queue->count() > 1);
}

void CVintrelToolsDlg::applyStripRule()
{
    // Disabling keeps the chosen design and the tick, so both are still there when strips are
    // switched on again.
    m_stripDesign->setEnabled(m_strips->isChecked());
    m_stripAll->setEnabled(m_strips->isChecked());
}

void CVintrelToolsDlg::applyHeaderRule()
{
    m_headerDesign->setEnabled(m_headers->isChecked());
}
