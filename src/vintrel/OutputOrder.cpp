/*
 * Edits an order of three kinds by exchange: from {0, 1, 2}, choosing kind 2 for position 0 also
 * puts kind 0 at position 2.
 */
#include "vintrel/OutputOrder.h"

void OutputOrderChoice::Choose(int position, std::int32_t kind)
{
    if (position < 0 || position >= int(order.size()))
        return;
    const std::int32_t previous = order[std::size_t(position)];
    order[std::size_t(position)] = kind;
    for (int other = 0; other < int(order.size()); ++other) {
        if (other != position && order[std::size_t(other)] == kind) {
            order[std::size_t(other)] = previous;
            return;
        }
    }
}
