// Feeds arbitrary bytes to the readers of the ordering and pack programs' stored forms: the
// first byte picks the reader, the rest is the body. Every input must end in a result or an
// exception, never a crash, a hang or an allocation by an unchecked count.
#include "foundation/Archive.h"
#include "orders/Order.h"
#include "orders/Packages.h"
#include "orders/Packs.h"
#include "orders/Payments.h"
#include "orders/QueueList.h"
#include "orders/QueueSort.h"
#include "orders/Queues.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::vector<std::uint8_t> body(data + 1, data + size);
    vek::ArchiveMemory archive(body.data(), std::uint32_t(body.size()));
    try {
        switch (data[0] % 8) {
        case 0: {
            COrders orders;
            orders.Read(archive);
            CPackages packages;
            for (const auto& [id, order] : orders.GetMap()) {
                (void)OrderText(order);
                (void)OrderDecoded(order, packages);
                (void)OrderCost(order, packages);
            }
            break;
        }
        case 1:
            CPackages().Read(archive);
            break;
        case 2:
            CPayments().Read(archive);
            break;
        case 3: {
            CQueueList list;
            list.Read(archive);
            for (const QString& id : list.GetItemIds())
                list.Remove(id);
            break;
        }
        case 4:
            CQueues().Read(archive);
            break;
        case 5:
            CQueueSort().Read(archive);
            break;
        case 6:
            CPacksSet().Read(archive);
            break;
        default:
            CPacks().ReadPackSets(archive);
            break;
        }
    } catch (const std::exception&) {
    }
    return 0;
}
