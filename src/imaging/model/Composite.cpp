#include "imaging/model/Composite.h"

#include "imaging/effects/EffectObjects.h"
#include "imaging/model/ClassIds.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Layout.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/model/StreamLimits.h"
#include "imaging/model/Placeholders.h"

#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_set>
#include <vector>

namespace vekImage {

namespace {

constexpr int kMaxFindDepth = 64;

std::atomic<std::uint64_t> g_copySearchSteps{0};

[[noreturn]] void badKey(const QString& why)
{
    throw EngineError(E_INVALIDARG, iid::Composite, why);
}

bool isIntegerType(com::VARTYPE vt)
{
    switch (vt) {
    case com::VT_I1: case com::VT_I2: case com::VT_I4: case com::VT_I8: case com::VT_INT:
    case com::VT_UI1: case com::VT_UI2: case com::VT_UI4: case com::VT_UI8: case com::VT_UINT:
        return true;
    default:
        return false;
    }
}

IImage* imageOfKey(const com::Variant& key)
{
    return dynamic_cast<IImage*>(key.unknown().get());
}

bool hasWildcard(const QString& pattern);

bool sameLetter(QChar a, QChar b)
{
    return a == b || a.toCaseFolded() == b.toCaseFolded();
}

// "*" stands for any run of characters and "?" for one, letter case aside. Names such as
// "block/3" hold slashes, so the pattern is not a file path: "*" crosses them; neither crosses a
// line break. Matched in place: a composite page looks up every cell of a class by pattern.
bool wildcardMatch(const QString& pattern, const QString& text)
{
    if (!hasWildcard(pattern))
        return QString::compare(pattern, text, Qt::CaseInsensitive) == 0;
    const qsizetype patternSize = pattern.size();
    const qsizetype textSize = text.size();
    qsizetype p = 0;
    qsizetype t = 0;
    // The last "*" met and where the text stood after what it took so far: on a mismatch it
    // takes one character more. Earlier stars need never take more than they did.
    qsizetype star = -1;
    qsizetype resume = 0;
    while (t < textSize) {
        const QChar c = text[t];
        if (p < patternSize && pattern[p] == QLatin1Char('*')) {
            star = p++;
            resume = t;
        } else if (p < patternSize
                   && (pattern[p] == QLatin1Char('?') ? c != QLatin1Char('\n') : sameLetter(pattern[p], c))) {
            ++p;
            ++t;
        } else if (star >= 0 && text[resume] != QLatin1Char('\n')) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < patternSize && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == patternSize;
}

void writeFrame(QDataStream& out, const TVekFrame& f)
{
    out << qint32(f.units) << f.x << f.y << f.width << f.height << f.rotation;
}

TVekFrame readFrame(QDataStream& in)
{
    qint32 units = 0;
    TVekFrame f;
    in >> units >> f.x >> f.y >> f.width >> f.height >> f.rotation;
    f.units = units;
    return f;
}

bool hasWildcard(const QString& pattern)
{
    return pattern.contains(QLatin1Char('*')) || pattern.contains(QLatin1Char('?'));
}

bool isFinite(const TVekFrame& f)
{
    return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.width) && std::isfinite(f.height)
        && std::isfinite(f.rotation);
}

} // namespace

Composite::Composite()
{
    setSize(TVekSize(VekUnitInch, 8.0, 10.0, 0.0));
}

Composite::Composite(const Composite& other)
    : IImage(other), ImageBase(other), IComposite(other)
{
    // Deep in structure: every item is cloned (pixels stay shared by the clones themselves).
    // A named object that is also an item stays one object in the copy; links of image holes
    // to named shared holes follow them to the copies.
    // Found by the original's address: a copy that searched the copies made so far for each
    // item grew with the square of the items (a design at the item limit took minutes to open).
    std::unordered_map<const IImage*, ImagePtr> copies;
    copies.reserve(other.m_named.size() + other.m_items.size());
    std::uint64_t steps = 0;
    auto copyOf = [&copies, &steps](const ImagePtr& object) -> ImagePtr {
        if (!object)
            return nullptr;
        ++steps;
        const auto [entry, added] = copies.try_emplace(object.get());
        if (added)
            entry->second = object->clone();
        return entry->second;
    };
    m_named.reserve(other.m_named.size());
    for (const Named& named : other.m_named)
        m_named.push_back({named.name, named.text, copyOf(named.object)});
    m_items.reserve(other.m_items.size());
    for (const Item& item : other.m_items)
        m_items.push_back({copyOf(item.object), item.name, item.frame, item.placement});

    // Holes at any depth of the copy (inside nested composites and placeholders too) that
    // show a named object of the original show its copy instead. Links are not followed while
    // looking: they lead back into the original.
    auto copyOfLinked = [&copies, &steps](const IImage* original) -> std::shared_ptr<IImageHole> {
        ++steps;
        const auto entry = copies.find(original);
        return entry == copies.end() ? nullptr : std::dynamic_pointer_cast<IImageHole>(entry->second);
    };
    std::vector<const IImage*> pending;
    std::unordered_set<const IImage*> seen;
    pending.reserve(copies.size());
    for (const auto& entry : copies)
        pending.push_back(entry.second.get());
    while (!pending.empty()) {
        const IImage* object = pending.back();
        pending.pop_back();
        if (!object || !seen.insert(object).second)
            continue;
        if (const auto* hole = dynamic_cast<const IImageHole*>(object)) {
            if (hole->source()) {
                if (auto linked = copyOfLinked(hole->source().get()))
                    const_cast<IImageHole*>(hole)->setSource(linked);
            }
            pending.push_back(hole->image().get());
            continue;
        }
        for (const IImage* inner : object->containedObjects())
            pending.push_back(inner);
    }
    for (const Named& named : m_named)
        attach(named.object);
    for (const Item& item : m_items)
        attach(item.object);
    rebuildNameIndex();
    g_copySearchSteps.fetch_add(steps, std::memory_order_relaxed);
}

std::uint64_t Composite::copySearchSteps()
{
    return g_copySearchSteps.load(std::memory_order_relaxed);
}

Composite::~Composite()
{
    if (m_listening) {
        for (const Named& named : m_named)
            stopListeningTo(named.object.get());
        for (const Item& item : m_items)
            stopListeningTo(item.object.get());
    }
    stopWatching();
}

QUuid Composite::classId() const
{
    return clsid::Composite;
}

ImagePtr Composite::clone() const
{
    return std::make_shared<Composite>(*this);
}

// An object held twice (two items, or an item that is also a named object) is listened to
// until the last of them goes: detach is called once the composite has let the object go, and
// looks whether another item or name still holds it. A count per object would cost a lookup
// on every item added, which a design of a few hundred objects pays on every build.
void Composite::attach(const ImagePtr& object)
{
    if (listenTo(object.get()))
        m_listening = true;
    else if (object)
        m_unheard = true;
}

namespace {
// Enough for a long drag of many objects between two reads; beyond it the older half goes.
constexpr std::size_t kChangeLogLimit = 4096;
} // namespace

void Composite::logEntry(const IImage* object, int index)
{
    const std::uint64_t serial = changeSerial();
    // The same item again at once (a drag writing one frame after another) keeps one entry,
    // moved to the newest serial: the log stays ordered by serial.
    if (!m_log.empty() && m_log.back().object == object && m_log.back().index == index) {
        m_log.back().serial = serial;
        return;
    }
    if (m_log.size() >= kChangeLogLimit) {
        const std::size_t dropped = m_log.size() / 2;
        m_logFloor = m_log[dropped - 1].serial + 1;
        m_log.erase(m_log.begin(), m_log.begin() + std::ptrdiff_t(dropped));
    }
    m_log.push_back({serial, object, index});
}

void Composite::logItem(int index)
{
    logEntry(nullptr, index);
}

void Composite::logStack()
{
    // Indexes logged so far no longer name the same items: nothing before this change can be
    // told. The change is reported under the next serial.
    m_log.clear();
    m_logFloor = changeSerial() + 1;
    m_logIndex.clear();
    m_logIndexBuilt = false;
}

void Composite::heardChange(IImage& source)
{
    logEntry(&source, -1);
}

std::optional<std::vector<int>> Composite::ChangedItemsSince(std::uint64_t serial) const
{
    if (m_unheard || !changeRelay() || serial < m_logFloor)
        return std::nullopt;
    std::vector<int> changed;
    auto entry = std::lower_bound(m_log.begin(), m_log.end(), serial,
                                  [](const LogEntry& e, std::uint64_t s) { return e.serial < s; });
    for (; entry != m_log.end(); ++entry) {
        if (!entry->object) {
            changed.push_back(entry->index);
            continue;
        }
        if (!m_logIndexBuilt) {
            m_logIndex.clear();
            m_logIndexShared = false;
            m_logIndex.reserve(m_items.size());
            for (std::size_t i = 0; i < m_items.size(); ++i)
                m_logIndexShared |= !m_logIndex.emplace(m_items[i].object.get(), int(i)).second;
            m_logIndexBuilt = true;
        }
        // Named objects that are no item are not the items' business.
        const auto at = m_logIndex.find(entry->object);
        if (at == m_logIndex.end())
            continue;
        if (!m_logIndexShared) {
            changed.push_back(at->second);
            continue;
        }
        for (std::size_t i = std::size_t(at->second); i < m_items.size(); ++i) {
            if (m_items[i].object.get() == entry->object)
                changed.push_back(int(i));
        }
    }
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    return changed;
}

void Composite::detach(const ImagePtr& object)
{
    if (object && !holdsDirectly(object.get()))
        stopListeningTo(object.get());
}

bool Composite::holdsDirectly(const IImage* object) const
{
    const auto same = [object](const auto& entry) { return entry.object.get() == object; };
    return std::any_of(m_items.begin(), m_items.end(), same) || std::any_of(m_named.begin(), m_named.end(), same);
}

std::vector<const IImage*> Composite::containedObjects() const
{
    std::vector<const IImage*> result = ImageBase::containedObjects();
    result.reserve(result.size() + m_items.size() + m_named.size());
    for (const Named& named : m_named)
        result.push_back(named.object.get());
    for (const Item& item : m_items)
        result.push_back(item.object.get());
    return result;
}

bool Composite::contains(const IImage* object) const
{
    return holdsObject(this, object);
}

void Composite::checkInsertable(const ImagePtr& object) const
{
    if (!object)
        throw EngineError(E_POINTER, iid::Composite);
    checkNoCycle(*this, object.get(), iid::Composite);
}

int Composite::indexOfKey(const com::Variant& key) const
{
    const com::VARTYPE vt = key.vt();
    if (vt == com::VT_UNKNOWN || vt == com::VT_DISPATCH) {
        const IImage* object = imageOfKey(key);
        if (!object)
            return -1;
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i].object.get() == object)
                return int(i);
        }
        return -1;
    }
    if (vt == com::VT_BSTR)
        return indexOfName(key.bstrVal());
    if (isIntegerType(vt)) {
        const std::int64_t index = key.llVal();
        return index >= 0 && index < std::int64_t(m_items.size()) ? int(index) : -1;
    }
    return -1;
}

