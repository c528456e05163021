// Opening a file with 100,000 streams (in 100 storages) and walking its whole tree.
// BRACKMOOR_BENCH_STREAMS sets the count.
#include "platform/storage/Storage.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

using namespace storage;
using namespace storage::bench;

namespace {

constexpr std::uint32_t rw = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

long long streamCount() { return envNumber("BRACKMOOR_BENCH_STREAMS", 100000); }

// The file is built once per process: the static's initialiser runs on the first call, and later
// calls just return the path. The first caller therefore pays for creating and committing the
// whole tree.
const QString& treeFile()
{
    static const QString path = [] {
        const QString file = benchFile(QStringLiteral("brackmoor-tree-bench.qrx"));
        StoragePtr root;
        if (FAILED(createDocfile(file, 0x11012, &root)))
            std::abort();
        const QByteArray bytes = randomBytes(40, 4);
        // The count must be a multiple of 100. 100000 gives 1000 streams per storage, but 250
        // would give 2, so 200 in all, and the walk's check against streamCount() would abort.
        const long long perStorage = streamCount() / 100;
        for (int d = 0; d < 100; ++d) {
            StoragePtr sub;
            if (FAILED(root->createStorage(QStringLiteral("storage%1").arg(d), STGM_CREATE | rw, &sub)))
                std::abort();
            for (long long i = 0; i < perStorage; ++i) {
                StreamPtr s;
                if (FAILED(sub->createStream(QStringLiteral("stream%1").arg(i), STGM_CREATE | rw, &s))
                    || FAILED(s->write(bytes.constData(), std::uint32_t(bytes.size()), nullptr)))
                    std::abort();
            }
        }
        if (FAILED(root->commit()))
            std::abort();
        return file;
    }();
    return path;
}

void BM_CreateAndCommitTree(benchmark::State& state)
{
    // Registered ahead of the walk and held to one iteration, because a second would time only the
    // return of a stored path.
    for (auto _ : state) {
        treeFile();
    }
}
BENCHMARK(BM_CreateAndCommitTree)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenAndWalkTree(benchmark::State& state)
{
    // Called before the loop so that a build, when a filter leaves out the creating benchmark,
    // stays out of the walk's time.
    const QString file = treeFile();
    for (auto _ : state) {
        StoragePtr root;
        if (FAILED(openStorage(file, 0x20, &root)))
            std::abort();
        std::vector<StatInfo> top, inner;
        root->enumElements(&top);
        long long seen = 0;
        for (const StatInfo& info : top) {
            StoragePtr sub;
            if (FAILED(root->openStorage(info.name, STGM_READ | STGM_SHARE_EXCLUSIVE, &sub)))
                std::abort();
            sub->enumElements(&inner);
            seen += qsizetype(inner.size());
            // Argument 1 also opens and reads the streams. The 64-byte buffer is larger than the
            // 40 bytes written to each, so a single read asks for the whole content.
            if (state.range(0)) {
                char buffer[64];
                for (const StatInfo& element : inner) {
                    StreamPtr s;
                    std::uint32_t got = 0;
                    if (FAILED(sub->openStream(element.name, STGM_READ | STGM_SHARE_EXCLUSIVE, &s)) || FAILED(s->read(buffer, 64, &got)))
                        std::abort();
                }
            }
        }
        // Guards the timing: a walk that missed elements, or a file built for another count, stops
        // the run.
        if (seen != streamCount())
            std::abort();
    }
    state.SetLabel(state.range(0) ? "open and read every stream" : "enumerate only");
}
BENCHMARK(BM_OpenAndWalkTree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
