/*
 * Builds a group photo page from a group record. The constructor copies the record's design name,
 * images and names; BuildImage passes the page to the shared design code as field source, with
 * FillNamesTable for the names tables. GetInfo answers the fields from folder, job and image
 * details that PrepareSources loads once, at the first question.
 */
#include "pages/GroupPage.h"

#include "_common/include/ObjectID.h"
#include "designs/DesignCollection.h"
#include "details/ImagesList.h"
#include "details/SubjectNames.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/NamesTable.h"
#include "joblists/InfoSources.h"
#include "pages/PageKinds.h"
#include "pages/RenderItems.h"
#include "pages/TextTemplate.h"

#include <set>

using namespace vekImage;

namespace {

constexpr const char* kGroupPageUnit = "GroupPage";

bool isGroupKey(const QString& text, const char* name)
{
    return text.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

} // namespace

// With a null document the design name, image key and names stay empty. Otherwise the first of the
// group's images gives the page its image key.
CGroupPage::CGroupPage(CTheDocument* document, const QString& groupKey)
    : CDesignImagePage(document, kGroupPageUnit, 142), m_groupKey(groupKey)
{
    if (!document)
        return;
    const GroupRecord& group = document->GetGroup(groupKey);
    m_designName = group.name;
    m_images = group.images;
    m_names = group.names;
    if (m_images.HasImages())
        m_imageKey = m_images.GetFirst().imageId.text();
}

CGroupPage::~CGroupPage() = default;

QString CGroupPage::GetTitle() const
{
    CTheDocument* document = GetDocument();
    return document ? document->GetGroupFolderText(m_groupKey) : QString();
}

QString CGroupPage::GetSizeSource() const
{
    return QStringLiteral("group template \"%1\"").arg(GetDesignName());
}

CDesigns& CGroupPage::Designs() const
{
    return GetGroupDesigns();
}

// The false leaves the holes as the design has them, not turned to the picture's orientation.
ImagePtr CGroupPage::BuildImage(int index)
{
    return BuildDesignImage(index, *this, false, [&](INamesTable& table) { FillNamesTable(table); });
}

void CGroupPage::FillNamesTable(INamesTable& table) const
{
    CTheDocument* document = GetDocument();
    // Cleared first so that row r of the names is also row r of the table: addName below addresses
    // the row just added by that index.
    table.clear();
    for (int r = 0; r < m_names.GetCount(); ++r) {
        const CGroupNames::Row& row = m_names.GetRow(r);
        table.addRow(row.label);
        for (const CGroupNames::Entry& entry : row.entries) {
            QString text;
            if (entry.kind == CGroupNames::Entry::Typed) {
                // Typed text is used as it stands, while a subject's name is formatted from the
                // job's current values. A subject no longer in the job gives an empty text.
                text = entry.text;
            } else if (entry.kind == CGroupNames::Entry::Subject && document
                       && document->HasItem(entry.subjectId.text())) {
                const QString id = entry.subjectId.text();
                text =
                    FormatSubjectName(QStringLiteral("@name"), document->GetItemFields(), document->GetItemValues(id));
                if (text.isEmpty())
                    text = FormatSubjectName(QStringLiteral("@firstname @lastname"), document->GetItemFields(),
                                             document->GetItemValues(id));
            }
            // Empty texts keep every name in its place in the row.
            table.addName(r, CutOverlongParagraphs(text));
        }
    }
}

// Needs a document, which GetInfo checks before calling. The folder key is found first, since the
// folder details depend on it. Details are read once, so later edits to the job's values do not
// reach this page's copies.
void CGroupPage::PrepareSources()
{
    if (m_sourcesReady)
        return;
    CTheDocument& document = *GetDocument();
    if (!m_groupKey.isEmpty())
        m_folderKey = document.FindGroupFolder(m_groupKey);
    if (!m_folderKey.isEmpty())
        m_folderDetails = Details{document.GetFolderFields(), document.GetFolderValues(m_folderKey)};
    m_jobDetails = Details{document.GetFileFields(), document.GetFileValues()};
    if (!m_imageKey.isEmpty() && document.ImageExists(m_imageKey))
        m_imageDetails = document.GetImageDetails(m_imageKey);
    m_sourcesReady = true;
}

// Relies on m_folderKey, so PrepareSources must have run before.
bool CGroupPage::AskFolders(const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                            std::int32_t pictureArg)
{
    return AskFolderChain(*GetDocument(), m_folderKey, {}, key, arg, out, mode, pictureArg);
}

bool CGroupPage::GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out,
                         std::int32_t mode, std::int32_t pictureArg)
{
    CTheDocument* document = GetDocument();
    if (!document)
        return false;
    PrepareSources();
    InfoJob& job = document->GetInfoJob();

    const QString name = scope ? *scope : key;
    const QString fieldKey = scope ? key : QString();
    // With a folder, the name is taken as a relationship of that folder; without one, items are
    // searched by that text. Scope "Teacher" with key "name" looks up "Teacher" and asks the item
    // found for "name".
    const CObjectIDList candidates =
        !m_folderKey.isEmpty() ? document->GetRelatedItems(m_folderKey, name) : document->FindItemsByText(name);
    // Only a single match counts, and it then wins over the built-in scopes below, its answer
    // being final even when false. None or several fall through.
    if (candidates.size() == 1) {
        // A related subject gives no picture here, and the sources below are not tried either.
        if (mode == CInfoSource::ImageMode)
            return false;
        CItemInfoSource subject(&job, candidates[0], QString());
        return subject.GetInfo(nullptr, fieldKey, arg, out, mode, pictureArg);
    }

    if (scope) {
        if (isGroupKey(*scope, "folder"))
            return GetInfoFieldText(job, m_folderDetails, key, arg, out, mode, pictureArg);
        if (isGroupKey(*scope, "folders"))
            return AskFolders(key, arg, out, mode, pictureArg);
        if (isGroupKey(*scope, "file"))
            return GetInfoFieldText(job, m_jobDetails, key, arg, out, mode, pictureArg);
        // A scope that matched nothing ends here: the document is not asked.
        return false;
    }

    // These names have an answer only as text; an empty one falls through to the sources below.
    if (mode == CInfoSource::TextMode) {
        QString text;
        if (isGroupKey(key, "name") || isGroupKey(key, "group"))
            text = document->GetGroupFolderName(m_groupKey);
        else if (isGroupKey(key, "folder") && !m_folderKey.isEmpty())
            text = document->GetFolderName(m_folderKey);
        if (!text.isEmpty()) {
            *out = com::Variant(text);
            return true;
        }
    }
    if (AskFolders(key, arg, out, mode, pictureArg))
        return true;
    // Read into a local value so that an empty job field leaves out untouched and the image
    // details and the document still get their turn.
    com::Variant value;
    if (GetInfoFieldText(job, m_jobDetails, key, arg, &value, mode, pictureArg) && HasFieldValue(value)) {
        *out = value;
        return true;
    }
    if (!m_imageKey.isEmpty() && GetInfoFieldText(job, m_imageDetails, key, arg, out, mode, pictureArg))
        return true;
    return document->GetInfo(nullptr, key, arg, out, mode, pictureArg);
}
