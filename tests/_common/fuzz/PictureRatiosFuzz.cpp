// Reads arbitrary bytes as a stored aspect-ratio set: every failure must be an archive
// exception, and whatever reads must write and read back to the same bytes.
#include "_common/include/PictureRatios.h"

#include "foundation/Archive.h"

#include <cstdlib>
#include <vector>

namespace {

QByteArray Stored(const AspectRatios& set)
{
    vek::ArchiveMemory archive;
    WriteAspectRatios(archive, set);
    return archive.ToByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One spare byte keeps the buffer non-null for empty inputs.
    std::vector<uint8_t> bytes(data, data + size);
    bytes.push_back(0);
    vek::ArchiveMemory archive(bytes.data(), std::uint32_t(size));
    AspectRatios set;
    try {
        ReadAspectRatios(archive, set);
    } catch (const vek::ArchiveException&) {
        return 0;
    }
    QByteArray first = Stored(set);
    vek::ArchiveMemory again(first.data(), std::uint32_t(first.size()));
    AspectRatios reread;
    ReadAspectRatios(again, reread);
    if (Stored(reread) != first)
        std::abort();
    return 0;
}
