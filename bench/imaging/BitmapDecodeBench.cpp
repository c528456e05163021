// Decoding a 24-megapixel JPEG, against libjpeg-turbo itself on the same file:
// - a print run: full-size pictures loaded one after another (each dropped before the next),
//   against a plain `djpeg` process writing to /dev/null (its default, streaming decode) and
//   against tjDecompress2 in-process (from the bytes in memory) into a buffer it keeps;
// - one cold decode (no frame to reuse) against tjDecompress2 into fresh memory;
// - every DCT scale, in-process, against tjDecompress2 into a buffer of the same size made
//   beforehand;
// and the peak memory of a draft load (measured in a child process).
#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"
#include "imaging/pixels/PixelFrames.h"

#include "support/PairedRuns.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <vector>

extern char** environ;

using namespace vekImage;

namespace {

// A photo-like 6000 × 4000 picture (smooth shading, detail and noise), made once.
const QString& testJpeg()
{
    static const QString path = [] {
        const QString file = QDir::temp().filePath(QStringLiteral("brackmoor-bench-24mp.jpg"));
        if (QFile::exists(file))
            return file;
        QImage image(6000, 4000, QImage::Format_RGB32);
        std::mt19937 rng(1);
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int n = int(rng() % 9) - 4;
                const int r = int(128 + 100 * std::sin(x * 0.002) * std::cos(y * 0.003)) + n;
                const int g = int(110 + 60 * std::sin((x + y) * 0.01)) + n;
                const int b = int(90 + 50 * std::cos(x * 0.05) * std::sin(y * 0.04)) + n;
                row[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
            }
        }
        const QByteArray bytes = encodeJpeg(image, 90, 300, 300, {}).value;
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        return file;
    }();
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The file's bytes, read once: both sides decode from memory.
const QByteArray& jpegBytes()
{
    static const QByteArray bytes = readFile(testJpeg());
    return bytes;
}

QSize scaledSize(int denom)
{
    const tjscalingfactor f{1, denom};
    return {TJSCALED(6000, f), TJSCALED(4000, f)};
}

// tjDecompress2 of the test file at 1/denom into `out` (BGRA, as ours).
void tjDecode(tjhandle tj, int denom, unsigned char* out)
{
    const QByteArray& bytes = jpegBytes();
    const QSize size = scaledSize(denom);
    if (tjDecompress2(tj, reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<unsigned long>(bytes.size()), out,
                      size.width(), size.width() * 4, size.height(), TJPF_BGRA, 0) != 0)
        std::abort();
}

// --- A print run: one full-size picture after another.

void BM_PrintRun_Ours(benchmark::State& state)
{
    const QString file = testJpeg();
    readFile(file); // in the page cache for every side
    for (auto _ : state) {
        auto bitmap = Bitmap::create();
        if (bitmap->loadFile(file) != S_OK)
            state.SkipWithError("the picture did not load");
        benchmark::DoNotOptimize(bitmap->pixels().constBits());
    }
}

void BM_PrintRun_Djpeg(benchmark::State& state)
{
    const QByteArray file = QFile::encodeName(testJpeg());
    readFile(testJpeg());
    for (auto _ : state) {
        char* argv[] = {const_cast<char*>("djpeg"), const_cast<char*>("-outfile"), const_cast<char*>("/dev/null"),
                        const_cast<char*>(file.constData()), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("djpeg is not installed");
            return;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

void BM_PrintRun_TjDecompress(benchmark::State& state)
{
    tjhandle tj = tjInitDecompress();
    std::vector<unsigned char> out(std::size_t(6000) * 4000 * 4);
    tjDecode(tj, 1, out.data()); // every page of the buffer in place
    for (auto _ : state) {
        tjDecode(tj, 1, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(tj);
}

// --- One cold decode: no idle frame to reuse, against fresh memory for libjpeg-turbo.

void BM_Cold_Ours(benchmark::State& state)
{
    const QByteArray& bytes = jpegBytes();
    for (auto _ : state) {
        state.PauseTiming();
        releaseIdleFrames();
        state.ResumeTiming();
        QImage image = decodeJpegScaled(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()), 1, 1).value;
        benchmark::DoNotOptimize(image.constBits());
        state.PauseTiming();
        image = QImage();
        state.ResumeTiming();
    }
}

void BM_Cold_TjDecompressFreshMemory(benchmark::State& state)
{
    tjhandle tj = tjInitDecompress();
    const std::size_t bytes = std::size_t(6000) * 4000 * 4;
    for (auto _ : state) {
        void* out = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        tjDecode(tj, 1, static_cast<unsigned char*>(out));
        benchmark::DoNotOptimize(out);
        state.PauseTiming();
        munmap(out, bytes);
        state.ResumeTiming();
    }
    tjDestroy(tj);
}

// --- Every DCT scale, in-process.

void BM_Scale_Ours(benchmark::State& state)
{
    const int denom = int(state.range(0));
    const QByteArray& bytes = jpegBytes();
    for (auto _ : state) {
        QImage image = decodeJpegScaled(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()), 1, denom).value;
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_Scale_TjDecompressPreallocated(benchmark::State& state)
{
    const int denom = int(state.range(0));
    const QSize size = scaledSize(denom);
    tjhandle tj = tjInitDecompress();
    std::vector<unsigned char> out(std::size_t(size.width()) * std::size_t(size.height()) * 4);
    tjDecode(tj, denom, out.data()); // every page of the buffer in place
    for (auto _ : state) {
        tjDecode(tj, denom, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(tj);
}

// --- The same comparisons turn about, medians and ratio in the counters.

void runDjpeg(const QByteArray& file)
{
    char* argv[] = {const_cast<char*>("djpeg"), const_cast<char*>("-outfile"), const_cast<char*>("/dev/null"),
                    const_cast<char*>(file.constData()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, argv, environ) != 0)
        std::abort();
    int status = 0;
    waitpid(pid, &status, 0);
}

void loadForPrint(const QString& file)
{
    auto bitmap = Bitmap::create();
    if (bitmap->loadFile(file) != S_OK)
        std::abort();
    benchmark::DoNotOptimize(bitmap->pixels().constBits());
}

void BM_Paired_PrintRun_OursVsDjpeg(benchmark::State& state)
{
    const QString file = testJpeg();
    const QByteArray name = QFile::encodeName(file);
    benchsupport::runPaired(state, [&] { loadForPrint(file); }, [&] { runDjpeg(name); });
}

void BM_Paired_PrintRun_OursVsTjDecompress(benchmark::State& state)
{
    const QString file = testJpeg();
    tjhandle tj = tjInitDecompress();
    std::vector<unsigned char> out(std::size_t(6000) * 4000 * 4);
    benchsupport::runPaired(state, [&] { loadForPrint(file); }, [&] { tjDecode(tj, 1, out.data()); });
    tjDestroy(tj);
}

void BM_Paired_Scale_OursVsTjDecompressPreallocated(benchmark::State& state)
{
    const int denom = int(state.range(0));
    const QByteArray& bytes = jpegBytes();
    const QSize size = scaledSize(denom);
    tjhandle tj = tjInitDecompress();
    std::vector<unsigned char> out(std::size_t(size.width()) * std::size_t(size.height()) * 4);
    benchsupport::runPaired(
        state,
        [&] {
            QImage image = decodeJpegScaled(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()), 1, denom).value;
            benchmark::DoNotOptimize(image.constBits());
        },
        [&] { tjDecode(tj, denom, out.data()); });
    tjDestroy(tj);
}

// Peak resident memory of a child that loads the picture as a draft of 524288 bytes (the
// program's default draft size), against a child that only starts. Reported in KiB beside
// what the full-size pixels would take.
long childPeakKiB(bool load)
{
    const QString file = testJpeg();
    int pipes[2];
    if (pipe(pipes) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipes[0]);
        if (load) {
            auto bitmap = Bitmap::create();
            bitmap->setDraftLimit(524288);
            if (bitmap->loadFile(file) != S_OK)
                _exit(1);
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const long peak = usage.ru_maxrss;
        (void)!write(pipes[1], &peak, sizeof peak);
        _exit(0);
    }
    close(pipes[1]);
    long peak = -1;
    (void)!read(pipes[0], &peak, sizeof peak);
    close(pipes[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return peak;
}

void BM_DraftLoad_PeakMemory(benchmark::State& state)
{
    long base = 0, draft = 0;
    for (auto _ : state) {
        base = childPeakKiB(false);
        draft = childPeakKiB(true);
    }
    const double fileKiB = double(QFileInfo(testJpeg()).size()) / 1024.0;
    state.counters["peak_growth_KiB"] = double(draft - base);
    state.counters["file_KiB"] = fileKiB;
    state.counters["full_pixels_KiB"] = 6000.0 * 4000 * 4 / 1024;
    state.counters["draft_pixels_KiB"] = 524288.0 / 3 * 4 / 1024;
}

} // namespace

BENCHMARK(BM_PrintRun_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintRun_Djpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintRun_TjDecompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cold_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cold_TjDecompressFreshMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scale_Ours)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scale_TjDecompressPreallocated)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paired_PrintRun_OursVsDjpeg)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_Paired_PrintRun_OursVsTjDecompress)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_Paired_Scale_OursVsTjDecompressPreallocated)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_DraftLoad_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
