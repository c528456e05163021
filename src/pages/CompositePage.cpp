#include "pages/CompositePage.h"

#include "designs/Design.h"
#include "designs/DesignCollection.h"
#include "designs/DesignSizes.h"
#include "document/Document.h"
#include "foundation/Exceptions.h"
#include "joblists/InfoSources.h"
#include "pages/DesignFileAnswers.h"
#include "pages/DraftPrefetch.h"
#include "pages/PageImageHolder.h"
#include "pages/PageImages.h"
#include "pages/PageKinds.h"

#include <QObject>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <mutex>

using namespace vekImage;

namespace {

constexpr const char* kCompositePageUnit = "CompositePage";

bool Is(const QString& text, const char* name)
{
    return text.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// The designs block holds the design names as identifier texts.
QString TextOf(const CObjectID& id)
{
    return id.text();
}

} // namespace

// Carries the end of a run from a worker to the page's thread: its signal reaches the page through
// a queued connection made on that thread, so the worker only emits.
class CompositeArrangementSignal final : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void ended();
};

struct CCompositePage::ArrangementPost {
    // A page whose constructor throws never runs its destructor: the signal goes with this.
    ~ArrangementPost() { delete signal; }

    std::mutex lock;
    // Lives on the page's thread; null once the page has gone. Deleting it drops the calls still
    // queued to the page.
    CompositeArrangementSignal* signal = nullptr;
};

CCompositePage::CCompositePage(CTheDocument* document, const QString& compositeKey)
    : CCompositePage(document, compositeKey, WithoutArrangement{})
{
    if (!document)
        return;
    try {
        StartArrangement(0);
    } catch (const std::exception&) {
        // A page whose designs are missing still answers its title, size and fields; the
        // needs-build flag stays set, so every image request starts again and raises the error.
        m_needsBuild = true;
    }
}

CCompositePage::CCompositePage(CTheDocument* document, const QString& compositeKey, WithoutArrangement)
    : CPage(document), m_compositeKey(compositeKey), m_post(std::make_shared<ArrangementPost>())
{
    m_post->signal = new CompositeArrangementSignal;
    QObject::connect(
        m_post->signal, &CompositeArrangementSignal::ended, m_post->signal, [this] { ArrangementEnded(); },
        Qt::QueuedConnection);
    // The workers hold the shared part only: the page itself is reached through the queued call,
    // which never outlives the signal's object.
    m_arrangements.SetCompletionCallback([post = m_post] {
        const std::lock_guard<std::mutex> hold(post->lock);
        if (post->signal)
            Q_EMIT post->signal->ended();
    });
    m_holders[0].preview = true;
    m_holders[0].version = 0;
    m_holders[1].version = 0;
    m_holders[2].version = 1;
    if (!document)
        return;
    RefreshFromRecord();
    RebuildSubjectLists();
    const CObjectIDList& folders = m_items.lists[0];
    if (folders.size() == 1)
        m_folderKey = folders[0];
}

CCompositePage::Members CCompositePage::ReadMembers(CTheDocument* document, const QString& compositeKey)
{
    CCompositePage page(document, compositeKey, WithoutArrangement{});
    Members members;
    members.subjects = page.m_variantSubjects;
    if (document && !page.DesignsArrived()) {
        members.coming = true;
        return members;
    }
    if (!document)
        return members;
    try {
        members.perSubject = page.WouldHaveSubjectVariants();
    } catch (const std::exception&) {
        // A design that cannot be read now may be put right.
        members.perSubject = false;
        members.withoutDesigns = true;
    }
    if (!members.perSubject && !members.withoutDesigns) {
        const auto missing = [](CDesigns& designs, const QString& name) {
            return !name.isEmpty() && !designs.HasDesign(name);
        };
        members.withoutDesigns = missing(GetCompositeBlockDesigns(), page.m_blockDesignName)
                                 || (page.HasBoard() && missing(GetCompositeBoardDesigns(), page.m_boardDesignName))
                                 || missing(GetCompositePageDesigns(), page.m_pageDesignName);
    }
    return members;
}

