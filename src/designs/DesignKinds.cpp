#include "designs/DesignKinds.h"

namespace {

constexpr DesignKindTraits kTraits[11] = {
    {0, 1, false, true, true, false},   // pack layout
    {1, 0, true, false, true, true},    // pack plate
    {0, 0, true, false, true, true},    // pack plate sized
    {0, 1, false, true, true, false},   // 3: no class
    {0, 0, false, true, true, true},    // group
    {0, 0, false, true, true, true},    // composite page
    {1, 0, true, false, true, false},   // composite block
    {1, 0, true, false, true, false},   // composite board
    {0, 1, false, true, true, false},   // subject strip
    {0, 1, false, true, false, false},  // folder header
    {0, 0, false, true, false, false},  // sheet layout
};

} // namespace

bool IsDesignKind(int kind)
{
    return kind >= 0 && kind <= 10 && kind != 3;
}

const DesignKindTraits& TraitsOfKind(int kind)
{
    return IsDesignKind(kind) ? kTraits[kind] : kTraits[0];
}
