// The order of a subject's three entry kinds as the output order dialog edits it: choosing a
// kind for one position swaps it with the position that held it, so the three positions keep
// holding each kind once.
#pragma once

#include <array>
#include <cstdint>

struct OutputOrderChoice {
    std::array<std::int32_t, 3> order{0, 1, 2};

    // Position p (0..2) takes `kind`; the first other position holding it takes p's old kind.
    // Out-of-range positions change nothing.
    void Choose(int position, std::int32_t kind);
};
