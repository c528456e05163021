/*
 * Fills the elements of a page or design with data from an info source: texts, barcodes, labeled
 * images, image holes and fill colours. RenderPageItems starts an empty label cache and passes the
 * root to RenderItem, which fills a single element directly, or lays a container out and walks the
 * elements listed. An element is classed by kindOf, bound into its composite by
 * InsertIntoComposite, and then changed by fillElement through the bound object. Images and fills
 * for which the source has no usable answer keep what they had.
 */
#include "pages/RenderItems.h"

#include "_common/include/ObjectID.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/text/Text.h"
#include "joblists/InfoSources.h"
#include "pages/TextStyle.h"
#include "pages/TextTemplate.h"
#include "platform/com/HResult.h"

using namespace vekImage;

namespace {

// Null both for a value that holds no object and for an object that is no image, so callers need a
// single test.
ImagePtr imageOf(const com::Variant& value)
{
    if (value.vt() != com::VT_UNKNOWN && value.vt() != com::VT_DISPATCH)
        return nullptr;
    return std::dynamic_pointer_cast<IImage>(value.unknown());
}

bool isEmptyValue(const com::Variant& value)
{
    return value.vt() == com::VT_EMPTY || value.vt() == com::VT_NULL;
}

QString textOf(const com::Variant& value)
{
    return value.vt() == com::VT_BSTR ? value.bstrVal() : value.toString();
}

// The label is the cache key: items with the same label share one image, found with the attributes
// of the first item that got one. A look-up that yields no image is not cached, so the next item
// with that label asks again.
void fillLabeledImage(LabelImageCache& cache, ILabeledImage& item, CInfoSource& source, bool pictureArg)
{
    const QString label = textOf(item.label());
    ImagePtr image;
    if (const auto cached = cache.find(label); cached != cache.end()) {
        image = cached->second;
    } else {
        const ItemAttributes attributes = GetItemAttributes(&item);
        com::Variant value = EvaluateFieldToken(source, &label, pictureArg ? 1 : 0, &attributes);
        // Only an empty or null answer leads to the label being expanded as a pattern. Any other
        // answer that is no image, such as a text, skips this and leaves the item unchanged.
        if (isEmptyValue(value)) {
            const QString expansion = ExpandFieldPattern(source, label);
            if (!expansion.isEmpty()) {
                value = com::Variant();
                source.GetInfoWithContext(&attributes, nullptr, expansion, 0, &value, CInfoSource::ImageMode,
                                          pictureArg ? 1 : 0);
            }
        }
        image = imageOf(value);
        if (!image)
            return;
        cache.emplace(label, image);
    }
    item.setImage(image);
}

// Swaps the hole's frame to the picture's orientation. A square hole has none.
void turnHoleToPicture(IComposite& parent, const std::shared_ptr<IImageHole>& hole, const ImagePtr& image)
{
    const TVekSize picture = image->size();
    // A square picture counts as upright here, so it turns a landscape hole but leaves an upright
    // one alone.
    const bool pictureLandscape = picture.width > picture.height;
    const com::Variant key = com::Variant::fromUnknown(hole);
    TVekFrame frame = parent.GetItemFrame(key);
    if (frame.width == frame.height)
        return;
    const bool holeLandscape = frame.width > frame.height;
    if (pictureLandscape == holeLandscape)
        return;
    std::swap(frame.width, frame.height);
    // An upright 4 × 6 hole at rotation 0 that gets a landscape picture becomes 6 × 4 at 0.25.
    // Rotation 0.5 also gives 0.25, and any other value goes to 0.
    frame.rotation = (frame.rotation == 0.0 || frame.rotation == 0.5) ? 0.25 : 0.0;
    parent.SetItemFrame(key, frame);
}

void fillImageHole(const std::shared_ptr<IImageHole>& hole, IComposite* parent, CInfoSource& source, bool pictureArg,
                   bool rotateHoles)
{
    const ItemAttributes attributes = GetItemAttributes(hole.get());
    // A hole has no label to pass, so its attributes alone tell the source what is wanted.
    const ImagePtr image = imageOf(EvaluateFieldToken(source, nullptr, pictureArg ? 1 : 0, &attributes));
    if (!image)
        return;
    hole->setImage(image);
    // The frame belongs to the parent composite, so a hole rendered on its own has none to turn.
    if (parent && rotateHoles)
        turnHoleToPicture(*parent, hole, image);
}

// "color1field" and "color2field" name the fields whose style text gives a fill its colours:
// "key" or "scope:key".
bool colourFromField(IImage& fill, const QString& attribute, CInfoSource& source, std::uint32_t* colour)
{
    const com::Variant field = fill.attribute(attribute);
    if (field.vt() != com::VT_BSTR)
        return false;
    const QString text = field.bstrVal();
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    QString before = colon < 0 ? text : text.left(colon);
    QString after;
    if (colon >= 0) {
        qsizetype start = colon;
        // A run of colons counts as one separator: "a::b" gives scope "a" and key "b". With
        // nothing after the colon, as in "a:", the part before it is the key and no scope is
        // passed.
        while (start < text.size() && text[start] == QLatin1Char(':'))
            ++start;
        after = text.mid(start);
    }
    const bool scoped = !after.isEmpty();
    const QString scope = before;
    const QString key = scoped ? after : before;
    com::Variant value;
    if (!source.GetInfo(scoped ? &scope : nullptr, key, 0, &value, CInfoSource::TextMode, 0) || isEmptyValue(value))
        return false;
    const TextStyle style = ParseTextStyle(textOf(value));
    // The caller's colour is written only on success, so a style text that names no colour leaves
    // the fill's own in place.
    if (!style.colourGiven)
        return false;
    *colour = style.colour;
    return true;
}

void fillColours(IFill& fill, CInfoSource& source)
{
    std::uint32_t first = fill.color1();
    std::uint32_t second = fill.color2();
    const bool firstChanged = colourFromField(fill, QStringLiteral("color1field"), source, &first);
    const bool secondChanged = colourFromField(fill, QStringLiteral("color2field"), source, &second);
    // Both colours are set together, which is why they start from the current ones: a fill with
    // only "color2field" answered keeps its first colour.
    if (firstChanged || secondChanged)
        fill.setColors(first, second);
}

enum class Kind { Text, Barcode, LabeledImage, ImageHole, Fill, Other };

// The first kind the object answers, in this fixed order: a text that is also a barcode is a text.
Kind kindOf(const ImagePtr& object)
{
    if (std::dynamic_pointer_cast<ITextObject>(object))
        return Kind::Text;
    if (std::dynamic_pointer_cast<IBarcode>(object))
        return Kind::Barcode;
    // Comes before the hole test, so an object that answers both is filled by its label.
    if (std::dynamic_pointer_cast<ILabeledImage>(object))
        return Kind::LabeledImage;
    if (std::dynamic_pointer_cast<IImageHole>(object))
        return Kind::ImageHole;
    if (std::dynamic_pointer_cast<IFill>(object))
        return Kind::Fill;
    return Kind::Other;
}

void fillElement(Kind kind, LabelImageCache& cache, const ImagePtr& item, IComposite* parent, CInfoSource& source,
                 bool pictureArg, bool rotateHoles)
{
    switch (kind) {
    case Kind::Text:
        RenderTextItem(std::dynamic_pointer_cast<ITextObject>(item), source);
        return;
    case Kind::Barcode: {
        const auto barcode = std::dynamic_pointer_cast<IBarcode>(item);
        // The barcode's data serves as the pattern and is overwritten by its expansion, so an
        // instance is meant to be filled from its unfilled state.
        barcode->setData(ExpandFieldPattern(source, barcode->data()));
        return;
    }
    case Kind::LabeledImage:
        fillLabeledImage(cache, *std::dynamic_pointer_cast<ILabeledImage>(item), source, pictureArg);
        return;
    case Kind::ImageHole:
        fillImageHole(std::dynamic_pointer_cast<IImageHole>(item), parent, source, pictureArg, rotateHoles);
        return;
    case Kind::Fill:
        fillColours(*std::dynamic_pointer_cast<IFill>(item), source);
        return;
    case Kind::Other:
        return;
    }
}

} // namespace

