// The composite page's element keys, its subjects' pictures and the info sources it hands to the
// renderer.
#include "pages/CompositePage.h"

#include "details/ImagesList.h"
#include "imaging/model/ClassIds.h"
#include "imaging/model/Layout.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/text/Text.h"
#include "joblists/InfoSources.h"
#include "pages/DraftPrefetch.h"
#include "pages/PageKinds.h"
#include "pages/RenderItems.h"

#include <QThread>

#include <algorithm>
#include <cmath>

using namespace vekImage;

namespace {

constexpr const char* kCompositeKeysUnit = "CompositePage";

std::shared_ptr<IImageHole> MakeHole(int line)
{
    std::shared_ptr<IImageHole> hole;
    try {
        hole = std::dynamic_pointer_cast<IImageHole>(createObject(clsid::ImageHole));
    } catch (const EngineError&) {
        hole.reset();
    }
    if (!hole)
        ThrowLocated(E_NOINTERFACE, "E_NOINTERFACE", kCompositeKeysUnit, line);
    hole->setFitMode(FitModeNone);
    return hole;
}

} // namespace

// ---- element keys ----

QString FormatBitmapKey(std::int32_t k)
{
    return k == -1 ? QStringLiteral("bitmap*") : QStringLiteral("bitmap/%1").arg(k);
}

QString FormatMainBlockKey(std::int32_t j)
{
    return QStringLiteral("main-block/%1").arg(j);
}

QString FormatBlockKey(std::int32_t n, std::int32_t b)
{
    return b == -1 ? QStringLiteral("block/%1").arg(n) : QStringLiteral("block%1/%2").arg(b).arg(n);
}

QString FormatBlockKeyOfPair(const CCompositePage::CellPair& pair)
{
    return FormatBlockKey(pair.first, pair.second);
}

QString FormatBoardKey(std::int32_t c)
{
    return QStringLiteral("board/%1").arg(c);
}

QString FormatUnfeaturedKey(std::int32_t k)
{
    return QStringLiteral("unfeatured/%1").arg(k);
}

QString GuidToText(const QUuid& id)
{
    return QString::asprintf("%.8X%.4X%.4X%.2X%.2X%.2X%.2X%.2X%.2X%.2X%.2X", id.data1, id.data2, id.data3, id.data4[0],
                             id.data4[1], id.data4[2], id.data4[3], id.data4[4], id.data4[5], id.data4[6], id.data4[7]);
}

// ---- value builders ----

com::Variant VariantFromLong(std::int32_t value, com::VARTYPE type)
{
    switch (type) {
    case com::VT_I4:
        return com::Variant::fromI4(value);
    case com::VT_ERROR:
        return com::Variant::fromError(value);
    case com::VT_BOOL:
        return com::Variant::fromBool(value != 0);
    default:
        throw ComError(E_INVALIDARG);
    }
}

com::Variant VariantFromBstr(const QString& text)
{
    return com::Variant::fromBstr(text);
}

com::Variant VariantFromUnknown(const com::UnknownPtr& object)
{
    return com::Variant::fromUnknown(object);
}

// ---- subject pictures ----

