// The orders of a job's subjects as the ordering program writes them ("@Orders"): per subject a
// list of order lines, each a package (by its code) or a set of single items with quantities;
// and the texts and the cost that the document shows for an order.
#pragma once

#include "_common/include/CowPtr.h"
#include "_common/include/ObjectID.h"
#include "orders/Packages.h"

#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace vek {
class Archive;
}

class CPackages;

enum OrderItemKind : std::int32_t { OrderPackItem = 1, OrderComposite = 2, OrderGroup = 3 };

struct OrderItem {
    std::int32_t kind = 0; // other kinds are carried and ignored
    QString code;          // "part%part%...": part 0 is the price code of a pack item
    std::int32_t quantity = 0;

    // Part n of the code split at "%"; -1 the whole code; past the last part an empty text.
    QString GetCodePart(int n) const;
    friend bool operator==(const OrderItem&, const OrderItem&) = default;
};

struct OrderLine {
    QString code; // a package name, or empty for a line of single items
    SharedVector<OrderItem> items;
};

using COrder = std::vector<OrderLine>;

class COrders {
public:
    // Replaces the map with the stored body; a repeated id replaces the lines stored before.
    // On a failure the map keeps the orders read so far.
    vek::Archive& Read(vek::Archive& archive);
    void RemoveAll() { m_orders.clear(); }

    bool HasOrder(const QString& id) const { return m_orders.count(CObjectID(id)) != 0; }
    // The subject's order; a shared empty order when it has none.
    const COrder& GetOrder(const QString& id) const;
    int GetCount() const { return int(m_orders.size()); }
    const std::map<CObjectID, COrder>& GetMap() const { return m_orders; }

    static std::int32_t SumItemQuantity(const COrder& order, std::int32_t kind);

private:
    std::map<CObjectID, COrder> m_orders;
};

// The texts the document shows for an order (info keys "order", "ordercode", "orderdecoded")
// and its cost ("ordercost": null for an order without lines).
QString OrderText(const COrder& order);
QString OrderCode(const COrder& order);
QString OrderDecoded(const COrder& order, const CPackages& packages);
COleCurrency OrderCost(const COrder& order, const CPackages& packages);

// Adds the order texts to the string table ("Package", "Portrait Pack", ...).
void RegisterOrdersStrings();
