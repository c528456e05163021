// Runs a libFuzzer-style target without libFuzzer: every file of the corpus folders given on
// the command line, then a bounded number of mutations of them (bit flips, byte changes,
// truncations, splices), from a fixed seed so that a failure repeats.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// The target is linked in from elsewhere: main loads the corpus into memory, replays each input
// unchanged, then feeds the target mutated copies. Each mutation starts from an original corpus
// entry, so changes do not pile up from run to run. One generator serves all draws, which ties a
// mutation to the order of the corpus and to the draws before it. The target's return value is
// ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

void addInput(std::vector<Bytes>& corpus, const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened adds an empty input.
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes mutate(const std::vector<Bytes>& corpus, std::mt19937& rng)
{
    // The corpus must not be empty, as its size is the divisor. The one to four steps below work
    // on this copy, each on the result of the one before.
    Bytes data = corpus[rng() % corpus.size()];
    const int steps = 1 + int(rng() % 4);
    for (int i = 0; i < steps; ++i) {
        switch (rng() % 6) {
        case 0:
            if (!data.empty())
                data[rng() % data.size()] ^= uint8_t(1u << (rng() % 8));
            break;
        case 1:
            if (!data.empty())
                data[rng() % data.size()] = uint8_t(rng());
            break;
        case 2:
            // The new size is 0 to size - 1, so this always shortens; once data is empty, later
            // steps leave it empty.
            if (!data.empty())
                data.resize(rng() % data.size());
            break;
        case 3: {
            static const uint8_t interesting[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
            if (!data.empty())
                data[rng() % data.size()] = interesting[rng() % sizeof interesting];
            break;
        }
        case 4: {
            const Bytes& other = corpus[rng() % corpus.size()];
            if (!other.empty() && !data.empty()) {
                size_t at = rng() % data.size();
                size_t from = rng() % other.size();
                // At most 63 bytes and never past the end of other: with 10 bytes, from 7 and a
                // draw of 20, n is 3.
                size_t n = std::min(other.size() - from, size_t(rng() % 64));
                data.insert(data.begin() + long(at), other.begin() + long(from), other.begin() + long(from + n));
            }
            break;
        }
        default:
            if (data.size() >= 4) {
                // Leaves room for four bytes: a size of 4 allows only offset 0.
                size_t at = rng() % (data.size() - 3);
                uint32_t v = (rng() % 2) ? 0xFFFFFFFFu : uint32_t(rng());
                std::memcpy(&data[at], &v, 4);
            }
            break;
        }
    }
    return data;
}

} // namespace

int main(int argc, char** argv)
{
    long runs = 10000;
    std::vector<Bytes> corpus;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--runs=", 0) == 0) {
            runs = std::atol(arg.c_str() + 7);
            continue;
        }
        std::filesystem::path path(arg);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
                if (entry.is_regular_file())
                    addInput(corpus, entry.path());
        } else if (std::filesystem::is_regular_file(path)) {
            addInput(corpus, path);
        }
    }
    // One empty input keeps the modulo in mutate from dividing by zero.
    if (corpus.empty())
        corpus.emplace_back();
    for (const Bytes& input : corpus)
        LLVMFuzzerTestOneInput(input.data(), input.size());
    std::mt19937 rng(12345);
    for (long i = 0; i < runs; ++i) {
        Bytes input = mutate(corpus, rng);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("fuzz: %zu corpus inputs and %ld mutations ran clean\n", corpus.size(), runs);
    return 0;
}
