// Fuzz target for the compound-file reader: open, walk and read everything, then change a
// little, commit and read again. Errors are fine; crashes, hangs and huge allocations are not.
#include "platform/storage/Storage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace storage;

namespace {

void walk(Storage& storage, int depth, std::uint64_t& budget)
{
    std::vector<StatInfo> elements;
    if (FAILED(storage.enumElements(&elements)))
        return;
    for (const StatInfo& info : elements) {
        if (info.type == ElementType::Storage) {
            StoragePtr sub;
            if (depth < 300 && SUCCEEDED(storage.openStorage(info.name, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &sub)))
                walk(*sub, depth + 1, budget);
            continue;
        }
        StreamPtr stream;
        if (FAILED(storage.openStream(info.name, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &stream)))
            continue;
        char buffer[4096];
        std::uint32_t got = 0;
        while (budget > 0 && SUCCEEDED(stream->read(buffer, sizeof buffer, &got)) && got > 0)
            budget -= std::min<std::uint64_t>(budget, got);
        stream->seek(7, SeekOrigin::Set, nullptr);
        stream->write("fuzz", 4, nullptr);
        stream->setSize(info.size / 2);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto memory = std::make_shared<MemoryFile>();
    memory->bytes = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    for (int pass = 0; pass < 2; ++pass) {
        StoragePtr root;
        if (FAILED(openStorageOnMemory(memory, STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root)))
            return 0;
        std::uint64_t budget = 1 << 22;
        walk(*root, 0, budget);
        StreamPtr added;
        if (SUCCEEDED(root->createStream(QStringLiteral("added"), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &added)))
            added->setSize(5000);
        added.reset();
        if (FAILED(root->commit()))
            return 0;
    }
    return 0;
}
