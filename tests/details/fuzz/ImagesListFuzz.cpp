// Reads arbitrary bytes as a stored images list (the first byte chooses the individual or the
// group form): every failure must be an archive exception, and whatever reads must write back
// to the bytes it read, and read again to the same list.
#include "details/ImagesList.h"

#include "foundation/Archive.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool group = (data[0] & 1) != 0;
    QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    bytes.append('\0'); // keeps the buffer non-null for empty inputs
    bytes.chop(1);
    vek::ArchiveMemory archive(bytes.data(), std::uint32_t(bytes.size()));
    ImagesList list;
    try {
        list.Read(archive, group, &bytes);
    } catch (const vek::ArchiveException&) {
        return 0;
    }
    vek::ArchiveMemory written;
    list.Write(written, group);
    const QByteArray out = written.ToByteArray();
    // Everything goes back as read but the count, which the list writes as the number it holds
    // (a stored count below 1 reads as none).
    const QByteArray read = bytes.left(qsizetype(archive.Position()));
    if (out.left(10) != read.left(10) || out.mid(14) != read.mid(14)) {
        std::fprintf(stderr, "written back differs:\n%s\n%s\n", out.toHex().constData(), read.toHex().constData());
        std::abort();
    }
    QByteArray again = out;
    vek::ArchiveMemory reread(again.data(), std::uint32_t(again.size()));
    ImagesList second;
    second.Read(reread, group, &again);
    if (second.GetCount() != list.GetCount())
        std::abort();
    for (int i = 0; i < list.GetCount(); ++i)
        if (second.GetAt(i).id != list.GetAt(i).id || second.GetAt(i).number != list.GetAt(i).number)
            std::abort();
    return 0;
}