CCompositePage::~CCompositePage()
{
    m_draftPrefetch.reset();
    {
        const std::lock_guard<std::mutex> hold(m_post->lock);
        delete m_post->signal;
        m_post->signal = nullptr;
    }
    ReleaseHolders();
    // The jobs cancel their runs and wait for their workers before anything they read goes.
    m_arrangements.CancelArrangements();
}

void CCompositePage::RefreshFromRecord()
{
    CTheDocument& document = *GetDocument();
    const CCompositeDesigns& designs = document.GetCompositeDesigns(m_compositeKey);
    if (TextOf(designs.designKey) != m_pageDesignName || designs.secondKey != m_pageSizeText) {
        m_pageDesignName = TextOf(designs.designKey);
        m_pageSizeText = designs.secondKey;
        m_pageDesignImages = {};
        m_needsBuild = true;
    }
    if (TextOf(designs.key3) != m_blockDesignName) {
        m_blockDesignName = TextOf(designs.key3);
        m_blockDesignImages = {};
        m_needsBuild = true;
    }
    if (TextOf(designs.key4) != m_mainBlockDesignName) {
        m_mainBlockDesignName = TextOf(designs.key4);
        m_mainBlockDesignImages = {};
        m_needsBuild = true;
    }
    if (TextOf(designs.key5) != m_boardDesignName) {
        m_boardDesignName = TextOf(designs.key5);
        m_boardDesignImages = {};
        m_needsBuild = true;
    }
    if (std::int32_t(designs.designValue) != m_boardPosition) {
        m_boardPosition = std::int32_t(designs.designValue);
        m_needsBuild = true;
    }
    m_allSubjects = (designs.designFlags & 0x2) != 0;
    const std::uint16_t word = document.GetCompositeWord(m_compositeKey);
    if (word != m_compositeWord) {
        m_compositeWord = word;
        m_needsBuild = true;
    }
}

void CCompositePage::RebuildSubjectLists()
{
    CTheDocument& document = *GetDocument();
    m_arrangedSubjects.clear();
    m_unfeaturedSubjects.clear();
    m_variantSubjects.clear();
    m_variantIndex.clear();
    m_homeNames.clear();
    m_nameMap.clear();
    m_items = document.GetCompositeItems(m_compositeKey);

    const CTheDocument::CompositeSubjects subjects = document.BuildCompositeSubjects(m_compositeKey);
    const CCompositeSettings& settings = document.GetCompositeSettings(m_compositeKey);
    CObjectIDList members;
    for (const QString& id : subjects.members)
        members.push_back(CObjectID(id));
    const CObjectIDList sorted = document.SortItems(members, settings, nullptr);
    const std::set<QString> candidates(subjects.unmatched.begin(), subjects.unmatched.end());
    const std::set<QString> withoutVariant(subjects.named.begin(), subjects.named.end());

    for (const QString& id : sorted) {
        const CObjectID subject(id);
        bool arranged = true;
        if (candidates.count(subject.text())) {
            arranged = settings.settingValue == 1;
            if (settings.settingValue == 0)
                m_unfeaturedSubjects.push_back(subject);
        }
        std::int32_t position = -1;
        if (arranged) {
            position = std::int32_t(m_arrangedSubjects.size());
            m_arrangedSubjects.push_back(subject);
            const QString home = document.HasSubjectHome(subject)
                ? document.GetFolderName(document.FindSubjectHome(subject))
                : QString();
            m_homeNames[subject] = home;
            m_nameMap[home].insert(subject);
        }
        if (!withoutVariant.count(subject.text())) {
            m_variantSubjects.push_back(subject);
            m_variantIndex[subject] = position;
        }
    }
    m_currentItem = -1;
    m_needsBuild = true;
}

bool CCompositePage::HasFixedPageSize() const
{
    return !m_pageSizeText.isEmpty() && ParseDesignSize(m_pageSizeText).second != 0;
}

QString CCompositePage::GetTitle() const
{
    CTheDocument* document = GetDocument();
    if (!document)
        return {};
    QString title = document->GetCompositeName(m_compositeKey);
    if (m_perSubject && m_currentVariant >= 0 && std::size_t(m_currentVariant) < m_variantSubjects.size())
        title += QStringLiteral(" - ") + document->GetItemText(m_variantSubjects[std::size_t(m_currentVariant)]);
    return title;
}