CCompositePage::SubjectPicture& CCompositePage::GetSubjectPicture(HOLDER& holder, const CObjectID& subject)
{
    if (const auto found = holder.pictures.find(subject); found != holder.pictures.end())
        return found->second;

    CTheDocument& document = *GetDocument();
    SubjectPicture picture;
    picture.mainHole = MakeHole(1820);
    picture.cellHole = MakeHole(1824);
    // The main block shows the same bitmap as the cell: it follows the receiving hole.
    picture.mainHole->setSource(picture.cellHole);

    const ImagePtr block = GetBlockDesignImage(holder.version);
    if (!block)
        ThrowLocated(E_FAIL, "E_FAIL", kCompositeKeysUnit, 1846);
    picture.cellPicture = block->clone();
    std::vector<TVekFrame> frames;
    picture.boundHoles = BuildSubjectPicture(picture.cellPicture, picture.cellHole, subject, holder.version, &frames);
    picture.cellBoundHoles = picture.boundHoles.size();
    if (frames.size() == 1 && frames.front().rotation == 0.0) {
        const TVekSize size = picture.cellPicture->size();
        const FitMode mode = picture.boundHoles.front()->fitMode();
        if (size.units == frames.front().units && size.width > 0.0 && size.height > 0.0
            && (mode == FitModeNone || mode == FitModeFit)) {
            picture.pictureWidthShare = frames.front().width / size.width;
            picture.pictureHeightShare = frames.front().height / size.height;
        }
    }

    if (m_featured) {
        const ImagePtr main = GetMainBlockDesignImage(holder.version);
        if (!main)
            ThrowLocated(E_FAIL, "E_FAIL", kCompositeKeysUnit, 1857);
        picture.mainBlockPicture = main->clone();
        for (auto& bound : BuildSubjectPicture(picture.mainBlockPicture, picture.mainHole, subject, holder.version))
            picture.boundHoles.push_back(std::move(bound));
    }

    const QString imageKey = document.FindMatchedImage(subject);
    if (!holder.preview) {
        if (holder.version == 1) {
            // The print image: each picture is loaded when its labelled image is drawn and let go
            // after, so printing holds a few full-size pictures at a time, not the whole class.
            if (!imageKey.isEmpty())
                for (const auto& bound : picture.boundHoles)
                    AdviseImage(bound, LoadPageChoice, imageKey);
        } else if (!imageKey.isEmpty() && document.ImageExists(imageKey)) {
            picture.cellHole->setImage(LoadSubjectBitmap(imageKey, false, m_sizeLimit1));
        }
    }
    // A preview's holes stay empty: LoadNextSubjectBitmap fills them one by one.
    return holder.pictures.emplace(subject, std::move(picture)).first->second;
}

std::vector<std::shared_ptr<IImageHole>> CCompositePage::BuildSubjectPicture(const ImagePtr& clone,
                                                                             const std::shared_ptr<IImageHole>& hole,
                                                                             const CObjectID& subject, int version,
                                                                             std::vector<TVekFrame>* frames)
{
    std::vector<std::shared_ptr<IImageHole>> bound;
    CPageItemInfoSource source(*this, subject);
    RenderPageItems(clone, source, version != 0, false);
    const LayoutPtr layout = LayoutItemInOwnFrame(clone);
    for (int i = 0; i < layout->count(); ++i) {
        const ParseItemPtr item = layout->item(com::Variant::fromI4(i));
        const ParseItemPtr parent = item ? item->parent() : nullptr;
        const ImagePtr object = item ? item->object() : nullptr;
        if (!parent || !std::dynamic_pointer_cast<ILabeledImage>(object))
            continue;
        const auto container = std::dynamic_pointer_cast<IComposite>(parent->object());
        if (!container)
            continue;
        const auto labeled = std::dynamic_pointer_cast<IImageHole>(InsertIntoComposite(container, object));
        if (!labeled)
            continue;
        // A block design's labelled images are the subject's picture: whatever the label found
        // gives way to the subject's bitmap.
        labeled->setImage(nullptr);
        labeled->setSource(hole);
        bound.push_back(labeled);
        if (frames)
            frames->push_back(item->frame());
    }
    return bound;
}

ImagePtr CCompositePage::LoadSubjectBitmap(const QString& imageKey, bool keyed, std::int32_t sizeLimit)
{
    CTheDocument& document = *GetDocument();
    BitmapPtr bitmap = DraftForKey(imageKey, keyed ? 4 : 2);
    if (!bitmap)
        return nullptr;
    if (sizeLimit != -1) {
        // A copy: the document's cached bitmap stays full size.
        const auto small = Bitmap::create();
        if (!small)
            ThrowLocated(E_NOINTERFACE, "E_NOINTERFACE", kCompositeKeysUnit, 1671);
        checkEngineResult(small->copyFrom(*bitmap), iid::Bitmap);
        checkEngineResult(small->shrinkToBytes(sizeLimit), iid::Bitmap);
        bitmap = small;
    }
    return ComposeJobPicture(document, imageKey, bitmap, keyed);
}

bool CCompositePage::LoadNextSubjectBitmap(const CObjectID& subject, std::int32_t sizeLimit)
{
    SubjectPicture& picture = GetSubjectPicture(m_holders[0], subject);
    if (!picture.cellHole)
        ThrowLocated(E_POINTER, "E_POINTER", kCompositeKeysUnit, 1700);
    if (picture.cellHole->image())
        return false;
    CTheDocument& document = *GetDocument();
    const QString imageKey = document.FindMatchedImage(subject);
    if (imageKey.isEmpty() || !document.ImageExists(imageKey))
        return false;
    const ImagePtr loaded = LoadSubjectBitmap(imageKey, true, sizeLimit);
    if (!loaded)
        return false;
    picture.cellHole->setImage(loaded);
    return true;
}

