/*
 * Reads the stored orders into a map by id, and turns a single order into a short text, a code, a
 * readable description or a cost. These four functions walk the lines and items in stored order
 * and change nothing. OrderText and OrderCode write a line's code as well as its items, while
 * OrderDecoded and OrderCost let a package code stand for the whole line and pass over its items.
 * Those two take names and prices from the CPackages given to them, so the price list has to be
 * read before they are called.
 */
#include "orders/Order.h"

#include "foundation/Archive.h"
#include "platform/ui/StringTable.h"

namespace {

constexpr int kCompositeGroupString = 1664;
constexpr int kTraditionalGroupString = 1665;
constexpr int kPackageString = 1666;
constexpr int kPortraitPackString = 1667;

QString tableText(int id, const char* fallback)
{
    QString text = ui::loadString(id);
    return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}

// The order texts show "%" of pack codes as the middle dot (the ordering program's separator is
// not meant for people); the replacement runs over the whole text built so far.
void dotPercents(QString& text) { text.replace(QLatin1Char('%'), QChar(0x00B7)); }

// A quantity of 1 is left unsaid; other values are written, 0 included. With the separator "." a
// quantity of 3 gives ".3", with " x " it gives " x 3".
QString quantitySuffix(const OrderItem& item, const char* separator)
{
    if (item.quantity == 1)
        return {};
    return QString::fromLatin1(separator) + QString::number(item.quantity);
}

} // namespace

void RegisterOrdersStrings()
{
    ui::addStrings({{kCompositeGroupString, "Composite Group"},
                    {kTraditionalGroupString, "Traditional Group"},
                    {kPackageString, "Package"},
                    {kPortraitPackString, "Portrait Pack"}});
}

// Walks from one "%" to the next, counting n down to the wanted part. For "5%2" part 0 is "5"; for
// part 1 the first pass sets from to 2 and the second returns "2". Part 2 ends the loop and gives
// an empty text.
QString OrderItem::GetCodePart(int n) const
{
    if (n < 0)
        return code;
    qsizetype from = 0;
    while (from < code.size()) {
        qsizetype end = code.indexOf(QLatin1Char('%'), from);
        if (end < 0)
            end = code.size();
        if (n == 0)
            return code.mid(from, end - from);
        --n;
        from = end + 1;
    }
    return {};
}

const COrder& COrders::GetOrder(const QString& id) const
{
    // Static, so the reference returned for an unknown id stays valid after the call. A reference
    // to a stored order lasts only until Read or RemoveAll clears the map.
    static const COrder empty;
    const auto found = m_orders.find(CObjectID(id));
    return found == m_orders.end() ? empty : found->second;
}

