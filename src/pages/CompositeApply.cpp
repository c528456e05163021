/*
 * Builds the picture of a composite page from its page design and the results of the arrangement
 * jobs. EnsureArranged is the way in: it prepares the holder's image, starts or awaits the jobs
 * and hands over to ApplyArrangement. That rebuilds the image in a fixed order: prune the design,
 * swap its areas for named cells, name the remaining elements, apply the tweaks, then fill in
 * boards, unfeatured texts and subject pictures. The names given in PlaceCompositeCells link the
 * two halves, since the filling steps find their cells by name, with the counts kept in the
 * holder.
 */
#include "pages/CompositeApply.h"

#include "designs/DesignCollection.h"
#include "document/Document.h"
#include "foundation/Exceptions.h"
#include "imaging/model/ClassIds.h"
#include "imaging/model/Layout.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/Placeholders.h"
#include "imaging/text/Text.h"
#include "pages/CompositeContent.h"
#include "pages/CompositePage.h"
#include "pages/RenderItems.h"

#include <QRect>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace vekImage;

namespace {

constexpr const char* kCompositeApplyUnit = "CompositePage";

template <class T>
std::shared_ptr<T> As(const ImagePtr& object)
{
    return std::dynamic_pointer_cast<T>(object);
}

// Addresses an element by the object itself. An index would go stale as PlaceCompositeCells adds
// and removes elements between collecting the areas and using them.
com::Variant KeyOf(const ImagePtr& object)
{
    return com::Variant::fromUnknown(object);
}

// The reason is a lower-case fragment without a full stop, as the sentence around it is made here:
// Composite "Team": it has no subjects (CompositePage(2464)).
[[noreturn]] void ThrowFor(HRESULT hr, const QString& composite, const QString& reason, int line)
{
    throw CMyException(
        hr, QStringLiteral("Composite \"%1\": %2 (%3(%4)).").arg(composite, reason, QLatin1String(kCompositeApplyUnit)).arg(line));
}

std::shared_ptr<IImageHole> MakeSharedHole(const QString& composite, int line)
{
    std::shared_ptr<IImageHole> hole;
    // A factory that throws and an object of the wrong type both end as a null hole, so the caller
    // gets one message that names the composite.
    try {
        hole = std::dynamic_pointer_cast<IImageHole>(createObject(clsid::ImageHole));
    } catch (const EngineError&) {
        hole.reset();
    }
    if (!hole)
        ThrowFor(E_NOINTERFACE, composite, QStringLiteral("no image hole could be made"), line);
    hole->setFitMode(FitModeNone);
    return hole;
}

// The texts of a picture in layout order: the captions the equal sizes match by position.
struct TextElement {
    std::shared_ptr<ITextLayout> text;
    TVekFrame frame;
};

std::vector<TextElement> TextsOf(const ImagePtr& picture)
{
    std::vector<TextElement> texts;
    if (!picture)
        return texts;
    const LayoutPtr layout = LayoutItemInOwnFrame(picture);
    for (int i = 0; i < layout->count(); ++i) {
        const ParseItemPtr item = layout->item(i);
        if (const auto text = std::dynamic_pointer_cast<ITextLayout>(item->object()))
            texts.push_back({text, item->frame()});
    }
    return texts;
}

} // namespace

void PruneCompositeImage(IComposite& image, std::int32_t mode, bool hasUnfeatured)
{
    // Runs from the last element to the first, so a removal shifts only elements already looked
    // at.
    for (int i = image.Count(); i-- > 0;) {
        const ImagePtr element = image.GetItem(com::Variant::fromI4(i));
        if (!element)
            continue;
        if (As<IUnfeaturedArea>(element) && !hasUnfeatured)
            image.Remove(com::Variant::fromI4(i));
        else if (!CompositeElementShows(*element, mode, hasUnfeatured))
            image.Remove(com::Variant::fromI4(i));
    }
}