int CCompositePage::GetVariantCount() const
{
    return m_perSubject ? int(m_variantSubjects.size()) : 1;
}

int CCompositePage::GetVariant() const
{
    return m_perSubject ? m_currentVariant : -1;
}

int CCompositePage::SetVariant(int variant)
{
    if (variant < -1 || variant >= GetVariantCount())
        ThrowLocated(E_INVALIDARG, "E_INVALIDARG", kCompositePageUnit, __LINE__);
    const int previous = m_currentVariant;
    m_currentVariant = variant;
    LowerHolderStates(HolderPrepared);
    return previous;
}

TVekSize& CCompositePage::GetPageSize(TVekSize& size) const
{
    if (!m_pageSizeText.isEmpty())
        // Exactly from millimetres: cutting to whole millimetres made 25.4 mm a 0.984 in page.
        return size = DesignPageSize(ParseDesignSize(m_pageSizeText).first);
    CDesigns& designs = GetCompositePageDesigns();
    if (!designs.HasDesign(m_pageDesignName))
        return size = TVekSize(VekUnitInch, 0.0, 0.0, 0.0);
    return size = DesignPageSize(designs.GetDesign(m_pageDesignName)->size());
}

QString CCompositePage::GetSizeSource() const
{
    if (!m_pageSizeText.isEmpty())
        return QStringLiteral("the composite's page size \"%1\"").arg(m_pageSizeText);
    return QStringLiteral("composite page template \"%1\"").arg(m_pageDesignName);
}

PageSizeDesign CCompositePage::GetSizeDesign() const
{
    // A page size of its own needs no template for it.
    if (!m_pageSizeText.isEmpty())
        return {};
    return {&GetCompositePageDesigns(), m_pageDesignName};
}

ImagePtr CCompositePage::GetPageImage(int index)
{
    switch (index) {
    case 0:
        return EnsureArranged(m_holders[0], false);
    case 1:
        return EnsureArranged(m_holders[1], true);
    case 2:
        // Outside a draw of this page (a PDF or print-job file fills its pages from the image) the
        // pictures load as they always do, each in the form that output asks for.
        if (!m_inPrintDraw)
            ReleasePrintDrafts();
        return EnsureArranged(m_holders[2], true);
    default:
        return nullptr;
    }
}

void CCompositePage::PrepareImage()
{
    try {
        GetPageImage(0);
    } catch (...) {
        // A preview that cannot be built yet shows nothing; the holder's failed flag tells.
    }
}

bool CCompositePage::TakePreviewImage()
{
    try {
        GetPageImage(0);
        return true;
    } catch (const DesignFileException&) {
        // The one failure the preview tells the user of: the cell, main block and board designs
        // are first read here.
        throw;
    } catch (...) {
        return false;
    }
}

bool CCompositePage::HasPendingSteps()
{
    if (m_holders[0].failed || !TakePreviewImage())
        return false;
    return m_currentItem != std::int32_t(m_arrangedSubjects.size());
}

bool CCompositePage::CanStartSteps()
{
    if (m_holders[0].failed || !TakePreviewImage() || m_needsBuild)
        return false;
    try {
        return AreArrangementsDone(true);
    } catch (...) {
        return false;
    }
}

bool CCompositePage::DoNextStep(int* step)
{
    // A failure goes to the caller: the user's Abort to a missing picture ends a print run there,
    // and a preview leaves the page as far as it got.
    const std::int32_t count = std::int32_t(m_arrangedSubjects.size());
    if (m_currentItem >= count)
        return false;
    if (m_currentItem < 0) {
        if (step)
            *step = 0;
        m_currentItem = 0;
        return true;
    }
    while (m_currentItem < count && !LoadNextSubjectBitmap(m_arrangedSubjects[std::size_t(m_currentItem)], m_sizeLimit0))
        ++m_currentItem;
    if (m_currentItem >= count)
        return false;
    if (step)
        *step = m_currentItem + 1;
    ++m_currentItem;
    return true;
}