// A null object gives an empty set, and attributes without a name are left out.
ItemAttributes GetItemAttributes(const IImage* object)
{
    ItemAttributes attributes;
    if (!object)
        return attributes;
    for (const QString& name : object->attributeNames()) {
        if (!name.isEmpty())
            attributes.values.insert_or_assign(name, object->attribute(name));
    }
    return attributes;
}

// Using the same frame on both sides of the mapping lays the item out at its own size. The frame
// is given by its centre: a 4 × 6 item is centred at 2, 3. A null item raises E_POINTER.
LayoutPtr LayoutItemInOwnFrame(const ImagePtr& item)
{
    if (!item)
        throw EngineError(E_POINTER, iid::Image);
    const TVekSize size = item->size();
    const TVekFrame own(size.units, size.width * 0.5, size.height * 0.5, size.width, size.height, size.rotation);
    TVekMapping mapping;
    MakePixelMapping(mapping, own, own);
    auto layout = std::make_shared<ImageLayout>();
    layout->layoutImage(item, own, mapping);
    return layout;
}

// The object is both the key and the value of the insertion. Callers must go on with the returned
// object, not the one they passed in. A null object gives null, while a null composite raises
// E_UNEXPECTED.
ImagePtr InsertIntoComposite(const std::shared_ptr<IComposite>& composite, const ImagePtr& object)
{
    if (!composite)
        ThrowLocated(E_UNEXPECTED, "E_UNEXPECTED", "Render", __LINE__);
    if (!object)
        return nullptr;
    return composite->Insert(com::Variant::fromUnknown(object), object);
}