// Collects the areas first and changes the image afterwards, because adding and removing would
// disturb a walk by index. The areas are only templates: named clones take their places and the
// originals are removed, the main and unfeatured areas even when nothing replaces them. The counts
// returned bound the numbers in the names, which run from 0 to count - 1.
CompositeCellPlacement PlaceCompositeCells(IComposite& image, const std::vector<CCompositeArrangement::RESULT>& results,
                                           const std::map<std::int32_t, std::int32_t>& blockKeySets, std::int32_t mode,
                                           bool boards, bool hasUnfeatured, const TVekSize& mainBlockSize,
                                           const QString& compositeName)
{
    std::vector<ImagePtr> blockAreas;
    std::vector<ImagePtr> mainAreas;
    std::vector<ImagePtr> unfeaturedAreas;
    std::vector<ImagePtr> labelled;
    for (int i = 0; i < image.Count(); ++i) {
        const ImagePtr element = image.GetItem(com::Variant::fromI4(i));
        if (As<IBlockArea>(element))
            blockAreas.push_back(element);
        if (As<IMainBlockArea>(element))
            mainAreas.push_back(element);
        if (As<IUnfeaturedArea>(element)) {
            unfeaturedAreas.push_back(element);
            continue;
        }
        if (mode == CompositeFeatured && As<ILabeledImage>(element))
            labelled.push_back(element);
    }

    CompositeCellPlacement placed;
    // The design's labelled images show the featured subject: each follows one shared hole,
    // which the page later points at the subject's picture.
    for (std::size_t k = 0; k < labelled.size(); ++k) {
        if (!placed.featuredBitmap)
            placed.featuredBitmap = MakeSharedHole(compositeName, 1452);
        const auto hole = As<IImageHole>(labelled[k]);
        hole->setImage(nullptr);
        hole->setSource(placed.featuredBitmap);
        image.SetItemName(KeyOf(labelled[k]), QStringLiteral("bitmap/%1").arg(k));
    }

    if (blockAreas.empty())
        ThrowFor(E_FAIL, compositeName, QStringLiteral("the page design has no block area"), 1470);
    if (mode == CompositeFeatured && placed.featuredBitmap)
        image.SetNamedObject(com::Variant(QStringLiteral("bitmap*")), QString(), placed.featuredBitmap);

    if (mode == CompositeFeatured) {
        for (std::size_t j = 0; j < mainAreas.size(); ++j) {
            const TVekFrame area = image.GetItemFrame(KeyOf(mainAreas[j]));
            if (area.units == VekUnitRelative)
                throw IllegalParentFrameUnits();
            image.Add(com::Variant(), QStringLiteral("main-block/%1").arg(j),
                      FitMainBlockProportions(area, mainBlockSize), ContentPlacement::fillsItem(),
                      mainAreas[j]->clone());
        }
        placed.mainBlocks = std::int32_t(mainAreas.size());
    }
    for (const ImagePtr& area : mainAreas)
        image.Remove(KeyOf(area));

    // Areas and results are paired by index from here on, so unequal counts would give an area the
    // cells of another or read past the results.
    if (blockAreas.size() != results.size())
        ThrowFor(E_UNEXPECTED, compositeName,
                 QStringLiteral("the page design has %1 block areas, its arrangement %2 blocks")
                     .arg(blockAreas.size())
                     .arg(results.size()),
                 1521);
    // The next free cell number of each key set, -1 standing for areas without one. Numbers run on
    // across areas of the same set: with areas 0 and 1 in no set, holding 4 and 2 cells, and area
    // 2 in set 3, the names are block/0 to block/3, block/4 and block/5, then block3/0 onwards.
    // PlaceSubjectInBlock counts the same way, and the two must stay in step.
    std::map<std::int32_t, std::int32_t> next;
    for (std::size_t i = 0; i < blockAreas.size(); ++i) {
        const auto found = blockKeySets.find(std::int32_t(i));
        const std::int32_t b = found == blockKeySets.end() ? -1 : found->second;
        const CCompositeArrangement::RESULT& result = results[i];
        // Each cell is an object of its own: filling one never fills another.
        for (const TVekFrame& cell : result.cells) {
            const std::int32_t n = next[b]++;
            const QString key =
                b == -1 ? QStringLiteral("block/%1").arg(n) : QStringLiteral("block%1/%2").arg(b).arg(n);
            image.Add(com::Variant(), key, cell, ContentPlacement::fillsItem(), blockAreas[i]->clone());
        }
        // The board's place is another clone of the block area, which PlaceBoards later fills.
        // Boards are numbered in one series across the areas, and an area without a board uses up
        // no number.
        if (boards && result.hasBoard) {
            image.Add(com::Variant(), QStringLiteral("board/%1").arg(placed.boards), result.boardFrame,
                      ContentPlacement::fillsItem(), blockAreas[i]->clone());
            ++placed.boards;
        }
        image.Remove(KeyOf(blockAreas[i]));
    }

    if (hasUnfeatured) {
        for (std::size_t k = 0; k < unfeaturedAreas.size(); ++k) {
            const TVekFrame frame = image.GetItemFrame(KeyOf(unfeaturedAreas[k]));
            image.Add(com::Variant(), QStringLiteral("unfeatured/%1").arg(k), frame, ContentPlacement::fillsItem(),
                      unfeaturedAreas[k]->clone());
        }
        placed.unfeatured = std::int32_t(unfeaturedAreas.size());
    }
    for (const ImagePtr& area : unfeaturedAreas)
        image.Remove(KeyOf(area));
    return placed;
}