std::size_t CCompositePage::CellsWithoutPicture()
{
    if (m_needsBuild || m_holders[0].failed)
        return 0;
    CTheDocument& document = *GetDocument();
    const HOLDER& holder = m_holders[0];
    std::size_t empty = 0;
    for (const CObjectID& subject : m_arrangedSubjects) {
        const auto found = holder.pictures.find(subject);
        if (found != holder.pictures.end() && found->second.cellHole && found->second.cellHole->image())
            continue;
        const QString imageKey = document.FindMatchedImage(subject);
        if (!imageKey.isEmpty() && document.ImageExists(imageKey))
            ++empty;
    }
    return empty;
}

bool CCompositePage::ResumeSteps()
{
    // Before its first step the page has no cell to fill again; a step under way goes on from
    // the first cell, skipping the filled ones (LoadNextSubjectBitmap).
    if (m_currentItem <= 0 || CellsWithoutPicture() == 0)
        return false;
    m_currentItem = 0;
    return true;
}

QString CCompositePage::UnusableDesignCause()
{
    // A page that was built asks nothing of the collection: a look costs a call on the folders.
    if (!m_needsBuild && !m_holders[0].failed)
        return {};
    // Templates still coming are no cause: the pages are told once they arrive.
    if (!DesignsArrived())
        return {};
    const auto cause = [](CDesigns& designs, const QString& name, const char* what) {
        return name.isEmpty() ? QString()
                              : DesignUnusableCause(designs, name,
                                                    QStringLiteral("composite %1 template \"%2\"").arg(QLatin1String(what), name));
    };
    QString found = cause(GetCompositeBlockDesigns(), m_blockDesignName, "cell");
    if (found.isEmpty() && HasBoard())
        found = cause(GetCompositeBoardDesigns(), m_boardDesignName, "board");
    if (found.isEmpty())
        found = cause(GetCompositePageDesigns(), m_pageDesignName, "page");
    return found;
}

void CCompositePage::PrepareForUnshownOutput()
{
    // A page whose designs could not all be read when it was made reads them now, before any of
    // it is output: a design file that cannot be read is met where the run can ask about it, not
    // when the back-end draws the cells.
    if (m_needsBuild)
        StartArrangement(1);
    WaitForArrangements();
}

bool CCompositePage::IsPreparingAhead() const
{
    // A page to be built again starts its arrangement as it is prepared, and waits for it there.
    return !m_needsBuild && !m_arrangements.AreArrangementsSettled();
}

void CCompositePage::PrepareForOutput()
{
    while (PrepareNextPartForOutput()) {
    }
}

bool CCompositePage::PrepareNextPartForOutput()
{
    PrepareForUnshownOutput();
    // The loads below take their drafts from the job's cache: a few at a time are decoded there
    // first, on threads of their own. With one thread each load decodes its own draft, and no
    // subject is looked at beforehand.
    const int threads = DraftLoadThreads();
    if (m_currentItem <= 0)
        m_draftsPreloadedTo = 0;
    const std::size_t next = std::size_t(std::max(0, m_currentItem));
    if (threads > 1 && next >= m_draftsPreloadedTo && next < m_arrangedSubjects.size())
        m_draftsPreloadedTo = PreloadSubjectDrafts(next, threads);
    return DoNextStep(nullptr);
}

bool CCompositePage::NextPartDraftFile(QString* path, std::int64_t* draftBytes)
{
    // Before its arrangement the page's next part loads no picture; after it, the next step
    // loads the draft of the first subject on whose cell holds none (DoNextStep).
    if (m_needsBuild || m_currentItem < 0 || IsPreparingAhead())
        return false;
    try {
        CTheDocument& document = *GetDocument();
        const HOLDER& holder = m_holders[0];
        for (std::size_t i = std::size_t(m_currentItem); i < m_arrangedSubjects.size(); ++i) {
            const CObjectID& subject = m_arrangedSubjects[i];
            const auto found = holder.pictures.find(subject);
            if (found != holder.pictures.end() && found->second.cellHole && found->second.cellHole->image())
                continue;
            const QString imageKey = document.FindMatchedImage(subject);
            if (imageKey.isEmpty() || !document.ImageExists(imageKey))
                continue;
            return document.DraftToMakeFromFile(imageKey, path, draftBytes);
        }
    } catch (...) {
        // The load meets whatever went wrong, where the user can be asked about it.
    }
    return false;
}

