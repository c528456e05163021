// Fuzz target for the compound-file reader: open, walk and read everything, then change a
// little (rename, destroy, copy out, grow past the version-3 limit), commit and read again, and
// revert. Errors are fine; crashes, hangs and huge allocations are not.
#include "platform/storage/CompoundFile.h"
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

// Renames the first element, destroys the last and copies the whole tree into a new file.
void reshape(Storage& root)
{
    std::vector<StatInfo> elements;
    if (FAILED(root.enumElements(&elements)) || elements.empty())
        return;
    root.renameElement(elements.front().name, QStringLiteral("renamed"));
    if (elements.size() > 1)
        root.destroyElement(elements.back().name);
    auto copy = std::make_shared<MemoryFile>();
    StoragePtr target;
    if (SUCCEEDED(createDocfileOnMemory(copy, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &target)))
        root.copyTo(*target);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A low limit, so that a stream grown by a few hundred kilobytes moves the file to version 4.
    static const bool limited = (detail::setVersion3SizeLimit(64 * 1024), true);
    (void)limited;
    auto memory = std::make_shared<MemoryFile>();
    memory->bytes = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    // The move copies every stream: costly, so only for some inputs (libFuzzer finds both kinds).
    const bool moveToVersion4 = size % 8 == 0;
    for (int pass = 0; pass < 3; ++pass) {
        StoragePtr root;
        if (FAILED(openStorageOnMemory(memory, STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root)))
            return 0;
        std::uint64_t budget = 1 << 22;
        walk(*root, 0, budget);
        if (pass == 1)
            reshape(*root);
        StreamPtr added;
        const std::uint32_t mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
        if (SUCCEEDED(root->createStream(QStringLiteral("added"), mode, &added)))
            added->setSize(pass == 2 && moveToVersion4 ? 70000 : 5000);
        added.reset();
        if (pass == 2) {
            root->revert();
            walk(*root, 0, budget);
        } else if (FAILED(root->commit())) {
            return 0;
        }
    }
    return 0;
}