// Gives names in element order, counted apart for each class id: two unnamed elements of class X
// and one without a class id become X/0, X/1 and misc/0. Running after PlaceCompositeCells, it
// meets the cells already named and the design's areas gone, so neither uses up a number.
void NameUnnamedCompositeElements(IComposite& image)
{
    std::map<QString, std::int32_t> perClass;
    std::int32_t misc = 0;
    for (int i = 0; i < image.Count();) {
        const com::Variant index = com::Variant::fromI4(i);
        const ImagePtr element = image.GetItem(index);
        // A reserved element only keeps room free; with nothing put in it, it has no place on
        // the page.
        if (const auto reserved = As<IReservedElement>(element); reserved && !reserved->content()) {
            // The next element moves down to this index, so i stays as it is.
            image.Remove(index);
            continue;
        }
        if (image.GetItemName(index).isEmpty()) {
            const QUuid id = element ? element->classId() : QUuid();
            QString name;
            if (id.isNull())
                name = QStringLiteral("misc/%1").arg(misc++);
            else {
                const QString text = GuidToText(id);
                name = QStringLiteral("%1/%2").arg(text).arg(perClass[text]++);
            }
            image.SetItemName(index, name);
        }
        ++i;
    }
}

// Gives the share of the block design's height that one line at a text's largest size takes, the
// greatest over the texts, or 0.0 when none counts. A multi-line text with one run "Ann\rBob" of
// size 1 has lines = 2 and ratio 1/2; in a frame a quarter of the design's height it measures
// 0.125. PlaceUnfeatured multiplies a cell's height by this.
double MeasureUnfeaturedText(const ImagePtr& blockDesign)
{
    if (!blockDesign)
        return 0.0;
    const TVekSize designSize = blockDesign->size();
    double measure = 0.0;
    const LayoutPtr layout = LayoutItemInOwnFrame(blockDesign);
    for (int i = 0; i < layout->count(); ++i) {
        const ParseItemPtr item = layout->item(i);
        const auto text = std::dynamic_pointer_cast<ITextObject>(item->object());
        const auto textLayout = std::dynamic_pointer_cast<ITextLayout>(item->object());
        if (!text || !textLayout)
            continue;
        // Runs of one character, or that start a new paragraph, carry no line of their own.
        const QString characters = text->text();
        double largest = 0.0;
        double lines = 0.0;
        for (const TextRun& run : text->textRuns()) {
            // The runs count the text's final terminator; the characters do not.
            const QString part = characters.mid(run.start, run.length);
            if (part.size() <= 1 || part.front() == u'\r')
                continue;
            const int breaks = int(part.count(u'\r'));
            largest = std::max(largest, run.format.size);
            lines += (1.0 + breaks) * run.format.size;
        }
        // A single-line text counts with its largest character size as it stands; in a multi-line
        // one the lines share the frame's height, so that size is set against their sum.
        double ratio = largest;
        if (textLayout->multiLine())
            ratio = lines > 0.0 ? largest / lines : 0.0;
        const TVekFrame frame = item->frame();
        double height = frame.height;
        // Brings the height into the design's own units, as it is divided by the design's height
        // below. Relative heights are fractions of the design; device and pixel heights are used
        // unchanged, and mixing them with other units throws.
        if (frame.units == VekUnitRelative)
            height *= designSize.height;
        else if (frame.units == VekUnitDevice || frame.units == VekUnitPixel) {
            if (designSize.units != frame.units && designSize.units != VekUnitDevice
                && designSize.units != VekUnitPixel)
                throw IllegalChildFrameUnits();
        } else if (designSize.units == VekUnitDevice || designSize.units == VekUnitPixel
                   || designSize.units == VekUnitRelative)
            throw IllegalParentFrameUnits();
        else
            height = ConvertLengthUnits(height, frame.units, designSize.units);
        // A design without height gives no share, and dividing by it would give infinity or NaN.
        if (!(designSize.height > 0.0))
            continue;
        measure = std::max(measure, height / designSize.height * ratio);
    }
    return measure;
}