int CCompositePage::DraftLoadThreads()
{
    return s_draftLoadThreads > 0 ? s_draftLoadThreads : std::max(1, QThread::idealThreadCount());
}

std::size_t CCompositePage::PreloadSubjectDrafts(std::size_t first, int threads)
{
    // Within the job's cache of drafts, so that none goes before its load takes it.
    constexpr int kBatch = 8;
    std::size_t end = first;
    try {
        CTheDocument& document = *GetDocument();
        const HOLDER& holder = m_holders[0];
        QStringList keys;
        for (; end < m_arrangedSubjects.size() && keys.size() < kBatch; ++end) {
            const CObjectID& subject = m_arrangedSubjects[end];
            const auto found = holder.pictures.find(subject);
            if (found != holder.pictures.end() && found->second.cellHole && found->second.cellHole->image())
                continue;
            const QString imageKey = document.FindMatchedImage(subject);
            if (!imageKey.isEmpty() && document.ImageExists(imageKey))
                keys.push_back(imageKey);
        }
        if (keys.size() > 1)
            document.PreloadPlainDrafts(keys, threads);
    } catch (...) {
        // Nothing is lost: each load reads its draft itself, and meets the failure there.
        return m_arrangedSubjects.size();
    }
    return end;
}

CCutMarks& CCompositePage::GetCutMarks(CCutMarks& marks) const
{
    CDesigns& designs = GetCompositePageDesigns();
    if (!designs.HasDesign(m_pageDesignName))
        return marks = CCutMarks();
    marks = designs.FindDesign(m_pageDesignName)->GetCutMarks();
    if (marks.IsEmpty() || m_pageSizeText.isEmpty())
        return marks;
    ARRANGEMENT::PAGE_TRANSFORM transform;
    // The fit only fills the page's cache of design objects.
    const_cast<CCompositePage*>(this)->FitDesignToPageSize(transform, false);
    const double scale = marks.alongX() ? transform.scaleX : transform.scaleY;
    const double offset = marks.alongX() ? transform.offsetX : transform.offsetY;
    for (CutMark& mark : marks.editMarks())
        mark.offset = scale * mark.offset + offset;
    return marks;
}

void CCompositePage::Draw(QPainter& painter, int index, const TVekMapping& mapping, const TVekFrame& frame,
                          const TVekRenderRecord& record, std::uint32_t flags, std::uint32_t further)
{
    const std::int64_t step = std::int64_t(further);
    if (index == 2) {
        m_inPrintDraw = true;
        struct Leave {
            bool& flag;
            ~Leave() { flag = false; }
        } leave{m_inPrintDraw};
        if (s_bUseDrafts) {
            HoldPrintDrafts(mapping, frame);
        } else {
            m_draftPrefetch.reset();
            ReleasePrintDrafts();
        }
        CPage::Draw(painter, index, mapping, frame, record, flags, 0);
        return;
    }
    if (index != 0 || step < 1 || step > std::int64_t(m_arrangedSubjects.size())) {
        CPage::Draw(painter, index, mapping, frame, record, flags, 0);
        return;
    }
    const ImagePtr image = GetPageImage(0);
    const auto composite = std::dynamic_pointer_cast<IComposite>(image);
    if (!composite)
        return;
    const TVekFrame cell = GetSubjectFrame(m_arrangedSubjects[std::size_t(step - 1)]);
    const TVekFrame mapped = ConvertFrameUnits(composite->MapItemFrame(cell, frame), frame.units);
    // The cell is painted as a full paint would paint it (white, then the whole image through the
    // same colour callback) with everything outside it clipped away, so that painting step by step
    // ends identical to one full paint.
    const QRect clip = ComposeFrameTransform(mapped, mapping).ToRect().ToQRect();
    TVekRenderRecord cellRecord;
    cellRecord.kind = 1;
    cellRecord.frame = mapped;
    painter.save();
    painter.setClipRect(clip, Qt::IntersectClip);
    try {
        CPage::Draw(painter, 0, mapping, frame, cellRecord, flags, 0);
    } catch (...) {
        painter.restore();
        throw;
    }
    painter.restore();
}

