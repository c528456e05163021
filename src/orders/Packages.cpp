/*
 * Turns money amounts into text, adds and multiplies them without overflow, and keeps a price list
 * that is looked up by name or code. Entries stay in vectors in the order they were added, while
 * case-insensitive maps hold their positions in those vectors. Read empties the list and refills
 * it through AddPackage and AddItem, so both paths build the indexes the same way. The getters
 * then go from map to vector.
 */
#include "orders/Packages.h"

#include "_common/include/ObjectID.h"
#include "foundation/Archive.h"

#include <limits>

QString COleCurrency::toText() const
{
    if (m_null)
        return {};
    // Rounded half away from zero to cents, without going through floating point.
    const bool negative = m_amount < 0;
    // Subtracting from unsigned zero gives the magnitude even for the smallest 64-bit value, whose
    // negation would not fit a signed integer.
    const std::uint64_t magnitude = negative ? std::uint64_t(0) - std::uint64_t(m_amount) : std::uint64_t(m_amount);
    // Amounts are in ten-thousandths, so 100 of them make a cent: -125050 has magnitude 125050,
    // gives 1251 cents and is shown as "-12.51".
    const std::uint64_t cents = (magnitude + 50) / 100;
    return QStringLiteral("%1%2.%3")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(cents / 100)
        .arg(cents % 100, 2, 10, QLatin1Char('0'));
}

namespace {

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    // An overflow needs two operands of the same sign, so the sign of a alone tells which limit to
    // return.
    if (__builtin_add_overflow(a, b, &sum))
        return a < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return sum;
}

} // namespace

COleCurrency& COleCurrency::operator+=(const COleCurrency& other)
{
    if (other.m_null)
        return *this;
    // Null counts as "nothing yet", not as zero: null plus 5.00 is 5.00, and null plus null stays
    // null because of the return above.
    m_amount = m_null ? other.m_amount : saturatingAdd(m_amount, other.m_amount);
    m_null = false;
    return *this;
}

COleCurrency COleCurrency::operator*(std::int32_t factor) const
{
    if (m_null)
        return *this;
    std::int64_t product = 0;
    // On overflow the result is pinned to the limit with the sign the true product would have.
    if (__builtin_mul_overflow(m_amount, std::int64_t(factor), &product))
        product = (m_amount < 0) != (factor < 0) ? std::numeric_limits<std::int64_t>::min()
                                                 : std::numeric_limits<std::int64_t>::max();
    return COleCurrency(product);
}

COleCurrency ReadCurrency(vek::Archive& archive)
{
    // Any non-zero presence byte means an amount follows; WriteCurrency stores 1.
    if (archive.ReadByte() == 0)
        return {};
    return COleCurrency::fromTenThousandths(archive.ReadInt64());
}

void WriteCurrency(vek::Archive& archive, const COleCurrency& price)
{
    archive.WriteByte(price.isNull() ? 0 : 1);
    if (!price.isNull())
        archive.WriteInt64(price.tenThousandths());
}

void CPackages::AddPackage(const QString& name, const QString& text, const COleCurrency& price)
{
    // The check comes before either container changes, so a refused name leaves the vector and its
    // index in step.
    if (m_packageIndex.count(name))
        ThrowInvalidArg("Packages.cpp", 103);
    m_packages.push_back({name, text, price});
    m_packageIndex.emplace(name, m_packages.size() - 1);
}

void CPackages::AddItem(const QString& code, const COleCurrency& price)
{
    if (m_itemIndex.count(code))
        ThrowInvalidArg("Packages.cpp", 152);
    m_items.push_back({code, price});
    m_itemIndex.emplace(code, m_items.size() - 1);
}

bool CPackages::HasPackage(const QString& name) const { return m_packageIndex.count(name) != 0; }

bool CPackages::HasItem(const QString& code) const { return m_itemIndex.count(code) != 0; }

QString CPackages::GetPackageText(const QString& name) const
{
    const auto found = m_packageIndex.find(name);
    // Checked first because dereferencing the end iterator is undefined.
    if (found == m_packageIndex.end())
        ThrowInvalidArg("Packages.cpp", 116);
    return m_packages[found->second].text;
}

COleCurrency CPackages::GetPackagePrice(const QString& name) const
{
    const auto found = m_packageIndex.find(name);
    if (found == m_packageIndex.end())
        ThrowInvalidArg("Packages.cpp", 126);
    return m_packages[found->second].price;
}

COleCurrency CPackages::GetItemPrice(const QString& code) const
{
    const auto found = m_itemIndex.find(code);
    if (found == m_itemIndex.end())
        ThrowInvalidArg("Packages.cpp", 165);
    return m_items[found->second].price;
}

void CPackages::RemoveAll()
{
    // Vectors and indexes must be emptied together, since a position left in a map would point
    // past the vector.
    m_packages.clear();
    m_items.clear();
    m_packageIndex.clear();
    m_itemIndex.clear();
    m_compositePrice = {};
    m_groupPrice = {};
    m_duplicates.clear();
}

vek::Archive& CPackages::Read(vek::Archive& archive)
{
    RemoveAll();
    ReadSchema(archive, "Packages.cpp", 272);
    // Smallest package: two empty strings and a null price; smallest item: one string and a price.
    const std::uint32_t packageCount = ReadCount(archive, 3);
    for (std::uint32_t i = 0; i < packageCount; ++i) {
        const QString name = archive.ReadString();
        const QString text = archive.ReadString();
        const COleCurrency price = ReadCurrency(archive);
        // Tested here because AddPackage throws on a repeat. The whole record has been read by
        // now, so skipping it leaves the archive at the next one. With "A4" then "a4", the first
        // stays and "package a4" is listed.
        if (HasPackage(name)) {
            m_duplicates.append(QStringLiteral("package ") + name);
            continue;
        }
        AddPackage(name, text, price);
    }
    const std::uint32_t itemCount = ReadCount(archive, 2);
    for (std::uint32_t i = 0; i < itemCount; ++i) {
        const QString code = archive.ReadString();
        const COleCurrency price = ReadCurrency(archive);
        if (HasItem(code)) {
            m_duplicates.append(QStringLiteral("item ") + code);
            continue;
        }
        AddItem(code, price);
    }
    m_compositePrice = ReadCurrency(archive);
    m_groupPrice = ReadCurrency(archive);
    return archive;
}