// Works in two passes, since the common size is known only once the pictures are measured: if the
// first captions fit at 12, 9 and 11, all three are set to 9. The first picture is the model: its
// frames are used for measuring and texts beyond its number are left alone, while a picture with
// fewer texts takes part with those it has.
void EqualiseCaptionSizes(const std::vector<ImagePtr>& pictures)
{
    if (pictures.empty())
        return;
    const std::vector<TextElement> collected = TextsOf(pictures.front());
    // A text whose model frame has no width or height keeps an empty rectangle here, is not
    // measured, and so stays at infinity in smallest, which the last pass takes as leave
    // unchanged.
    std::vector<QRect> rects(collected.size());
    std::vector<double> smallest(collected.size(), std::numeric_limits<double>::infinity());
    for (std::size_t t = 0; t < collected.size(); ++t) {
        const TVekFrame& frame = collected[t].frame;
        if (frame.width == 0.0 || frame.height == 0.0)
            continue;
        // A text's fit depends only on its frame's proportions: measured 100,000 units high.
        const double scale = 100000.0 / frame.height;
        // A frame of 50 by 20 gives a scale of 5000 and a rectangle of 250,000 by 100,000. The cap
        // at 2.0e9 keeps a very wide, flat frame within the range of int.
        rects[t] = QRect(0, 0, int(std::lround(std::min(frame.width * scale, 2.0e9))), 100000);
    }
    std::vector<std::vector<TextElement>> all;
    all.reserve(pictures.size());
    for (const ImagePtr& picture : pictures)
        all.push_back(TextsOf(picture));
    for (const auto& texts : all)
        for (std::size_t t = 0; t < std::min(texts.size(), collected.size()); ++t)
            if (!rects[t].isEmpty())
                smallest[t] = std::min(smallest[t], texts[t].text->fittedSize(rects[t]));
    for (const auto& texts : all)
        for (std::size_t t = 0; t < std::min(texts.size(), collected.size()); ++t)
            if (std::isfinite(smallest[t]))
                texts[t].text->setUniformSize(smallest[t]);
}

// ---- the composite page ----