void Composite::indexName(const QString& name, int index)
{
    if (name.isEmpty())
        return;
    std::vector<int>& positions = m_nameIndex[name.toCaseFolded()];
    positions.insert(std::upper_bound(positions.begin(), positions.end(), index), index);
}

void Composite::unindexName(const QString& name, int index)
{
    if (name.isEmpty())
        return;
    const auto it = m_nameIndex.find(name.toCaseFolded());
    if (it == m_nameIndex.end())
        return;
    std::vector<int>& positions = it.value();
    const auto at = std::lower_bound(positions.begin(), positions.end(), index);
    if (at != positions.end() && *at == index)
        positions.erase(at);
    if (positions.empty())
        m_nameIndex.erase(it);
}

void Composite::rebuildNameIndex()
{
    m_nameIndex.clear();
    for (std::size_t i = 0; i < m_items.size(); ++i)
        indexName(m_items[i].name, int(i));
}

void Composite::swapItems(int a, int b)
{
    unindexName(m_items[std::size_t(a)].name, a);
    unindexName(m_items[std::size_t(b)].name, b);
    std::swap(m_items[std::size_t(a)], m_items[std::size_t(b)]);
    indexName(m_items[std::size_t(a)].name, a);
    indexName(m_items[std::size_t(b)].name, b);
}