// Visits the image holes that lie in a composite, leaving out labeled images, which are filled by
// label instead. The unit rectangle suffices because only the list of items is used, not their
// positions.
void ForEachBoundHole(const std::shared_ptr<IComposite>& instance,
                      const std::function<void(IComposite& container, const std::shared_ptr<IImageHole>& hole)>& visit)
{
    const LayoutPtr layout = LayoutItemInRect(instance, TVekRect(0, 0, 1, 1));
    const int count = layout->count();
    for (int i = 0; i < count; ++i) {
        const ParseItemPtr item = layout->item(i);
        const ImagePtr object = item->object();
        if (!std::dynamic_pointer_cast<IImageHole>(object) || std::dynamic_pointer_cast<ILabeledImage>(object))
            continue;
        const ParseItemPtr parent = item->parent();
        if (!parent)
            continue;
        const auto container = std::dynamic_pointer_cast<IComposite>(parent->object());
        if (!container)
            continue;
        if (const auto hole = std::dynamic_pointer_cast<IImageHole>(InsertIntoComposite(container, object)))
            visit(*container, hole);
    }
}

void RenderItem(LabelImageCache& cache, const ImagePtr& item, CInfoSource& source, bool pictureArg, bool rotateHoles)
{
    if (!item)
        return;
    const Kind kind = kindOf(item);
    if (kind != Kind::Other) {
        // Without a parent, rotateHoles has no effect on a hole passed in directly.
        fillElement(kind, cache, item, nullptr, source, pictureArg, rotateHoles);
        return;
    }
    // A container: its layout lists every element at any depth with the composite that holds it.
    const LayoutPtr layout = LayoutItemInOwnFrame(item);
    const int count = layout->count();
    for (int i = 0; i < count; ++i) {
        const ParseItemPtr parseItem = layout->item(com::Variant::fromI4(i));
        const ParseItemPtr parent = parseItem->parent();
        if (!parent)
            continue;
        const ImagePtr element = parseItem->object();
        const auto composite = std::dynamic_pointer_cast<IComposite>(parent->object());
        if (!element || !composite)
            continue;
        const Kind elementKind = kindOf(element);
        // Skipped before the insertion, so nested containers are not bound for their own sake;
        // their elements have entries of their own in the layout.
        if (elementKind == Kind::Other)
            continue;
        // Binding comes before filling, so that the changes land on the object the composite holds
        // and a hole's frame can be looked up by it.
        const ImagePtr inserted = InsertIntoComposite(composite, element);
        fillElement(elementKind, cache, inserted, composite.get(), source, pictureArg, rotateHoles);
    }
}

// The cache lasts for this one call, so images found for one source are not carried over to the
// next. Callers that want to share them across items use RenderItem with a cache of their own.
void RenderPageItems(ImagePtr root, CInfoSource& source, bool pictureArg, bool rotateHoles)
{
    LabelImageCache cache;
    RenderItem(cache, root, source, pictureArg, rotateHoles);
}
