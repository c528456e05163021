// The job's price list as the ordering program writes it ("@Packages"): named packages with a
// description and a price, single-item prices by code, and one price each for a composite and a
// group. Read when a job opens, never written.
#pragma once

#include "platform/com/Variant.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <vector>

namespace vek {
class Archive;
}

// A money amount that may be null (no price): the ordering program's currency value.
class COleCurrency {
public:
    COleCurrency() = default;
    static COleCurrency fromTenThousandths(std::int64_t amount) { return COleCurrency(amount); }
    static COleCurrency zero() { return COleCurrency(0); }

    bool isNull() const { return m_null; }
    std::int64_t tenThousandths() const { return m_amount; }
    com::Currency currency() const { return com::Currency{m_amount}; }
    // "12.50": two decimals, as prices are shown; empty for null.
    QString toText() const;

    COleCurrency& operator+=(const COleCurrency& other);
    COleCurrency operator*(std::int32_t factor) const;
    friend bool operator==(const COleCurrency&, const COleCurrency&) = default;

private:
    explicit COleCurrency(std::int64_t amount) : m_amount(amount), m_null(false) {}
    std::int64_t m_amount = 0;
    bool m_null = true;
};

// Stored form: a presence byte (0: null, nothing follows), then the signed 64-bit amount.
COleCurrency ReadCurrency(vek::Archive& archive);
void WriteCurrency(vek::Archive& archive, const COleCurrency& price);

class CPackages {
public:
    struct Package {
        QString name;
        QString text;
        COleCurrency price;
    };
    struct ItemPrice {
        QString code;
        COleCurrency price;
    };

    // Both refuse a name (code) already present, without regard to case: CMyException E_INVALIDARG.
    void AddPackage(const QString& name, const QString& text, const COleCurrency& price);
    void AddItem(const QString& code, const COleCurrency& price);

    bool HasPackage(const QString& name) const;
    bool HasItem(const QString& code) const;
    // Look-ups that must find: CMyException E_INVALIDARG otherwise.
    QString GetPackageText(const QString& name) const;
    QString GetPackage(const QString& name) const { return GetPackageText(name); }
    COleCurrency GetPackagePrice(const QString& name) const;
    COleCurrency GetItemPrice(const QString& code) const;
    COleCurrency GetCompositePrice() const { return m_compositePrice; }
    COleCurrency GetGroupPrice() const { return m_groupPrice; }

    const std::vector<Package>& GetPackages() const { return m_packages; }
    const std::vector<ItemPrice>& GetItems() const { return m_items; }

    void RemoveAll();

    // Replaces the content with the stored body. A package name or item code that repeats
    // another without regard to case keeps the first and is listed in GetDuplicates(): the
    // ordering program has written such lists, and refusing them made the job unopenable.
    vek::Archive& Read(vek::Archive& archive);
    // The names and codes dropped by the last Read, as "package NAME" / "item CODE".
    const QStringList& GetDuplicates() const { return m_duplicates; }

private:
    struct CaseLess {
        bool operator()(const QString& a, const QString& b) const
        {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        }
    };

    std::vector<Package> m_packages;
    std::vector<ItemPrice> m_items;
    std::map<QString, std::size_t, CaseLess> m_packageIndex;
    std::map<QString, std::size_t, CaseLess> m_itemIndex;
    COleCurrency m_compositePrice;
    COleCurrency m_groupPrice;
    QStringList m_duplicates;
};