int Composite::indexOfName(const QString& name) const
{
    if (name.isEmpty())
        return -1;
    const auto it = m_nameIndex.constFind(name.toCaseFolded());
    return it == m_nameIndex.cend() || it.value().empty() ? -1 : it.value().front();
}

int Composite::requireIndex(const com::Variant& key) const
{
    const com::VARTYPE vt = key.vt();
    if (vt != com::VT_UNKNOWN && vt != com::VT_DISPATCH && vt != com::VT_BSTR && !isIntegerType(vt))
        badKey(QStringLiteral("Unusable item key of type %1").arg(vt));
    const int index = indexOfKey(key);
    if (index < 0)
        badKey(QStringLiteral("No such item in the composite"));
    return index;
}

int Composite::Add(const com::Variant& key, const QString& name, const TVekFrame& frame,
                   const ContentPlacement& placement, const ImagePtr& object)
{
    checkInsertable(object);
    if (!isFinite(frame) || !isFinite(placement.frame))
        badKey(QStringLiteral("Invalid item frame"));
    QString itemName = name;
    if (itemName.isEmpty() && key.vt() == com::VT_BSTR)
        itemName = key.bstrVal();
    if ((key.vt() == com::VT_UNKNOWN || key.vt() == com::VT_DISPATCH) && imageOfKey(key)
        && imageOfKey(key) != object.get())
        badKey(QStringLiteral("An object key must be the object added"));
    m_items.push_back({object, itemName, frame, placement});
    indexName(itemName, int(m_items.size()) - 1);
    attach(object);
    logStack();
    notifyChanged();
    return int(m_items.size()) - 1;
}