bool CCompositePage::IsDraftPrefetchDone() const
{
    return m_draftPrefetch && m_draftPrefetch->isDone();
}

void CCompositePage::ArrangementEnded()
{
    // A notice of a run that a later start replaced finds the new runs still under way.
    if (!m_arrangementNotice || m_noticedStart == m_starts || !AreArrangementsDone(false))
        return;
    m_noticedStart = m_starts;
    // The notice may set another one.
    const std::function<void()> notice = m_arrangementNotice;
    notice();
}

void CCompositePage::PostArrangementEnded()
{
    const std::lock_guard<std::mutex> hold(m_post->lock);
    if (m_post->signal)
        Q_EMIT m_post->signal->ended();
}

bool CCompositePage::HasSubjectVariants()
{
    if (m_needsBuild)
        StartArrangement(1);
    return m_perSubject;
}

ImagePtr CCompositePage::DesignImage(std::array<ImagePtr, 2>& cache, const QString& name, bool board, int version)
{
    ImagePtr& cached = cache.at(std::size_t(version != 0));
    if (!cached) {
        CDesigns& designs = board ? GetCompositeBoardDesigns() : GetCompositeBlockDesigns();
        if (!designs.HasDesign(name))
            return nullptr;
        cached = designs.GetDesignFor(name, version == 0);
    }
    return cached;
}

ImagePtr CCompositePage::GetBlockDesignImage(int version)
{
    return DesignImage(m_blockDesignImages, m_blockDesignName, false, version);
}

ImagePtr CCompositePage::GetMainBlockDesignImage(int version)
{
    return DesignImage(m_mainBlockDesignImages, m_mainBlockDesignName, false, version);
}

ImagePtr CCompositePage::GetBoardDesignImage(int version)
{
    return DesignImage(m_boardDesignImages, m_boardDesignName, true, version);
}

// ---- field look-up ----

void CCompositePage::PrepareDetails()
{
    if (m_detailsLoaded)
        return;
    CTheDocument& document = *GetDocument();
    if (!m_compositeKey.text().isEmpty() && m_items.lists[0].size() == 1)
        m_folderKey = m_items.lists[0][0];
    if (!m_folderKey.isEmpty() && document.HasFolder(m_folderKey))
        m_folderDetails = Details{document.GetFolderFields(), document.GetFolderValues(m_folderKey)};
    m_jobDetails = Details{document.GetFileFields(), document.GetFileValues()};
    m_detailsLoaded = true;
}

BitmapPtr CCompositePage::DraftForKey(const QString& imageKey, int mode)
{
    CTheDocument& document = *GetDocument();
    for (;;) {
        const std::uint64_t notRead = ImageFileReadWait::NotReady();
        try {
            return document.GetImageBitmap(imageKey, mode);
        } catch (const CMyException& error) {
            // A photo read on a thread of its own (the preview's) leaves its cell empty until the
            // pages are told it is read: the class's other photos are asked for meanwhile.
            if (ImageFileReadWait::NotReady() != notRead)
                return nullptr;
            // A draft the job does not hold, of a picture whose file has gone or cannot be read,
            // is a missing picture like any other: the user may skip it, once a run, as on every
            // output. Anything else (a damaged job) fails as it did.
            if (ImageHolder().IsInsideAccess() || !IsImageFileError(error))
                throw;
            switch (AskImageFileError(&document, imageKey, error)) {
            case ImageFileChoice::Abort:
                throw CReportedException(error);
            case ImageFileChoice::Retry:
                continue;
            case ImageFileChoice::Ignore:
                return nullptr;
            }
        }
    }
}

bool CCompositePage::AnswerImage(const QString& imageKey, std::int32_t pictureArg, com::Variant* out)
{
    CTheDocument* document = GetDocument();
    if (imageKey.isEmpty() || !document)
        return false;
    const BitmapPtr bitmap = pictureArg ? GetImageBitmapForKey(imageKey) : DraftForKey(imageKey);
    if (!bitmap)
        return false;
    *out = com::Variant::fromUnknown(ComposeJobPicture(*document, imageKey, bitmap, pictureArg != 0));
    return true;
}