int CCompositePage::s_draftLoadThreads = 0;
int CCompositePage::s_draftPrefetchThreads = 0;

std::vector<CCompositePage::PrintDraftWanted> CCompositePage::WantedPrintDrafts(const TVekMapping& mapping,
                                                                                const TVekFrame& frame)
{
    std::vector<PrintDraftWanted> wanted;
    // Not GetPageImage(2): outside a draw it lets the held copies go, and a prefetch between two
    // pages of the same class must keep them.
    const auto composite = std::dynamic_pointer_cast<IComposite>(EnsureArranged(m_holders[2], true));
    if (!composite)
        return wanted;
    HOLDER& holder = m_holders[2];
    CTheDocument& document = *GetDocument();
    const bool featuring =
        m_perSubject && m_currentVariant >= 0 && std::size_t(m_currentVariant) < m_variantSubjects.size();
    const CObjectID featured = featuring ? m_variantSubjects[std::size_t(m_currentVariant)] : CObjectID();
    for (const auto& [subject, pair] : holder.cells) {
        const auto found = holder.pictures.find(subject);
        if (pair == CellPair(-1, -1) || found == holder.pictures.end())
            continue;
        SubjectPicture& picture = found->second;
        const QString imageKey = document.FindMatchedImage(subject);
        if (imageKey.isEmpty() || !document.ImageExists(imageKey))
            continue;
        const TVekFrame cell = composite->GetItemFrame(VariantFromBstr(FormatBlockKeyOfPair(pair)));
        const QRect pixels =
            ComposeFrameTransform(ConvertFrameUnits(composite->MapItemFrame(cell, frame), frame.units), mapping)
                .ToRect()
                .ToQRect();
        // A zoomed crop shows a part of the picture: that part needs the cell's pixels.
        const CropScale crop = document.GetImageCropScale(imageKey);
        const double zoom = std::max(1.0, crop.scale);
        // A picture shown whole in one frame of its cell, and nowhere else (the featured subject's
        // main block and featured picture show the same copy, larger), is kept at the size it is
        // drawn at.
        const bool boxed = subject != featured && picture.pictureWidthShare > 0.0 && picture.pictureHeightShare > 0.0
                           && crop == CropScale();
        const double boxWidth = boxed ? pixels.width() * picture.pictureWidthShare : 0.0;
        const double boxHeight = boxed ? pixels.height() * picture.pictureHeightShare : 0.0;
        const double area = boxed ? boxWidth * boxHeight : double(pixels.width()) * pixels.height();
        const std::int64_t bytes =
            std::max<std::int64_t>(4096, std::llround(std::min(area * 3.0 * zoom * zoom, 1.0e15)));
        if (picture.heldDraftBytes == bytes && picture.heldImageKey == imageKey)
            continue;
        wanted.push_back({&picture, imageKey, bytes, nullptr, boxWidth, boxHeight});
    }
    return wanted;
}

void CCompositePage::PrefetchPrintDrafts(const TVekMapping& mapping, const TVekFrame& frame)
{
    m_draftPrefetch.reset();
    std::vector<PrintDraftWanted> wanted = WantedPrintDrafts(mapping, frame);
    if (wanted.empty())
        return;
    CTheDocument& document = *GetDocument();
    const int threads = s_draftPrefetchThreads > 0 ? s_draftPrefetchThreads
                                                   : std::max(1, QThread::idealThreadCount() - 1);
    // The threads start on the first record read, while this thread reads the rest.
    auto prefetch = std::make_unique<DraftPrefetch>(wanted.size(), threads);
    // The records in hand stay within a bound; drafts past it are decoded as the page prints.
    constexpr std::int64_t kRecordBudget = 128 << 20;
    std::int64_t held = 0;
    for (PrintDraftWanted& item : wanted) {
        QByteArray stored = document.ReadPlainDraftRecord(item.imageKey);
        if (stored.isEmpty())
            continue;
        held += stored.size();
        if (held > kRecordBudget)
            break;
        prefetch->add({item.imageKey, item.bytes, std::move(stored), {item.boxWidth, item.boxHeight}});
    }
    prefetch->close();
    if (prefetch->size() != 0)
        m_draftPrefetch = std::move(prefetch);
}