ImagePtr Composite::Insert(const com::Variant& key, const ImagePtr& object)
{
    if (!object)
        return nullptr;
    for (const Item& item : m_items) {
        if (item.object == object)
            return object;
    }
    const QString name = key.vt() == com::VT_BSTR ? key.bstrVal() : QString();
    const TVekFrame whole = FrameOfSize(size());
    Add(com::Variant(), name, whole, ContentPlacement::fillsItem(), object);
    return object;
}

void Composite::Remove(const com::Variant& key)
{
    const int index = requireIndex(key);
    const ImagePtr object = m_items[std::size_t(index)].object;
    unindexName(m_items[std::size_t(index)].name, index);
    m_items.erase(m_items.begin() + index);
    // Only the positions above the removed item move down; their names need not be looked at.
    if (index < int(m_items.size())) {
        for (auto it = m_nameIndex.begin(); it != m_nameIndex.end(); ++it) {
            for (int& position : it.value()) {
                if (position > index)
                    --position;
            }
        }
    }
    detach(object);
    logStack();
    notifyChanged();
}

void Composite::RemoveAll()
{
    if (m_items.empty())
        return;
    const auto items = std::move(m_items);
    m_items.clear();
    m_nameIndex.clear();
    for (const Item& item : items)
        detach(item.object);
    logStack();
    notifyChanged();
}

void Composite::MoveDown(const com::Variant& key)
{
    const int index = requireIndex(key);
    if (index == 0)
        return;
    swapItems(index, index - 1);
    logStack();
    notifyChanged();
}

void Composite::MoveUp(const com::Variant& key)
{
    const int index = requireIndex(key);
    if (index + 1 >= int(m_items.size()))
        return;
    swapItems(index, index + 1);
    logStack();
    notifyChanged();
}

void Composite::MoveToBottom(const com::Variant& key)
{
    const int index = requireIndex(key);
    if (index == 0)
        return;
    std::rotate(m_items.begin(), m_items.begin() + index, m_items.begin() + index + 1);
    rebuildNameIndex();
    logStack();
    notifyChanged();
}

void Composite::MoveToTop(const com::Variant& key)
{
    const int index = requireIndex(key);
    if (index + 1 == int(m_items.size()))
        return;
    std::rotate(m_items.begin() + index, m_items.begin() + index + 1, m_items.end());
    rebuildNameIndex();
    logStack();
    notifyChanged();
}

void Composite::Replace(const com::Variant& key, const ImagePtr& object)
{
    const int index = requireIndex(key);
    checkInsertable(object);
    const ImagePtr old = m_items[std::size_t(index)].object;
    if (old == object)
        return;
    m_items[std::size_t(index)].object = object;
    detach(old);
    attach(object);
    m_logIndexBuilt = false;
    logItem(index);
    notifyChanged();
}

TVekFrame Composite::GetItemFrame(const com::Variant& key) const
{
    return m_items[std::size_t(requireIndex(key))].frame;
}

