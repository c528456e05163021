/*
 * Turns a composite's page design into the input of an arrangement and starts the arrangement run.
 * The design's elements are read in order: block areas become blocks, and other elements hand
 * their frames to those blocks. The blocks' grouping names are resolved to arranged subjects and
 * gathered into numbered key sets. The page reads its design twice for each start, once plain and
 * once per subject, and the second reading can turn on the page's per-subject and featured flags.
 * These flags, the cached design images and the arranged subjects are the state the page's methods
 * share, so the subjects must be in place before a start.
 */
#include "pages/CompositeContent.h"

#include "designs/DesignCollection.h"
#include "designs/DesignSizes.h"
#include "document/Document.h"
#include "foundation/Exceptions.h"
#include "foundation/StringHelpers.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Placeholders.h"
#include "pages/CompositePage.h"

#include <algorithm>

#include <map>

using namespace vekImage;

// Splits the text at tabs, trims each name and drops empty ones, so "A\t \tB" gives A and B. The
// loop relies on TakeCsvField removing the field it returns from rest; otherwise it would not end.
QStringList ParseGroupingNames(const QString& grouping)
{
    QStringList names;
    QString rest = grouping;
    while (!rest.isEmpty()) {
        const QString name = TrimSpaces(TakeCsvField(rest, QLatin1Char('\t')));
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

// Usage is a pair "a/b". "0/0" shows for kind 1 and "0/1" for kind 2, while kind 0 shows both;
// "1/0" needs unfeatured subjects and "1/1" needs their absence. Text that is missing, malformed
// or holds other numbers hides nothing, so an element disappears only on a pair that is
// understood.
bool CompositeElementShows(const IImage& element, std::int32_t kind, bool hasUnfeatured)
{
    const QString usage = element.attribute(QStringLiteral("usage")).toString();
    const QStringList parts = usage.trimmed().split(QLatin1Char('/'));
    if (parts.size() != 2)
        return true;
    bool okA = false;
    bool okB = false;
    const int a = parts[0].trimmed().toInt(&okA);
    const int b = parts[1].trimmed().toInt(&okB);
    if (!okA || !okB)
        return true;
    if (a == 0) {
        // Kind 0 makes no choice between the variants, and a second number other than 0 or 1 sets
        // no condition, so both cases show the element.
        if (kind == 0 || (b != 0 && b != 1))
            return true;
        return (b == 0 && kind == 1) || (b == 1 && kind == 2);
    }
    if (a == 1 && b == 0)
        return hasUnfeatured;
    if (a == 1 && b == 1)
        return !hasUnfeatured;
    return true;
}

namespace {

bool IsRelativeUnitSize(const TVekSize& size)
{
    return size.units == VekUnitRelative && size.width == 1.0 && size.height == 1.0 && size.rotation == 0.0;
}

bool IsPixelLike(std::int32_t units)
{
    return units == VekUnitDevice || units == VekUnitPixel;
}
bool IsLength(std::int32_t units)
{
    return units == VekUnitInch || units == VekUnitMillimetre || units == VekUnitTwips;
}

} // namespace

// Shrinks or grows the block to the largest size that fits the area with its proportions kept. The
// frame's x and y are its centre and stay unchanged, so the result sits in the middle of the area.
TVekFrame FitMainBlockProportions(const TVekFrame& area, const TVekSize& block)
{
    // Fractions of a parent's width and height cannot be compared with each other, so proportions
    // have no meaning in a relative area.
    if (area.units == VekUnitRelative)
        throw IllegalParentFrameUnits();
    // A relative block size is a fraction of the area: 0.5 by 1 in an area of 200 by 100 gives 100
    // by 100.
    if (block.units == VekUnitRelative) {
        TVekFrame fitted = area;
        fitted.width = area.width * block.width;
        fitted.height = area.height * block.height;
        return fitted;
    }
    // Only the ratio of the block's sides affects the result, because the scale cancels its unit.
    // Pixel sizes can therefore be used unconverted in an area of another unit, and so can lengths
    // in a pixel area. Other pairs of units keep the whole area.
    TVekSize size = block;
    if (IsLength(block.units) && IsLength(area.units))
        size = block.ConvertUnits(area.units);
    else if (!(IsPixelLike(block.units) || (IsLength(block.units) && IsPixelLike(area.units))))
        return area;
    // A main block without area has no proportions to keep.
    if (!(size.width > 0.0) || !(size.height > 0.0))
        return area;
    // The smaller ratio keeps both sides inside. An area of 200 by 100 and a block of 50 by 50
    // give ratios 4 and 2, so the scale is 2 and the result 100 by 100.
    const double scale = std::min(area.width / size.width, area.height / size.height);
    TVekFrame fitted = area;
    fitted.width = size.width * scale;
    fitted.height = size.height * scale;
    return fitted;
}

namespace {

// One grouping name's subjects, per source, asked once per build.
class NameResolver {
public:
    // Keeps a reference, so the sources must outlive the resolver and their arranged set must be
    // filled before the first question.
    explicit NameResolver(const CompositeContentSources& sources) : m_sources(sources) {}

    // Some source gives an arranged subject for the name.
    bool Matches(const QString& name)
    {
        for (const auto& answer : Answers(name))
            for (const CObjectID& subject : answer)
                if (m_sources.arranged.count(subject))
                    return true;
        return false;
    }

    // The arranged subjects of every source, in source order, each once. Subjects that are not
    // arranged would claim cells that no one fills.
    std::vector<CObjectID> Subjects(const QString& name)
    {
        std::vector<CObjectID> subjects;
        std::set<CObjectID> seen;
        for (const auto& answer : Answers(name))
            for (const CObjectID& subject : answer)
                if (m_sources.arranged.count(subject) && seen.insert(subject).second)
                    subjects.push_back(subject);
        return subjects;
    }

private:
    // Caches empty answers too, so a name that matches nobody is not looked up again. The returned
    // reference stays valid when later names are added, because a std::map does not move its
    // entries.
    const std::vector<std::vector<CObjectID>>& Answers(const QString& name)
    {
        auto it = m_cache.find(name);
        if (it == m_cache.end()) {
            std::vector<std::vector<CObjectID>> answers;
            if (m_sources.resolveName)
                answers = m_sources.resolveName(name);
            it = m_cache.emplace(name, std::move(answers)).first;
        }
        return it->second;
    }

    const CompositeContentSources& m_sources;
    std::map<QString, std::vector<std::vector<CObjectID>>> m_cache;
};

// A null pointer gives false, so callers need no null check of their own for the type test.
template <class T>
bool Is(const ImagePtr& object)
{
    return std::dynamic_pointer_cast<T>(object) != nullptr;
}

} // namespace

// Fills the input in three passes: the elements in design order, then the frames that were put
// aside, then the key sets. The key sets come last because they compare the finished blocks with
// one another.
CompositeContentFlags ReadCompositeDesign(const CompositeContentSources& sources, bool perSubjectBuild,
                                          CCompositeArrangement::INPUT& input)
{
    const auto design = std::dynamic_pointer_cast<IComposite>(sources.design);
    if (!design)
        throw CMyException(E_FAIL,
                           QStringLiteral("Composite \"%1\": its page design is missing.").arg(sources.compositeName));

    CompositeContentFlags flags;
    const TVekSize designSize = design->size();
    // Frames are positioned by their centre, hence the halves: a design of 400 by 300 has its
    // parent frame at 200, 150.
    const TVekFrame parent(designSize.units, designSize.width * 0.5, designSize.height * 0.5, designSize.width,
                           designSize.height, 0.0);
    NameResolver resolver(sources);

    std::vector<TVekFrame> putAside;
    const int count = design->Count();
    for (int index = 0; index < count; ++index) {
        const com::Variant key(std::int32_t{index});
        const ImagePtr element = design->GetItem(key);
        if (!element)
            continue;
        // Mapping and converting here puts the frames of blocks and elements alike into the
        // design's own units, so they can be compared directly later.
        TVekFrame frame = ConvertFrameUnits(MapChildFrameToParent(parent, design->GetItemFrame(key)), parent.units);

        if (Is<IBlockArea>(element)) {
            // A block area without width or height can hold no cells. It is dropped before it gets
            // an index, so block indices count the kept areas and can differ from the element
            // indices.
            if (frame.width == 0.0 || frame.height == 0.0)
                continue;
            const bool board = element->attribute(QStringLiteral("Board")).converted(com::VT_BOOL).toBool();
            const QString grouping = element->attribute(QStringLiteral("Grouping")).converted(com::VT_BSTR).toString();
            CCompositeArrangement::BLOCK block;
            block.area = frame;
            block.boardPosition = board ? sources.boardPosition : 0;
            for (const QString& name : ParseGroupingNames(grouping)) {
                block.keyed = true;
                // Names without an arranged subject are left out of the set, so two blocks whose
                // groupings differ only in such names end up with equal key sets and share a
                // number.
                if (resolver.Matches(name))
                    block.keySet.insert(name);
            }
            // Names that match nobody leave an open block: keyed with an empty set, it would be
            // counted in no pass and its subjects' share left over.
            if (block.keySet.empty())
                block.keyed = false;
            input.blocks.push_back(std::move(block));
            continue;
        }

        const bool featuredArea = Is<IMainBlockArea>(element);
        const bool imageHole = !featuredArea && Is<IImageHole>(element) && !Is<ILabeledImage>(element);
        if (featuredArea) {
            // The flags are set before the usage and watermark tests below, so a main-block area
            // or image hole that those tests skip still makes the build per subject.
            if (perSubjectBuild)
                flags.perSubject = flags.featured = true;
            // A relative size of 1 by 1 would leave the frame as it is. Skipping the call also
            // spares a relative frame the exception that FitMainBlockProportions throws.
            if (!IsRelativeUnitSize(sources.mainBlockSize))
                frame = FitMainBlockProportions(frame, sources.mainBlockSize);
        } else if (Is<IUnfeaturedArea>(element)) {
            if (!sources.hasUnfeatured)
                continue;
        } else if (imageHole && perSubjectBuild) {
            flags.perSubject = true;
        }
        // The plain build features no subject, so the places for a featured one hand no frame to
        // the blocks.
        if (!perSubjectBuild && (featuredArea || imageHole))
            continue;
        // The two builds ask for kind 1 and kind 2, so an element with usage "0/0" counts in the
        // per-subject build alone and one with "0/1" in the plain build alone.
        if (!CompositeElementShows(*element, perSubjectBuild ? 1 : 2, sources.hasUnfeatured))
            continue;
        if (element->attribute(QStringLiteral("watermark")).converted(com::VT_BOOL).toBool())
            continue;
        // These frames concern every block whatever their place in the design, so they wait until
        // all blocks are known.
        if (featuredArea || Is<IReservedElement>(element)) {
            putAside.push_back(frame);
            continue;
        }
        // Reaches just the blocks read so far, which makes the design order matter: with image A,
        // a block, then image B, the block receives B but not A.
        for (auto& block : input.blocks)
            block.elements.push_back(frame);
    }
    for (const TVekFrame& frame : putAside)
        for (auto& block : input.blocks)
            block.elements.push_back(frame);

    // A lone block takes the page's board position even when its own "Board" attribute is off;
    // with several blocks each attribute decides.
    if (sources.boardPosition != 0 && input.blocks.size() == 1)
        input.blocks.front().boardPosition = sources.boardPosition;

    // Key sets: a block whose names overlap an earlier block's different set would split those
    // subjects between two sets, so it joins none.
    const CompositeKeySet none;
    // The empty set is entered beforehand under -1, so open blocks find it below and use up no
    // number. Named sets count from 0.
    input.keySetNumbers[none] = -1;
    input.keySets[none].number = -1;
    std::int32_t nextNumber = 0;
    for (std::size_t i = 0; i < input.blocks.size(); ++i) {
        auto& block = input.blocks[i];
        bool overlaps = false;
        // Equal sets may share an entry, but one common name in different sets is enough to refuse
        // the later block. With {A, B}, {B, C} and {D}, the first gets 0, the second joins none
        // and {D} gets 1.
        for (std::size_t j = i; j-- > 0 && !overlaps;) {
            const auto& earlier = input.blocks[j].keySet;
            if (earlier == block.keySet)
                continue;
            for (const QString& name : block.keySet)
                if (earlier.count(name)) {
                    overlaps = true;
                    break;
                }
        }
        if (overlaps) {
            // A refused block keeps its names but gets no entry in blockKeySets, so code that
            // looks up a block's number there must allow for a missing one.
            block.keyed = false;
            continue;
        }
        auto entry = input.keySets.find(block.keySet);
        if (entry == input.keySets.end()) {
            entry = input.keySets.emplace(block.keySet, CCompositeArrangement::KEYSET_ENTRY{}).first;
            entry->second.number = nextNumber++;
            input.keySetNumbers[block.keySet] = entry->second.number;
        }
        entry->second.blocks.insert(std::int32_t(i));
        input.blockKeySets[std::int32_t(i)] = entry->second.number;
    }

    // A subject can match names in several key sets. The first set to reach it claims it, and the
    // count rises only when the claim succeeds, so no subject is counted twice. Subjects that
    // match no name get no entry.
    for (auto& [keySet, entry] : input.keySets)
        for (const QString& name : keySet)
            for (const CObjectID& subject : resolver.Subjects(name))
                if (input.subjectKeySets.emplace(subject, entry.number).second)
                    ++entry.subjects;
    return flags;
}

// ---- the composite page's content build and arrangement start ----

namespace {

constexpr const char* kCompositeContentUnit = "CompositePage";

// Names the composite by its key when the page has no document, so the error can still be
// reported.
[[noreturn]] void ThrowMissingDesign(const CCompositePage& page, const char* what, const QString& name)
{
    const QString composite =
        page.GetDocument() ? page.GetDocument()->GetCompositeName(page.GetCompositeKey()) : page.GetCompositeKey();
    throw CMyException(E_FAIL,
                       QStringLiteral("Composite \"%1\": the %2 design \"%3\" is missing (%4).")
                           .arg(composite, QLatin1String(what), name, QLatin1String(kCompositeContentUnit)));
}

// Shares the budget among the subjects within fixed bounds. With 2097152, one subject is held to
// 524288, ten get 209715 each and a thousand are raised to 4096 each, so beyond 512 subjects the
// sum exceeds the budget. Zero subjects give -1, which also avoids dividing by zero.
std::int32_t ImageSizeLimit(std::int32_t budget, std::size_t subjects)
{
    if (subjects == 0)
        return -1;
    return std::int32_t(std::clamp<std::int64_t>(std::int64_t(budget) / std::int64_t(subjects), 4096, 524288));
}

void AppendIds(std::vector<CObjectID>& out, const CObjectIDList& ids)
{
    for (const QString& id : ids)
        out.push_back(CObjectID(id));
}

} // namespace

// Returns null when the design is missing and does not cache that, so a design that turns up later
// is found by the next call.
ImagePtr CCompositePage::GetPageDesignImage(bool scaled, bool perSubject, int version)
{
    // Each combination has its own slot from 0 to 7: scaled adds 4, per subject 2 and a non-zero
    // version 1. Scaled, per subject, version 0 is slot 6.
    ImagePtr& cached = m_pageDesignImages.at(std::size_t((scaled ? 4 : 0) + (perSubject ? 2 : 0) + (version != 0)));
    if (cached)
        return cached;
    if (!scaled) {
        CDesigns& designs = GetCompositePageDesigns();
        if (!designs.HasDesign(m_pageDesignName))
            return nullptr;
        cached = designs.IsDesignUsable(m_pageDesignName) ? designs.GetDesignFor(m_pageDesignName, version == 0)
                                                          : designs.GetDesign(m_pageDesignName);
        return cached;
    }
    // The scaled image is derived from the plain one. FitDesignToPageSize also asks for the plain
    // one, so the recursion stops after one step.
    const ImagePtr plain = GetPageDesignImage(false, perSubject, version);
    if (!plain)
        return nullptr;
    ARRANGEMENT::PAGE_TRANSFORM transform;
    FitDesignToPageSize(transform, perSubject);
    if (transform.scaleX == 1.0 && transform.scaleY == 1.0 && transform.offsetX == 0.0 && transform.offsetY == 0.0) {
        cached = plain;
        return cached;
    }
    const TVekSize designSize = plain->size();
    const TVekSize pageSize = ParseDesignSize(m_pageSizeText).first;
    // The plain image stays in its own slot and is shared with callers, so the new size goes to a
    // clone. The page size is first converted to the design's units.
    ImagePtr copy = plain->clone();
    copy->setSize(TVekSize(designSize.units, ConvertLengthUnits(pageSize.width, pageSize.units, designSize.units),
                           ConvertLengthUnits(pageSize.height, pageSize.units, designSize.units), designSize.rotation));
    cached = copy;
    return cached;
}

// Finds the scale and offset that carry the design onto the page size. It leaves the reset
// transform when there is no page size, no design or no design area.
void CCompositePage::FitDesignToPageSize(ARRANGEMENT::PAGE_TRANSFORM& transform, bool perSubject)
{
    transform = {};
    if (m_pageSizeText.isEmpty())
        return;
    const ImagePtr design = GetPageDesignImage(false, perSubject, 0);
    if (!design)
        return;
    const TVekSize f = design->size();
    // A design without area maps nowhere; the identity keeps the page drawable.
    if (!(f.width > 0.0) || !(f.height > 0.0))
        return;
    const auto [pageSize, mode] = ParseDesignSize(m_pageSizeText);
    const double w = ConvertLengthUnits(pageSize.width, pageSize.units, f.units);
    const double h = ConvertLengthUnits(pageSize.height, pageSize.units, f.units);
    const TVekFrame parent = FrameOfSize(f);
    // Starts with the page's corner at 0, 0. Modes 1 and 2 place it relative to the design
    // instead; in other modes a design of 400 by 300 on a page of 800 by 600 gives scales of 2 and
    // no offset.
    TVekFrame placed(f.units, w * 0.5, h * 0.5, w, h, 0.0);
    if (mode == 1)
        placed = MapChildToParent(parent, placed.GetSize());
    else if (mode == 2)
        placed = MapChildFrameToParent(parent, placed);
    transform.scaleX = placed.width / f.width;
    transform.scaleY = placed.height / f.height;
    const TVekPoint centre = placed.GetOrigin();
    // The offset is the placed frame's corner after turning about its centre, so a rotated
    // placement moves the offset as well.
    const TVekPoint corner =
        RotatePointByTurns(TVekPoint(placed.units, placed.x - placed.width * 0.5, placed.y - placed.height * 0.5),
                           centre, placed.rotation);
    transform.offsetX = corner.x;
    transform.offsetY = corner.y;
}

void CCompositePage::BuildCompositeContent(ARRANGEMENT::INPUT& input, bool perSubject)
{
    CTheDocument& document = *GetDocument();
    CompositeContentSources sources;
    sources.compositeName = document.GetCompositeName(GetCompositeKey());
    // The page size is applied once: either the design comes already scaled and the transform is
    // reset at the end, or it comes unscaled and the transform does the fitting. Both places must
    // test the same condition.
    sources.design = GetPageDesignImage(!HasFixedPageSize(), perSubject, 0);
    if (!sources.design)
        ThrowMissingDesign(*this, "page", m_pageDesignName);
    // Unlike the page design, a missing main block design is no error; the size then keeps its
    // initial value.
    if (const ImagePtr mainBlock = GetMainBlockDesignImage(0))
        sources.mainBlockSize = mainBlock->size();
    sources.boardPosition = m_boardPosition;
    sources.hasUnfeatured = HasUnfeatured();
    sources.arranged.insert(m_arrangedSubjects.begin(), m_arrangedSubjects.end());
    // The four answers have a fixed order, which becomes the order of the subjects: the name map,
    // items by name, then the folder's related items or a text search without a folder, and last
    // the related items of the listed folders.
    sources.resolveName = [this, &document](const QString& name) {
        std::vector<std::vector<CObjectID>> answers(4);
        if (const auto it = m_nameMap.find(name); it != m_nameMap.end())
            answers[0].assign(it->second.begin(), it->second.end());
        const CObjectIDSet named = m_items.FindByName(name);
        for (const QString& id : named.GetConst())
            answers[1].push_back(CObjectID(id));
        AppendIds(answers[2],
                  m_folderKey.isEmpty() ? document.FindItemsByText(name) : document.GetRelatedItems(m_folderKey, name));
        for (const QString& folder : m_items.lists[0])
            AppendIds(answers[3], document.GetRelatedItems(folder, name));
        return answers;
    };

    const CompositeContentFlags flags = ReadCompositeDesign(sources, perSubject, input);
    // The flags are only raised here, so StartArrangement must set their starting values before
    // the builds.
    if (perSubject) {
        if (flags.perSubject)
            m_perSubject = true;
        if (flags.featured)
            m_featured = true;
    }
    if (HasFixedPageSize())
        FitDesignToPageSize(input.transform, perSubject);
    else
        input.transform = {};
}

namespace {

// Whether a per-subject build of the page design features its subject, as ReadCompositeDesign
// finds it: a featured area, or an image hole that is no labelled image, outside the blocks.
bool DesignFeaturesSubjects(IComposite& design)
{
    const int count = design.Count();
    for (int index = 0; index < count; ++index) {
        const ImagePtr element = design.GetItem(com::Variant(std::int32_t{index}));
        if (!element || Is<IBlockArea>(element))
            continue;
        if (Is<IMainBlockArea>(element))
            return true;
        if (Is<IUnfeaturedArea>(element))
            continue;
        if (Is<IImageHole>(element) && !Is<ILabeledImage>(element))
            return true;
    }
    return false;
}

} // namespace

// Predicts what StartArrangement would set for the per-subject flag, without starting anything; a
// missing design gives false instead of an exception.
bool CCompositePage::WouldHaveSubjectVariants()
{
    // StartArrangement refuses a page whose block, board or page design is missing.
    if (!GetBlockDesignImage(0) || (HasBoard() && !GetBoardDesignImage(0)))
        return false;
    const auto design = std::dynamic_pointer_cast<IComposite>(GetPageDesignImage(!HasFixedPageSize(), true, 0));
    if (!design)
        return false;
    CDesigns& pageDesigns = GetCompositePageDesigns();
    // StartArrangement turns the flag on for a usable design before it reads any element, so the
    // elements need no look here.
    if (pageDesigns.HasDesign(m_pageDesignName) && pageDesigns.IsDesignUsable(m_pageDesignName))
        return true;
    return DesignFeaturesSubjects(*design);
}

// Any state other than Coming counts as arrived, so true does not promise that a design exists.
// The tests stop at the first design still coming, and later ones are not asked about until a
// further call.
bool CCompositePage::DesignsArrived()
{
    const auto arrived = [](CDesigns& designs, const QString& name) {
        return designs.AwaitArrival(name) != DesignArrival::Coming;
    };
    return arrived(GetCompositeBlockDesigns(), m_blockDesignName)
           && (!HasBoard() || arrived(GetCompositeBoardDesigns(), m_boardDesignName))
           && arrived(GetCompositePageDesigns(), m_pageDesignName);
}

void CCompositePage::StartArrangement(int reason)
{
    (void)reason;
    // Set before anything can throw: if a design is missing, the page stays not ready and still
    // needs a build.
    m_ready = false;
    m_needsBuild = true;
    m_arrangements.CancelArrangements();

    const ImagePtr block = GetBlockDesignImage(0);
    if (!block)
        ThrowMissingDesign(*this, "block", m_blockDesignName);
    ImagePtr board;
    if (HasBoard()) {
        board = GetBoardDesignImage(0);
        if (!board)
            ThrowMissingDesign(*this, "board", m_boardDesignName);
    }
    CDesigns& pageDesigns = GetCompositePageDesigns();
    m_perSubject = pageDesigns.HasDesign(m_pageDesignName) && pageDesigns.IsDesignUsable(m_pageDesignName);
    m_featured = false;

    ARRANGEMENT::INPUT plain;
    ARRANGEMENT::INPUT perSubject;
    // Both inputs are built on every start, since the per-subject flag is final only after the
    // second build.
    BuildCompositeContent(plain, false);
    BuildCompositeContent(perSubject, true);

    const std::size_t subjects = m_arrangedSubjects.size();
    m_sizeLimit0 = ImageSizeLimit(2097152, subjects);
    m_sizeLimit1 = ImageSizeLimit(1048576, subjects);

    CCompositeArrangementJobs::START start;
    start.cellSize = block->size();
    start.subjectCount = std::int32_t(subjects);
    start.flags = GetArrangementFlags();
    if (board)
        start.boardSize = board->size();
    else
        start.boardSize.SetRelativeUnit();
    // Must be read after both builds, because the per-subject build can still turn the flag on for
    // a design that is not usable.
    start.perSubject = m_perSubject;
    start.allSubjects = m_allSubjects;
    ++m_starts;
    m_arrangements.StartArrangements(plain, perSubject, start);
    // Without subjects no job runs, so no worker tells of the end.
    if (start.subjectCount == 0)
        PostArrangementEnded();

    m_currentVariant = -1;
    m_needsBuild = false;
    m_ready = true;
}