namespace {

QString FailureText(const CCompositeArrangement& job)
{
    switch (job.GetArrangementFailure()) {
    case CCompositeArrangement::Failure::InvalidInput:
        return QStringLiteral("the subject cell or board has no area");
    case CCompositeArrangement::Failure::NothingFits:
        return QStringLiteral("no cell above the 20 mm² floor holds every subject");
    case CCompositeArrangement::Failure::KeySetTooSmall:
        return QStringLiteral("the blocks of a key set are too small for its subjects");
    case CCompositeArrangement::Failure::SubjectsLeftOver:
        return QStringLiteral("not every subject found a cell");
    case CCompositeArrangement::Failure::Cancelled:
        return QStringLiteral("the arrangement was cancelled");
    case CCompositeArrangement::Failure::Exception:
        return QStringLiteral("the arrangement met a frame it cannot convert");
    case CCompositeArrangement::Failure::NoWorker:
        return QStringLiteral("no worker thread could be started");
    case CCompositeArrangement::Failure::None:
        break;
    }
    return job.IsArrangementDone() && job.GetSubjectCount() > 0 ? QStringLiteral("the arrangement failed")
                                                                : QStringLiteral("it has no subjects");
}

} // namespace

// The state moves from Empty to Prepared to Arranged, and each step is recorded only once it has
// succeeded, so after an exception the next call takes up at the step that failed. With wait false
// and jobs still running it returns the merely prepared image, without subject pictures, and a
// later call completes it.
ImagePtr CCompositePage::EnsureArranged(HOLDER& holder, bool wait)
{
    if (holder.state == HolderArranged)
        return holder.image;
    try {
        if (holder.state == HolderEmpty) {
            // This first image uses the plain mode and serves only until the jobs finish:
            // ApplyArrangement prepares a new one in the mode it needs.
            PrepareHolderImage(holder, *this, CompositeSingleVariant);
            holder.state = HolderPrepared;
        }
        if (!m_ready || m_needsBuild)
            StartArrangement(1);
        if (!AreArrangementsDone(false)) {
            if (!wait)
                return holder.image;
            WaitForArrangements();
        }
        if (!AreArrangementsDone(true)) {
            // Looks for the job whose reason to report: the main job if it has no result, then the
            // second, then those of the key sets. When none stands out the main job is kept.
            const CCompositeArrangement* failed = &m_arrangements.mainJob();
            if (failed->GetArrangementResult() && m_arrangements.secondJob().IsArrangementDone()
                && !m_arrangements.secondJob().GetArrangementResult())
                failed = &m_arrangements.secondJob();
            else if (failed->GetArrangementResult())
                for (const auto& [number, job] : m_arrangements.keySetJobs())
                    if (!job->GetArrangementResult()) {
                        failed = job.get();
                        break;
                    }
            ThrowFor(E_FAIL, GetDocument()->GetCompositeName(GetCompositeKey()), FailureText(*failed), 2464);
        }
        if (holder.state == HolderPrepared) {
            ApplyArrangement(holder);
            holder.state = HolderArranged;
        }
        holder.failed = false;
        return holder.image;
    } catch (...) {
        // Marks the holder and passes the exception on; the next call that gets through clears the
        // flag.
        holder.failed = true;
        throw;
    }
}

bool CCompositePage::AreArrangementsDone(bool requireSuccess) const
{
    return m_arrangements.AreArrangementsDone(requireSuccess);
}

void CCompositePage::WaitForArrangements()
{
    m_arrangements.WaitForArrangements();
}