void Composite::SetItemFrame(const com::Variant& key, const TVekFrame& frame)
{
    const int index = requireIndex(key);
    if (!isFinite(frame))
        badKey(QStringLiteral("Invalid item frame"));
    if (m_items[std::size_t(index)].frame == frame)
        return;
    m_items[std::size_t(index)].frame = frame;
    logItem(index);
    notifyChanged();
}

ContentPlacement Composite::GetItemPlacement(const com::Variant& key) const
{
    return m_items[std::size_t(requireIndex(key))].placement;
}

void Composite::SetItemPlacement(const com::Variant& key, const ContentPlacement& placement)
{
    const int index = requireIndex(key);
    if (!isFinite(placement.frame))
        badKey(QStringLiteral("Invalid placement frame"));
    if (m_items[std::size_t(index)].placement == placement)
        return;
    m_items[std::size_t(index)].placement = placement;
    logItem(index);
    notifyChanged();
}

ImagePtr Composite::GetItem(const com::Variant& key) const
{
    return m_items[std::size_t(requireIndex(key))].object;
}

QString Composite::GetItemName(const com::Variant& key) const
{
    return m_items[std::size_t(requireIndex(key))].name;
}

void Composite::SetItemName(const com::Variant& key, const QString& name)
{
    const int index = requireIndex(key);
    if (m_items[std::size_t(index)].name == name)
        return;
    unindexName(m_items[std::size_t(index)].name, index);
    m_items[std::size_t(index)].name = name;
    indexName(name, index);
    logItem(index);
    notifyChanged();
}

int Composite::IndexOf(const com::Variant& key) const
{
    return indexOfKey(key);
}

void Composite::SetNamedObject(const com::Variant& name, const QString& text, const ImagePtr& object)
{
    const QString key = name.toString();
    if (key.isEmpty())
        badKey(QStringLiteral("A named object needs a name"));
    checkNoCycle(*this, object.get(), iid::Composite);
    auto it = std::find_if(m_named.begin(), m_named.end(), [&](const Named& n) {
        return QString::compare(n.name, key, Qt::CaseInsensitive) == 0;
    });
    if (!object) {
        if (it == m_named.end())
            return;
        const ImagePtr old = it->object;
        m_named.erase(it);
        detach(old);
    } else if (it != m_named.end()) {
        if (it->text == text && it->object == object)
            return;
        const ImagePtr old = it->object;
        it->text = text;
        it->object = object;
        attach(object);
        detach(old);
    } else {
        m_named.push_back({key, text, object});
        attach(object);
    }
    notifyChanged();
}

ImagePtr Composite::GetNamedObject(const QString& name) const
{
    for (const Named& named : m_named) {
        if (QString::compare(named.name, name, Qt::CaseInsensitive) == 0)
            return named.object;
    }
    return nullptr;
}

ImagePtr Composite::FindElement(const QString& nameOrPattern) const
{
    return findElement(nameOrPattern, 0);
}

ImagePtr Composite::findElement(const QString& nameOrPattern, int depth) const
{
    if (depth > kMaxFindDepth)
        return nullptr;
    if (ImagePtr named = GetNamedObject(nameOrPattern))
        return named;
    const int exact = indexOfName(nameOrPattern);
    if (exact >= 0)
        return m_items[std::size_t(exact)].object;
    // Without "*" or "?" a pattern matches exactly its own name, which the index answered.
    if (hasWildcard(nameOrPattern)) {
        for (const Item& item : m_items) {
            if (!item.name.isEmpty() && wildcardMatch(nameOrPattern, item.name))
                return item.object;
        }
    }
    for (const Item& item : m_items) {
        if (auto nested = dynamic_cast<const Composite*>(item.object.get())) {
            if (ImagePtr found = nested->findElement(nameOrPattern, depth + 1))
                return found;
        }
    }
    return nullptr;
}

QList<ImagePtr> Composite::FindElements(const QString& pattern) const
{
    QList<ImagePtr> result;
    findAll(pattern, result, 0);
    return result;
}

void Composite::findAll(const QString& pattern, QList<ImagePtr>& out, int depth) const
{
    if (depth > kMaxFindDepth)
        return;
    for (const Item& item : m_items) {
        if (!item.name.isEmpty() && wildcardMatch(pattern, item.name))
            out.append(item.object);
        if (auto nested = dynamic_cast<const Composite*>(item.object.get()))
            nested->findAll(pattern, out, depth + 1);
    }
}