bool CCompositePage::AskSubject(const QString& subject, const QString& fieldKey, std::int32_t arg, com::Variant* out,
                                std::int32_t mode, std::int32_t pictureArg)
{
    CTheDocument& document = *GetDocument();
    if (mode == ImageMode) {
        if (fieldKey.isEmpty() || Is(fieldKey, "image"))
            return AnswerImage(document.FindMatchedImage(subject), pictureArg, out);
        if (Is(fieldKey, "folder") && !m_folderKey.isEmpty())
            return AnswerImage(document.FindMatchedImageCopy(m_folderKey), pictureArg, out);
    }
    CItemInfoSource source(&document.GetInfoJob(), subject, QString());
    return source.GetInfo(nullptr, fieldKey, arg, out, mode, pictureArg);
}

bool CCompositePage::AskSubjectScope(const QString& name, const QString& fieldKey, std::int32_t arg, com::Variant* out,
                                     std::int32_t mode, std::int32_t pictureArg, bool* answered)
{
    CTheDocument& document = *GetDocument();
    CObjectIDList candidates;
    const CObjectIDSet named = m_items.FindByName(name);
    if (named.HasBody())
        for (const QString& id : named.GetConst())
            candidates.push_back(CObjectID(id));
    if (candidates.empty())
        candidates =
            !m_folderKey.isEmpty() ? document.GetRelatedItems(m_folderKey, name) : document.FindItemsByText(name);
    *answered = candidates.size() == 1;
    return *answered && AskSubject(candidates[0], fieldKey, arg, out, mode, pictureArg);
}

bool CCompositePage::AskFolders(const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                                std::int32_t pictureArg)
{
    CTheDocument& document = *GetDocument();
    InfoJob& job = document.GetInfoJob();
    com::Variant value;
    if (GetInfoFieldText(job, m_folderDetails, key, arg, &value, mode, pictureArg) && HasFieldValue(value)) {
        *out = value;
        return true;
    }
    if (m_folderKey.isEmpty())
        return false;
    return AskFolderChain(document, document.FindLinkedParent(m_folderKey), {m_folderKey}, key, arg, out, mode,
                          pictureArg);
}

bool CCompositePage::GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out,
                             std::int32_t mode, std::int32_t pictureArg)
{
    CTheDocument* document = GetDocument();
    if (!document)
        return false;
    PrepareDetails();
    InfoJob& job = document->GetInfoJob();

    if (scope) {
        bool answered = false;
        const bool result = AskSubjectScope(*scope, key, arg, out, mode, pictureArg, &answered);
        if (answered)
            return result;
        if (Is(*scope, "folder"))
            return GetInfoFieldText(job, m_folderDetails, key, arg, out, mode, pictureArg);
        if (Is(*scope, "folders"))
            return AskFolders(key, arg, out, mode, pictureArg);
        if (Is(*scope, "file"))
            return GetInfoFieldText(job, m_jobDetails, key, arg, out, mode, pictureArg);
        return false;
    }

    bool answered = false;
    const bool result = AskSubjectScope(key, QString(), arg, out, mode, pictureArg, &answered);
    if (answered)
        return result;

    if (mode == TextMode) {
        QString text;
        if (Is(key, "name") || Is(key, "composite"))
            text = document->GetCompositeName(m_compositeKey);
        else if (Is(key, "folder") && !m_folderKey.isEmpty())
            text = document->GetFolderName(m_folderKey);
        if (!text.isEmpty()) {
            *out = com::Variant(text);
            return true;
        }
    } else if (mode == ImageMode && Is(key, "folder") && !m_folderKey.isEmpty()) {
        if (AnswerImage(document->FindMatchedImageCopy(m_folderKey), pictureArg, out))
            return true;
    }
    if (AskFolders(key, arg, out, mode, pictureArg))
        return true;
    com::Variant value;
    if (GetInfoFieldText(job, m_jobDetails, key, arg, &value, mode, pictureArg) && HasFieldValue(value)) {
        *out = value;
        return true;
    }
    return document->GetInfo(nullptr, key, arg, out, mode, pictureArg);
}

#include "CompositePage.moc"