std::int32_t COrders::SumItemQuantity(const COrder& order, std::int32_t kind)
{
    // Added up in 64 bits and clamped at the end, so large quantities stop at the 32-bit limits
    // instead of wrapping round.
    std::int64_t sum = 0;
    for (const OrderLine& line : order)
        for (const OrderItem& item : line.items)
            if (item.kind == kind)
                sum += item.quantity;
    return std::int32_t(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
}

vek::Archive& COrders::Read(vek::Archive& archive)
{
    RemoveAll();
    ReadSchema(archive, "Order.cpp", 484);
    // Smallest order: an id (3 bytes) and a lines block (schema and count).
    const std::uint32_t orderCount = ReadCount(archive, kStoredIdBytes + 6);
    for (std::uint32_t i = 0; i < orderCount; ++i) {
        const CObjectID id = ReadObjectID(archive);
        COrder order;
        ReadSchema(archive, "Order.cpp", 403);
        // The smallest stored line is an empty code and a four-byte item count.
        const std::uint32_t lineCount = ReadCount(archive, kStoredStringBytes + 4);
        order.reserve(lineCount);
        for (std::uint32_t l = 0; l < lineCount; ++l) {
            OrderLine line;
            line.code = archive.ReadString();
            // The smallest stored item is its kind (4 bytes), an empty code and its quantity (4
            // bytes).
            const std::uint32_t itemCount = ReadCount(archive, 4 + kStoredStringBytes + 4);
            // A line without items leaves its shared vector untouched; write access is asked for
            // only when there is something to put in.
            if (itemCount) {
                std::vector<OrderItem>& items = line.items.GetForWrite();
                items.reserve(itemCount);
                for (std::uint32_t k = 0; k < itemCount; ++k) {
                    OrderItem item;
                    item.kind = archive.ReadLong();
                    item.code = archive.ReadString();
                    item.quantity = archive.ReadLong();
                    items.push_back(std::move(item));
                }
            }
            order.push_back(std::move(line));
        }
        // Stored only once all its lines are read, so a failure inside an order leaves no partial
        // order in the map.
        m_orders[id] = std::move(order);
    }
    return archive;
}

// A line with code "A" and three of the pack "5%2" reads "[A] pp(5·2).3". Lines are separated by "
// / ", items by a space.
QString OrderText(const COrder& order)
{
    QString text;
    bool firstLine = true;
    for (const OrderLine& line : order) {
        // True for the first line only, so the separator goes between lines and not in front of
        // them.
        if (!std::exchange(firstLine, false))
            text += QStringLiteral(" / ");
        if (!line.code.isEmpty())
            text += QLatin1Char('[') + line.code + QStringLiteral("] ");
        bool firstItem = true;
        for (const OrderItem& item : line.items) {
            if (!std::exchange(firstItem, false))
                text += QLatin1Char(' ');
            switch (item.kind) {
            case OrderPackItem:
                text += QStringLiteral("pp(") + item.code + QLatin1Char(')');
                dotPercents(text);
                break;
            case OrderComposite:
                text += QStringLiteral("cmp");
                break;
            case OrderGroup:
                text += QStringLiteral("grp");
                break;
            default:
                break;
            }
            text += quantitySuffix(item, ".");
        }
    }
    return text;
}

// Unlike OrderText this keeps the "%" of pack codes. A line without a code that holds one group
// and two of the pack "5%2" gives "/G/P5%2.2"; the next line would follow after "//".
QString OrderCode(const COrder& order)
{
    QString text;
    bool firstLine = true;
    for (const OrderLine& line : order) {
        if (!std::exchange(firstLine, false))
            text += QStringLiteral("//");
        text += line.code;
        for (const OrderItem& item : line.items) {
            switch (item.kind) {
            case OrderPackItem:
                text += QStringLiteral("/P") + item.code;
                break;
            case OrderComposite:
                text += QStringLiteral("/C");
                break;
            case OrderGroup:
                text += QStringLiteral("/G");
                break;
            default:
                break;
            }
            text += quantitySuffix(item, ".");
        }
    }
    return text;
}

QString OrderDecoded(const COrder& order, const CPackages& packages)
{
    QString text;
    bool firstLine = true;
    for (const OrderLine& line : order) {
        if (!std::exchange(firstLine, false))
            text += QStringLiteral(" / ");
        if (!line.code.isEmpty()) {
            // A package the price list doesn't know is still shown, as the word for a package and
            // its code.
            if (packages.HasPackage(line.code))
                text += packages.GetPackageText(line.code);
            else
                text += tableText(kPackageString, "Package") + QLatin1Char(' ') + line.code;
            continue;
        }
        bool firstItem = true;
        for (const OrderItem& item : line.items) {
            if (!std::exchange(firstItem, false))
                text += QStringLiteral(" / ");
            switch (item.kind) {
            case OrderPackItem:
                text += tableText(kPortraitPackString, "Portrait Pack") + QLatin1Char(' ') + item.code;
                dotPercents(text);
                break;
            case OrderComposite:
                text += tableText(kCompositeGroupString, "Composite Group");
                break;
            case OrderGroup:
                text += tableText(kTraditionalGroupString, "Traditional Group");
                break;
            default:
                break;
            }
            text += quantitySuffix(item, " x ");
        }
    }
    return text;
}

COleCurrency OrderCost(const COrder& order, const CPackages& packages)
{
    COleCurrency total;
    for (const OrderLine& line : order) {
        // Adding zero turns a null total into an amount at the first line, so an order whose lines
        // have no known price costs 0, and null is left to mean an order without lines.
        total += COleCurrency::zero();
        if (!line.code.isEmpty()) {
            if (packages.HasPackage(line.code))
                total += packages.GetPackagePrice(line.code);
            continue;
        }
        for (const OrderItem& item : line.items) {
            COleCurrency price;
            switch (item.kind) {
            case OrderGroup:
                price = packages.GetGroupPrice();
                break;
            case OrderComposite:
                price = packages.GetCompositePrice();
                break;
            case OrderPackItem: {
                // Only the first part of the code carries the price: "5%2" is looked up as "5". A
                // code missing from the price list leaves the price null.
                const QString code = item.GetCodePart(0);
                if (packages.HasItem(code))
                    price = packages.GetItemPrice(code);
                break;
            }
            default:
                break;
            }
            if (item.quantity != 1) {
                // An unknown price has to become zero before it is multiplied, so three of an
                // unlisted pack add 0 to the total.
                if (price.isNull())
                    price = COleCurrency::zero();
                price = price * item.quantity;
            }
            total += price;
        }
    }
    return total;
}