void Composite::SetElementContent(const com::Variant& key, const ImagePtr& object)
{
    const int index = requireIndex(key);
    const ImagePtr element = m_items[std::size_t(index)].object;
    if (auto placeholder = std::dynamic_pointer_cast<IPlaceholder>(element)) {
        placeholder->setContent(object);
        return;
    }
    if (auto hole = std::dynamic_pointer_cast<IImageHole>(element)) {
        hole->setImage(object);
        return;
    }
    if (!object)
        badKey(QStringLiteral("An element cannot be replaced by nothing"));
    Replace(key, object);
}

TVekFrame Composite::MapFrameToUnits(const TVekFrame& frame, std::int32_t units) const
{
    const TVekSize own = size();
    if (frame.units == units)
        return frame;
    if (units == VekUnitRelative) {
        const TVekFrame f = ConvertFrameUnits(frame, own.units);
        if (own.width == 0.0 || own.height == 0.0)
            throw IllegalMappingParameter();
        return TVekFrame(VekUnitRelative, f.x / own.width, f.y / own.height, f.width / own.width,
                         f.height / own.height, f.rotation);
    }
    if (frame.units == VekUnitRelative) {
        const TVekFrame f(own.units, frame.x * own.width, frame.y * own.height, frame.width * own.width,
                          frame.height * own.height, frame.rotation);
        return ConvertFrameUnits(f, units);
    }
    return ConvertFrameUnits(frame, units);
}

TVekFrame Composite::MapItemFrame(const TVekFrame& itemFrame, const TVekFrame& target) const
{
    // The item frame as fractions of the composite's own extent, then into the target frame:
    // this works whatever the units of the composite, the item and the target.
    const TVekSize own = size();
    TVekFrame relative = itemFrame;
    if (itemFrame.units != VekUnitRelative) {
        if (own.units == VekUnitRelative || own.width == 0.0 || own.height == 0.0)
            throw IllegalChildFrameUnits();
        relative = MapFrameToUnits(itemFrame, VekUnitRelative);
    }
    return MapChildFrameToParent(target, relative);
}

TVekFrame Composite::contentFrame(const Item& item) const
{
    return item.placement.flag == 1 ? item.placement.frame : item.frame;
}

void Composite::layout(ImageLayout& layout, const TVekFrame& frame, const ParseItemPtr& parent)
{
    const ParseItemPtr own = layout.addItem(parent, self(), frame);
    for (const Item& item : m_items)
        item.object->layout(layout, MapItemFrame(item.frame, frame), own);
}

namespace {

// Whether an item drawn into `target` cannot touch the clip: all it may draw on, its frame's
// device bounds with what it draws past them and the reach of its layer effects, lies wholly
// outside. Nested composites are always drawn (their items may lie beyond their frame; they cull
// their own items), and so is anything whose bounds are not finite. The painter's logical space
// is the mapping's pixel space here.
bool compositeItemMissesClip(const DrawContext& context, const IImage& object, const TVekFrame& target,
                             const std::vector<QRectF>& clip)
{
    if (dynamic_cast<const IComposite*>(&object))
        return false;
    const QRect drawn = object.drawnBounds(context, target);
    if (drawn.isEmpty())
        return false;
    // Each rectangle of the clip on its own: a repaint of scattered damage (a drag of many
    // objects) leaves alone what lies between its parts.
    const QRectF box(drawn);
    return std::none_of(clip.begin(), clip.end(), [&](const QRectF& r) { return box.intersects(r); });
}

} // namespace

void Composite::draw(const DrawContext& context, const TVekFrame& frame)
{
    DrawContext inner = context;
    inner.fitOverride = FitModeNone;
    // Only items that can reach the painter's clip are drawn, so that a repaint of a small
    // region of a large design costs what lies in that region.
    const bool culling = context.painter && context.painter->hasClipping();
    std::vector<QRectF> clip;
    if (culling) {
        // A clip of one rectangle is taken as it was set (a region would round its edges).
        const QRegion region = context.painter->clipRegion();
        if (region.rectCount() > 1)
            clip.assign(region.begin(), region.end());
        else
            clip.push_back(context.painter->clipBoundingRect());
    }
    for (const Item& item : m_items) {
        const TVekFrame target = MapItemFrame(contentFrame(item), frame);
        if (culling && compositeItemMissesClip(inner, *item.object, target, clip))
            continue;
        item.object->draw(inner, target);
    }
}

