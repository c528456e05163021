// The design collection over 2,000 design files in 200 folders, each measured beside its
// reference in the same run:
// - a rescan of the unchanged tree against a stat walk of the same tree (target: at most 2x);
// - a first scan against opening every file and reading its "@Header" alone (target: 1.5x);
// - GetDesign on a loaded design against the engine's clone of its composite (target: 1.2x).
#include "designs/Design.h"
#include "designs/DesignCollection.h"
#include "imaging/model/Fill.h"
#include "platform/storage/Storage.h"
#include "platform/ui/UserPrompt.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// 200 folders of 10 files make the 2,000 designs; the divisor 20 used for the paths below spreads
// the folders over ten parents, s0 to s9.
constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 10;

// One design is built and saved once, then copied byte for byte to every path, so differences
// between files cannot sway a measurement. The paths are kept in creation order for the header
// reference, and the temporary directory takes the whole tree with it when destroyed.
struct Tree {
    QTemporaryDir dir;
    QStringList files;

    Tree()
    {
        const DesignTemplatePtr design = CreateNewDesign(DesignKindGroup);
        const CompositePtr image = design->GetImage(true);
        // Twelve fills, with sides from 1 inch to 6.5 inches (1 + 11 * 0.5), give the composite
        // something to clone.
        image->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 8, 10));
        for (int i = 0; i < 12; ++i)
            image->Add(com::Variant(), QStringLiteral("fill%1").arg(i),
                       vekImage::TVekFrame(vekImage::VekUnitInch, 4, 5, 1 + i * 0.5, 1 + i * 0.5, 0),
                       vekImage::ContentPlacement::fillsItem(), std::make_shared<vekImage::Fill>());
        design->description = QStringLiteral("A group design");
        // The model lies beside the designs folder, not under it, so root() never covers it.
        const QString model = dir.filePath("model.des");
        design->SaveAsPath(model);
        for (int f = 0; f < kFolders; ++f) {
            // Folder 37 becomes designs/s1/f37, since 37 / 20 is 1.
            const QString folder = dir.filePath(QStringLiteral("designs/s%1/f%2").arg(f / 20).arg(f));
            QDir().mkpath(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                // The folder number is part of the name, so d37_4 occurs once in the tree and a
                // lookup by name has a single match.
                const QString file = folder + QStringLiteral("/d%1_%2.des").arg(f).arg(i);
                QFile::copy(model, file);
                files << file;
            }
        }
        QFile::remove(model);
    }
    QString root() const { return dir.filePath("designs"); }
};

Tree& tree()
{
    static Tree t;
    return t;
}

// Stats every entry below the folder, depth first. The sum of the nanosecond parts means nothing
// in itself; it makes the result depend on each stat. A folder that cannot be opened adds 0.
std::int64_t statWalk(const QByteArray& folder)
{
    std::int64_t sum = 0;
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return 0;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // Without this skip of "." and ".." the recursion would re-enter the same folders; other
        // names with a leading dot are still visited.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        struct stat info;
        // The name is resolved against the open folder, so a full path is put together only for a
        // subfolder to descend into.
        if (::fstatat(fd, name, &info, 0) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            sum += statWalk(folder + '/' + name);
        else
            sum += info.st_mtim.tv_nsec;
    }
    ::closedir(dir);
    return sum;
}

void StatWalkReference(benchmark::State& state)
{
    const QByteArray root = QFile::encodeName(tree().root());
    for (auto _ : state)
        benchmark::DoNotOptimize(statWalk(root));
}
BENCHMARK(StatWalkReference)->Unit(benchmark::kMillisecond);

void RescanUnchanged(benchmark::State& state)
{
    DesignCollection collection;
    collection.SetSearchPaths({tree().root()});
    collection.Rescan(true);
    // Taken after the first scan, so any header read in the loop shows up as a difference.
    const long reads = CDesignTemplate::HeaderReads();
    for (auto _ : state)
        benchmark::DoNotOptimize(collection.Rescan(false));
    if (CDesignTemplate::HeaderReads() != reads)
        state.SkipWithError("an unchanged file was opened");
    state.counters["files"] = double(collection.Family(DesignKindGroup).GetCount());
}
BENCHMARK(RescanUnchanged)->Unit(benchmark::kMillisecond);

void OpenEveryHeaderReference(benchmark::State& state)
{
    for (auto _ : state) {
        for (const QString& file : tree().files) {
            // Declared inside the loop, so each storage is released before the next file is
            // opened.
            storage::StoragePtr root;
            storage::openStorage(file, storage::STGM_READ | storage::STGM_SHARE_DENY_WRITE, &root);
            benchmark::DoNotOptimize(ReadDesignHeader(*root));
        }
    }
}
BENCHMARK(OpenEveryHeaderReference)->Unit(benchmark::kMillisecond);

void FirstScan(benchmark::State& state)
{
    for (auto _ : state) {
        // A new collection each time has nothing remembered from the last scan; emptying it is
        // kept out of the timing.
        DesignCollection collection;
        collection.SetSearchPaths({tree().root()});
        benchmark::DoNotOptimize(collection.Rescan(true));
        state.PauseTiming();
        collection.Clear();
        state.ResumeTiming();
    }
}
BENCHMARK(FirstScan)->Unit(benchmark::kMillisecond);

struct Loaded {
    DesignCollection collection;
    CompositePtr cached;
    Loaded()
    {
        collection.SetSearchPaths({tree().root()});
        collection.Rescan(true);
        cached = collection.Family(DesignKindGroup).FindDesign("d0_0")->GetImage(false);
    }
};

Loaded& loaded()
{
    // Both benchmarks below share this instance and fetch it before their loops, so the scan and
    // the first load of d0_0 stay untimed.
    static Loaded l;
    return l;
}

void EngineCloneReference(benchmark::State& state)
{
    const CompositePtr image = loaded().cached;
    for (auto _ : state)
        benchmark::DoNotOptimize(image->clone());
}
BENCHMARK(EngineCloneReference);

void GetDesignLoaded(benchmark::State& state)
{
    CDesigns& groups = loaded().collection.Family(DesignKindGroup);
    for (auto _ : state)
        benchmark::DoNotOptimize(groups.GetDesign(QStringLiteral("d0_0")));
}
BENCHMARK(GetDesignLoaded);

} // namespace