void CCompositePage::HoldPrintDrafts(const TVekMapping& mapping, const TVekFrame& frame)
{
    std::vector<PrintDraftWanted> wanted = WantedPrintDrafts(mapping, frame);
    CTheDocument& document = *GetDocument();
    using Wanted = PrintDraftWanted;

    m_draftsDecodedByDraw = 0;
    // What a prefetch made for this mapping: a copy of another size (another device) is not used.
    if (m_draftPrefetch) {
        std::map<QString, DraftPrefetch::Copy> ready = m_draftPrefetch->finish();
        m_draftsDecodedByDraw += m_draftPrefetch->decodedByFinish();
        m_draftPrefetch.reset();
        for (Wanted& item : wanted) {
            const auto found = ready.find(item.imageKey);
            if (found != ready.end() && found->second.bytes == item.bytes
                && found->second.box == DraftBox{item.boxWidth, item.boxHeight})
                item.reduced = std::move(found->second.reduced);
        }
    }

    // The first page of a class decodes every draft: the workers decode and reduce those whose
    // stored pixels are the draft itself, from bytes this thread reads from the job as they go,
    // and touch nothing else; with one thread, this one does so in turn. What they do not make (a
    // draft turned, keyed or unreadable, a failed decode) loads below as it always did.
    const int cores = DraftLoadThreads();
    std::vector<Wanted*> work;
    for (Wanted& item : wanted)
        if (!item.reduced)
            work.push_back(&item);
    if (!work.empty()) {
        std::vector<std::int64_t> budgets;
        std::vector<DraftBox> boxes;
        budgets.reserve(work.size());
        boxes.reserve(work.size());
        for (const Wanted* item : work) {
            budgets.push_back(item->bytes);
            boxes.push_back({item->boxWidth, item->boxHeight});
        }
        // While the others decode, this thread loads the fonts of the cells' texts: the draw after
        // would otherwise load them alone, with every other thread idle.
        std::vector<ImagePtr> cells;
        cells.reserve(wanted.size());
        for (const Wanted& item : wanted)
            cells.push_back(item.picture->cellPicture);
        std::vector<BitmapPtr> copies = DecodeDraftsWhileReading(
            budgets, cores, [&](std::size_t i) { return document.ReadPlainDraftRecord(work[i]->imageKey); },
            [&] { loadTextFonts(cells); }, boxes);
        for (std::size_t i = 0; i < work.size(); ++i) {
            m_draftsDecodedByDraw += copies[i] ? 1 : 0;
            work[i]->reduced = std::move(copies[i]);
        }
    }

    for (Wanted& item : wanted) {
        SubjectPicture& picture = *item.picture;
        ImagePtr held;
        try {
            BitmapPtr draft = item.reduced;
            if (!draft) {
                // Aborted, the page is drawn for nothing: the cells left keep what they hold.
                if (!CPage::PictureLoadGoesOn())
                    return;
                draft = document.GetImageBitmap(item.imageKey, 2);
                if (!draft)
                    continue;
                draft = ReducedDraftCopy(draft, item.bytes, {item.boxWidth, item.boxHeight});
                if (!draft)
                    continue;
            }
            item.reduced = nullptr;
            held = ComposeJobPicture(document, item.imageKey, draft, true);
        } catch (const std::exception&) {
            // The picture stays to be loaded as its cell prints, where a draft that cannot be
            // read is met as it always was.
            continue;
        }
        for (std::size_t i = 0; i < picture.cellBoundHoles && i < picture.boundHoles.size(); ++i) {
            const auto& bound = picture.boundHoles[i];
            UnadviseImage(bound);
            // A picture an earlier print left in the labelled image would hide the held one.
            if (bound->image()) {
                bound->setImage(nullptr);
                bound->setSource(picture.cellHole);
            }
        }
        picture.cellHole->setImage(held);
        picture.heldDraftBytes = item.bytes;
        picture.heldImageKey = item.imageKey;
    }
}