QRect Composite::drawnBounds(const DrawContext& context, const TVekFrame& frame) const
{
    // Items may lie past the composite's frame, and draw past their own.
    QRect drawn = drawnBoundsAround(context, *this, frame);
    DrawContext inner = context;
    inner.fitOverride = FitModeNone;
    for (const Item& item : m_items)
        drawn |= item.object->drawnBounds(inner, MapItemFrame(contentFrame(item), frame));
    return drawn;
}

void Composite::saveContent(QDataStream& out) const
{
    HoleLinkScope links;
    for (const Named& named : m_named)
        links.addNamed(named.name, named.object.get());
    if (m_named.size() > kMaxCompositeItems || m_items.size() > kMaxCompositeItems)
        throwOverStreamLimit(
            QStringLiteral("A composite of more than %1 objects cannot be stored").arg(limitText(kMaxCompositeItems)));
    out << quint32(m_named.size());
    for (const Named& named : m_named) {
        out << named.name << named.text;
        writeObject(out, named.object.get());
    }
    out << quint32(m_items.size());
    for (const Item& item : m_items) {
        // An item that is also a named object is written as a reference to it, so both stay
        // one object when read back.
        qint32 namedIndex = -1;
        for (std::size_t i = 0; i < m_named.size(); ++i) {
            if (m_named[i].object == item.object)
                namedIndex = qint32(i);
        }
        out << item.name;
        writeFrame(out, item.frame);
        out << qint32(item.placement.flag);
        writeFrame(out, item.placement.frame);
        out << namedIndex;
        if (namedIndex < 0)
            writeObject(out, item.object.get());
    }
}

void Composite::loadContent(QDataStream& in, std::uint32_t)
{
    HoleLinkScope links;
    std::vector<Named> named;
    std::vector<Item> items;
    quint32 namedCount = 0;
    in >> namedCount;
    checkStream(in);
    if (namedCount > kMaxCompositeItems)
        throwBadStream(QStringLiteral("named object count"));
    for (quint32 i = 0; i < namedCount; ++i) {
        Named n;
        in >> n.name >> n.text;
        checkStream(in);
        n.object = readObject(in);
        if (!n.object || n.name.isEmpty())
            throwBadStream(QStringLiteral("named object"));
        links.addNamed(n.name, n.object.get());
        named.push_back(std::move(n));
    }
    quint32 count = 0;
    in >> count;
    checkStream(in);
    if (count > kMaxCompositeItems)
        throwBadStream(QStringLiteral("item count"));
    for (quint32 i = 0; i < count; ++i) {
        Item item;
        qint32 flag = 0, namedIndex = -1;
        in >> item.name;
        item.frame = readFrame(in);
        in >> flag;
        item.placement.flag = flag;
        item.placement.frame = readFrame(in);
        in >> namedIndex;
        checkStream(in);
        if (!isFinite(item.frame) || !isFinite(item.placement.frame))
            throwBadStream(QStringLiteral("item frame"));
        if (namedIndex >= 0) {
            if (quint32(namedIndex) >= namedCount)
                throwBadStream(QStringLiteral("named object reference"));
            item.object = named[std::size_t(namedIndex)].object;
        } else {
            item.object = readObject(in);
        }
        if (!item.object)
            throwBadStream(QStringLiteral("item without object"));
        items.push_back(std::move(item));
    }
    // Links read inside this content are made now that every named object is there; they
    // are checked as setSource checks them, so that a crafted stream cannot build a loop.
    links.resolve();
    // Only a stream that read back whole replaces the composite's contents.
    for (const Item& item : items)
        checkNoCycle(*this, item.object.get(), iid::Composite);
    for (const Named& n : named)
        checkNoCycle(*this, n.object.get(), iid::Composite);
    const std::vector<Item> oldItems = std::exchange(m_items, std::move(items));
    const std::vector<Named> oldNamed = std::exchange(m_named, std::move(named));
    for (const Named& n : m_named)
        attach(n.object);
    for (const Item& item : m_items)
        attach(item.object);
    rebuildNameIndex();
    logStack();
    for (const Item& item : oldItems)
        detach(item.object);
    for (const Named& n : oldNamed)
        detach(n.object);
}

} // namespace vekImage