void CCompositePage::ApplyArrangement(HOLDER& holder)
{
    holder.cells.clear();
    holder.mainBlockCount = 0;
    holder.nextBoard = 0;
    holder.unfeaturedCount = 0;
    // One set of counters serves the whole run, so successive subjects of a key set get successive
    // cells.
    std::map<std::int32_t, std::int32_t> counters;
    const ARRANGEMENT& main = m_arrangements.mainJob();

    // Builds a page without a featured subject from the main job's cells. The steps depend on one
    // another: preparing replaces holder.image, placing the cells sets the counts and names that
    // boards, unfeatured texts and subjects need, and text sizes are made equal last, over the
    // pictures collected by then.
    const auto runUnfeatured = [&](CInfoSource& source, std::int32_t mode, std::int32_t unfeaturedFlag) {
        PrepareHolderImage(holder, source, mode);
        PlaceArrangementCells(holder, main, mode);
        NameUnnamedElements(holder, mode);
        ApplyCompositeTweaks(holder, mode);
        if (HasBoard())
            PlaceBoards(holder, source);
        if (HasUnfeatured())
            PlaceUnfeatured(holder, unfeaturedFlag);
        for (const CObjectID& subject : m_arrangedSubjects)
            PlaceSubjectInBlock(holder, subject, main, counters);
        EqualiseTextSizes(holder, mode);
    };

    if (!m_perSubject) {
        runUnfeatured(*this, CompositeSingleVariant, 0);
        return;
    }
    // With no valid variant selected, the page itself is the source of the item texts. The flag 2
    // acts as 0 does in PlaceUnfeatured, where anything but 1 selects the main job.
    if (m_currentVariant < 0 || std::size_t(m_currentVariant) >= m_variantSubjects.size()) {
        runUnfeatured(*this, CompositeNoneFeatured, 2);
        return;
    }

    const CObjectID subject = m_variantSubjects[std::size_t(m_currentVariant)];
    CPageItemInfoSource source(*this, subject);
    // The second job serves a featured subject unless its key set has a job of its own; a key set
    // without one falls back to the second job.
    const ARRANGEMENT* arrangement = &m_arrangements.secondJob();
    const auto& subjectKeySets = arrangement->GetInput().subjectKeySets;
    if (const auto keyed = subjectKeySets.find(subject); keyed != subjectKeySets.end()) {
        const auto job = m_arrangements.keySetJobs().find(keyed->second);
        if (job != m_arrangements.keySetJobs().end())
            arrangement = job->second.get();
    }
    // A subject without an index here gets a page with no main block, laid out from the main job's
    // cells, though its own data still fill the page items.
    const auto position = m_variantIndex.find(subject);
    if (position == m_variantIndex.end() || position->second < 0) {
        runUnfeatured(source, CompositeNoneFeatured, 1);
        return;
    }

    PrepareHolderImage(holder, source, CompositeFeatured);
    PlaceArrangementCells(holder, *arrangement, CompositeFeatured);
    NameUnnamedElements(holder, CompositeFeatured);
    ApplyCompositeTweaks(holder, CompositeFeatured);
    if (HasBoard())
        PlaceBoards(holder, source);
    if (HasUnfeatured())
        PlaceUnfeatured(holder, 1);
    PlaceFeaturedBitmap(holder, subject);
    // Has to come before the loop: with m_allSubjects the featured subject also gets a block cell,
    // and that cell then replaces the (-1, -1) recorded here.
    PlaceMainBlock(holder, subject);
    for (const CObjectID& other : m_arrangedSubjects)
        if (m_allSubjects || other != subject)
            PlaceSubjectInBlock(holder, other, *arrangement, counters);
    EqualiseTextSizes(holder, CompositeFeatured);
}

void CCompositePage::PrepareHolderImage(HOLDER& holder, CInfoSource& source, int mode)
{
    const QString composite = GetDocument()->GetCompositeName(GetCompositeKey());
    // Sized to the page: the cells arrive in page coordinates (the content build's transform).
    const ImagePtr design = GetPageDesignImage(true, mode != CompositeSingleVariant, holder.version);
    if (!design)
        ThrowFor(E_FAIL, composite, QStringLiteral("the page design \"%1\" is missing").arg(m_pageDesignName), 1373);
    const auto image = As<IComposite>(design->clone());
    if (!image)
        ThrowFor(E_NOINTERFACE, composite, QStringLiteral("the page design is no design composite"), 1373);
    PruneCompositeImage(*image, mode, HasUnfeatured());
    // Done while the image holds no subject pictures or boards yet, so the source is applied to
    // the design's own items; boards are rendered apart in PlaceBoards.
    RenderPageItems(image, source, holder.version != 0, false);
    holder.image = image;
}