void CCompositePage::ReleasePrintDrafts()
{
    HOLDER& holder = m_holders[2];
    CTheDocument& document = *GetDocument();
    for (auto& [subject, picture] : holder.pictures) {
        if (picture.heldDraftBytes == 0)
            continue;
        picture.cellHole->setImage(nullptr);
        picture.heldDraftBytes = 0;
        picture.heldImageKey.clear();
        const QString imageKey = document.FindMatchedImage(subject);
        if (imageKey.isEmpty())
            continue;
        for (std::size_t i = 0; i < picture.cellBoundHoles && i < picture.boundHoles.size(); ++i)
            AdviseImage(picture.boundHoles[i], LoadPageChoice, imageKey);
    }
}

TVekFrame CCompositePage::GetSubjectFrame(const CObjectID& subject)
{
    const TVekFrame whole(VekUnitRelative, 0.0, 0.0, 1.0, 1.0, 0.0);
    const HOLDER& holder = m_holders[0];
    const auto found = holder.cells.find(subject);
    if (found == holder.cells.end() || found->second == CellPair(-1, -1) || !holder.image)
        return whole;
    return holder.image->GetItemFrame(VariantFromBstr(FormatBlockKeyOfPair(found->second)));
}

void CCompositePage::ReleaseHolders()
{
    for (HOLDER& holder : m_holders) {
        for (auto& [subject, picture] : holder.pictures) {
            (void)subject;
            if (picture.cellHole)
                UnadviseImage(picture.cellHole);
            if (picture.mainHole)
                UnadviseImage(picture.mainHole);
            for (const auto& bound : picture.boundHoles)
                UnadviseImage(bound);
        }
        holder.pictures.clear();
        holder.cells.clear();
    }
}

void CCompositePage::LowerHolderStates(std::int32_t state)
{
    for (HOLDER& holder : m_holders)
        if (holder.state > state)
            holder.state = state;
}

// ---- info sources ----

CCompositePage::CPageItemInfoSource::CPageItemInfoSource(CCompositePage& page, const CObjectID& subject)
    : m_page(page),
      m_subject(std::make_unique<CItemInfoSource>(page.GetDocument() ? &page.GetDocument()->GetInfoJob() : nullptr,
                                                  subject.text(), QString()))
{
}

CCompositePage::CPageItemInfoSource::~CPageItemInfoSource() = default;

bool CCompositePage::CPageItemInfoSource::GetInfo(const QString* scope, const QString& key, std::int32_t arg,
                                                  com::Variant* out, std::int32_t mode, std::int32_t pictureArg)
{
    if (m_subject->GetInfo(scope, key, arg, out, mode, pictureArg))
        return true;
    return m_page.GetInfo(scope, key, arg, out, mode, pictureArg);
}

CCompositePage::CMultipleItemsInfoSource::CMultipleItemsInfoSource(CCompositePage& page,
                                                                   const std::vector<CObjectID>& subjects)
    : m_page(page), m_subjects(subjects), m_position(subjects.size())
{
}

CCompositePage::CMultipleItemsInfoSource::~CMultipleItemsInfoSource() = default;

bool CCompositePage::CMultipleItemsInfoSource::GetInfo(const QString* scope, const QString& key, std::int32_t arg,
                                                       com::Variant* out, std::int32_t mode, std::int32_t pictureArg)
{
    if (m_current)
        return m_current->GetInfo(scope, key, arg, out, mode, pictureArg);
    return m_page.GetInfo(scope, key, arg, out, mode, pictureArg);
}

void CCompositePage::CMultipleItemsInfoSource::MoveFirst()
{
    m_position = m_subjects.size();
    m_ended = false;
}

bool CCompositePage::CMultipleItemsInfoSource::MoveNext()
{
    if (m_ended)
        return false;
    const std::size_t end = m_subjects.size();
    m_position = m_position >= end ? 0 : m_position + 1;
    m_current.reset();
    if (m_position < end) {
        CTheDocument* document = m_page.GetDocument();
        m_current = std::make_unique<CItemInfoSource>(document ? &document->GetInfoJob() : nullptr,
                                                      m_subjects[m_position].text(), QString());
    } else {
        m_position = end;
    }
    m_ended = !m_current;
    return !m_ended;
}

void CCompositePage::CMultipleItemsInfoSource::Close()
{
    m_current.reset();
}
