#include "pages/CompositeContent.h"

#include "foundation/Exceptions.h"
#include "foundation/StringHelpers.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Placeholders.h"

#include <map>
#include <optional>

using namespace vekImage;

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

namespace {

// sscanf's "%d": blanks, a sign, digits; nothing read without a digit.
std::optional<std::int64_t> ScanInt(const QString& text, qsizetype& at)
{
    while (at < text.size() && text[at].isSpace())
        ++at;
    qsizetype i = at;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    const qsizetype digits = i;
    std::int64_t value = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        if (value < (std::int64_t(1) << 40))
            value = value * 10 + (text[i].unicode() - u'0');
        ++i;
    }
    if (i == digits)
        return std::nullopt;
    at = i;
    return negative ? -value : value;
}

} // namespace

bool CompositeElementShows(const IImage& element, std::int32_t kind, bool hasUnfeatured)
{
    const QString usage = element.attribute(QStringLiteral("usage")).toString();
    qsizetype at = 0;
    const auto a = ScanInt(usage, at);
    if (!a || at >= usage.size() || usage[at] != u'/')
        return true;
    ++at;
    const auto b = ScanInt(usage, at);
    if (!b)
        return true;
    if (*a == 0) {
        if (kind == 0)
            return true;
        return (*b == 0 && kind == 1) || (*b == 1 && kind == 2);
    }
    if (*a == 1) {
        if (*b == 0)
            return hasUnfeatured;
        if (*b == 1)
            return !hasUnfeatured;
    }
    return true;
}

namespace {

bool IsRelativeUnitSize(const TVekSize& size)
{
    return size.units == VekUnitRelative && size.width == 1.0 && size.height == 1.0 && size.rotation == 0.0;
}

bool IsPixelLike(std::int32_t units) { return units == VekUnitDevice || units == VekUnitPixel; }
bool IsLength(std::int32_t units)
{
    return units == VekUnitInch || units == VekUnitMillimetre || units == VekUnitTwips;
}

// The largest frame of the main block's proportions inside the featured area, on its centre.
TVekFrame FitMainBlockProportions(const TVekFrame& area, const TVekSize& block)
{
    if (area.units == VekUnitRelative)
        throw IllegalParentFrameUnits();
    if (block.units == VekUnitRelative) {
        TVekFrame fitted = area;
        fitted.width = area.width * block.width;
        fitted.height = area.height * block.height;
        return fitted;
    }
    TVekSize size = block;
    if (IsLength(block.units) && IsLength(area.units))
        size = block.ConvertUnits(area.units);
    else if (!(IsPixelLike(block.units) || (IsLength(block.units) && IsPixelLike(area.units))))
        return area;
    // A main block without area has no proportions to keep.
    if (!(size.width > 0.0) || !(size.height > 0.0))
        return area;
    const double scale = std::min(area.width / size.width, area.height / size.height);
    TVekFrame fitted = area;
    fitted.width = size.width * scale;
    fitted.height = size.height * scale;
    return fitted;
}

// One grouping name's subjects, per source, asked once per build.
class NameResolver {
public:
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

template <class T>
bool Is(const ImagePtr& object)
{
    return std::dynamic_pointer_cast<T>(object) != nullptr;
}

} // namespace

CompositeContentFlags ReadCompositeDesign(const CompositeContentSources& sources, bool perSubjectBuild,
                                          CCompositeArrangement::INPUT& input)
{
    const auto design = std::dynamic_pointer_cast<IComposite>(sources.design);
    if (!design)
        throw CMyException(E_FAIL, QStringLiteral("Composite \"%1\": its page design is missing.")
                                       .arg(sources.compositeName));

    CompositeContentFlags flags;
    const TVekSize designSize = design->size();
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
        TVekFrame frame = ConvertFrameUnits(MapChildFrameToParent(parent, design->GetItemFrame(key)), parent.units);

        if (Is<IBlockArea>(element)) {
            if (frame.width == 0.0 || frame.height == 0.0)
                continue;
            const bool board = element->attribute(QStringLiteral("Board")).converted(com::VT_BOOL).toBool();
            const QString grouping = element->attribute(QStringLiteral("Grouping")).converted(com::VT_BSTR).toString();
            CCompositeArrangement::BLOCK block;
            block.area = frame;
            block.boardPosition = board ? sources.boardPosition : 0;
            for (const QString& name : ParseGroupingNames(grouping)) {
                block.keyed = true;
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
            if (perSubjectBuild)
                flags.perSubject = flags.featured = true;
            if (!IsRelativeUnitSize(sources.mainBlockSize))
                frame = FitMainBlockProportions(frame, sources.mainBlockSize);
        } else if (Is<IUnfeaturedArea>(element)) {
            if (!sources.hasUnfeatured)
                continue;
        } else if (imageHole && perSubjectBuild) {
            flags.perSubject = true;
        }
        if (!perSubjectBuild && (featuredArea || imageHole))
            continue;
        if (!CompositeElementShows(*element, perSubjectBuild ? 1 : 2, sources.hasUnfeatured))
            continue;
        if (element->attribute(QStringLiteral("watermark")).converted(com::VT_BOOL).toBool())
            continue;
        if (featuredArea || Is<IReservedElement>(element)) {
            putAside.push_back(frame);
            continue;
        }
        for (auto& block : input.blocks)
            block.elements.push_back(frame);
    }
    for (const TVekFrame& frame : putAside)
        for (auto& block : input.blocks)
            block.elements.push_back(frame);

    if (sources.boardPosition != 0 && input.blocks.size() == 1)
        input.blocks.front().boardPosition = sources.boardPosition;

    // Key sets: a block whose names overlap an earlier block's different set would split those
    // subjects between two sets, so it joins none.
    const CompositeKeySet none;
    input.keySetNumbers[none] = -1;
    input.keySets[none].number = -1;
    std::int32_t nextNumber = 0;
    for (std::size_t i = 0; i < input.blocks.size(); ++i) {
        auto& block = input.blocks[i];
        bool overlaps = false;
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

    for (auto& [keySet, entry] : input.keySets)
        for (const QString& name : keySet)
            for (const CObjectID& subject : resolver.Subjects(name))
                if (input.subjectKeySets.emplace(subject, entry.number).second)
                    ++entry.subjects;
    return flags;
}