void CCompositePage::PlaceArrangementCells(HOLDER& holder, const ARRANGEMENT& arrangement, int mode)
{
    // A relative size of 1 by 1 serves when there is no main block design; outside the featured
    // mode the size is not used.
    TVekSize mainBlockSize(VekUnitRelative, 1.0, 1.0, 0.0);
    if (mode == CompositeFeatured)
        if (const ImagePtr mainBlock = GetMainBlockDesignImage(0))
            mainBlockSize = mainBlock->size();
    const CompositeCellPlacement placed = PlaceCompositeCells(
        *holder.image, arrangement.GetResults(), arrangement.GetInput().blockKeySets, mode, HasBoard(), HasUnfeatured(),
        mainBlockSize, GetDocument()->GetCompositeName(GetCompositeKey()));
    holder.mainBlockCount = placed.mainBlocks;
    holder.nextBoard = placed.boards;
    holder.unfeaturedCount = placed.unfeatured;
}

void CCompositePage::NameUnnamedElements(HOLDER& holder, int mode)
{
    (void)mode;
    NameUnnamedCompositeElements(*holder.image);
}

void CCompositePage::ApplyCompositeTweaks(HOLDER& holder, int mode)
{
    // The per-subject page keeps its adjustments apart from the plain page's.
    if (mode == CompositeFeatured)
        GetDocument()->ApplyCompositeTweaks(GetCompositeKey(), nullptr, holder.image);
    else
        GetDocument()->ApplyCompositeTweaks(GetCompositeKey(), holder.image, nullptr);
}

// Takes the next cell of the subject's key set. With A and C in no set and B in set 2, in the
// order A, B, C, the pairs (n, b) are (0, -1), (0, 2) and (1, -1), to match block/0, block2/0 and
// block/1 from PlaceCompositeCells. A subject that the caller passes over uses up no number.
void CCompositePage::PlaceSubjectInBlock(HOLDER& holder, const CObjectID& subject, const ARRANGEMENT& arrangement,
                                         std::map<std::int32_t, std::int32_t>& counters)
{
    SubjectPicture& picture = GetSubjectPicture(holder, subject);
    const auto& subjects = arrangement.GetInput().subjectKeySets;
    const auto found = subjects.find(subject);
    const std::int32_t b = found == subjects.end() ? -1 : found->second;
    const std::int32_t n = counters[b]++;
    const QString key = FormatBlockKey(n, b);
    // A subject without a cell would vanish from the print without a word.
    if (holder.image->IndexOf(VariantFromBstr(key)) < 0)
        ThrowFor(E_UNEXPECTED, GetDocument()->GetCompositeName(GetCompositeKey()),
                 QStringLiteral("subject %1 has no cell (%2)").arg(subject.text(), key), 2200);
    holder.image->SetElementContent(VariantFromBstr(key), picture.cellPicture);
    holder.cells[subject] = CellPair(n, b);
}

void CCompositePage::PlaceFeaturedBitmap(HOLDER& holder, const CObjectID& subject)
{
    const auto hole = As<IImageHole>(holder.image->FindElement(FormatBitmapKey(-1)));
    if (!hole)
        return;
    hole->setImage(nullptr);
    hole->setSource(GetSubjectPicture(holder, subject).mainHole);
}

void CCompositePage::PlaceMainBlock(HOLDER& holder, const CObjectID& subject)
{
    // The pair (-1, -1) marks a subject without a block cell. It is recorded even when m_featured
    // is off and no picture is placed.
    holder.cells[subject] = CellPair(-1, -1);
    if (!m_featured)
        return;
    const ImagePtr picture = GetSubjectPicture(holder, subject).mainBlockPicture;
    for (std::int32_t j = 0; j < holder.mainBlockCount; ++j)
        holder.image->SetElementContent(VariantFromBstr(FormatMainBlockKey(j)), picture);
}

void CCompositePage::PlaceBoards(HOLDER& holder, CInfoSource& source)
{
    CDesigns& designs = GetCompositeBoardDesigns();
    if (!designs.HasDesign(m_boardDesignName))
        ThrowFor(E_FAIL, GetDocument()->GetCompositeName(GetCompositeKey()),
                 QStringLiteral("the board design \"%1\" is missing").arg(m_boardDesignName), 1970);
    const ImagePtr board = designs.GetDesignFor(m_boardDesignName, holder.version == 0);
    // Rendered once, before the loop hands the same picture to the board places.
    RenderPageItems(board, source, holder.version != 0, false);
    for (std::int32_t c = 0; c < holder.nextBoard; ++c)
        holder.image->SetElementContent(VariantFromBstr(FormatBoardKey(c)), board);
}

// Writes the unfeatured subjects in the block design's own text, at about the size a caption has
// in a cell. The first text of the design serves as the pattern; with no measurable text the
// places are left unfilled.
void CCompositePage::PlaceUnfeatured(HOLDER& holder, int modeFlag)
{
    const ARRANGEMENT& arrangement = modeFlag == 1 ? m_arrangements.secondJob() : m_arrangements.mainJob();
    if (arrangement.GetResults().empty())
        return;
    const QString composite = GetDocument()->GetCompositeName(GetCompositeKey());
    const ImagePtr block = GetBlockDesignImage(0);
    if (!block)
        ThrowFor(E_FAIL, composite, QStringLiteral("the block design \"%1\" is missing").arg(m_blockDesignName), 2003);
    const double measure = MeasureUnfeaturedText(block);
    if (measure == 0.0)
        return;

    const ImagePtr copy = block->clone();
    ImagePtr textObject;
    const LayoutPtr layout = LayoutItemInOwnFrame(copy);
    for (int i = 0; i < layout->count() && !textObject; ++i)
        if (std::dynamic_pointer_cast<ITextLayout>(layout->item(i)->object()))
            textObject = layout->item(i)->object();
    if (!textObject)
        ThrowFor(E_NOINTERFACE, composite, QStringLiteral("the block design has no text"), 2094);

    const TVekSize cell = arrangement.GetResults().front().cellSize;
    // With a cell 40 high and a measure of 0.125 the text becomes 5 high, times scaleY on a page
    // of fixed size. The width follows the text's old proportions: 30 by 10 becomes 15 by 5. A
    // text without height takes the cell's width.
    double height = cell.height * measure;
    if (HasFixedPageSize())
        height *= arrangement.GetInput().transform.scaleY;
    const TVekSize old = textObject->size();
    const double width = old.height > 0.0 ? height * old.width / old.height : cell.width;
    textObject->setSize(TVekSize(cell.units, width, height, 0.0));
    // The em height of a character size of 1: the list's lines sit as close as a caption's.
    std::dynamic_pointer_cast<ITextLayout>(textObject)->setSizeRatio(0.85);
    CMultipleItemsInfoSource names(*this, m_unfeaturedSubjects);
    RenderPageItems(textObject, names, holder.version != 0, false);
    for (std::int32_t k = 0; k < holder.unfeaturedCount; ++k)
        holder.image->SetElementContent(VariantFromBstr(FormatUnfeaturedKey(k)), textObject);
}

void CCompositePage::EqualiseTextSizes(HOLDER& holder, int mode)
{
    // This bit of the composite word switches equal caption sizes on.
    if (!(m_compositeWord & 0x1000))
        return;
    const ARRANGEMENT& arrangement = mode == CompositeFeatured ? m_arrangements.secondJob() : m_arrangements.mainJob();
    if (arrangement.GetResults().empty())
        return;
    // Only the cell pictures are passed on; the main block pictures take no part in the common
    // size.
    std::vector<ImagePtr> pictures;
    for (const auto& [subject, picture] : holder.pictures) {
        (void)subject;
        pictures.push_back(picture.cellPicture);
    }
    EqualiseCaptionSizes(pictures);
}
