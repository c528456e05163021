// Decoding a 24-megapixel JPEG: the 1/8 draft and the full picture against djpeg on the same
// file, and the peak memory of a draft load (measured in a child process).
#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <random>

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
        QString error;
        const QByteArray bytes = encodeJpeg(image, 90, 300, 300, {}, &error);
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

void decodeOurs(benchmark::State& state, int denom)
{
    const QString file = testJpeg();
    readFile(file); // in the page cache for both
    for (auto _ : state) {
        const QByteArray bytes = readFile(file); // djpeg reads the file too
        QString error;
        QImage image = decodeJpegScaled(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()), 1, denom, &error);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void decodeDjpeg(benchmark::State& state, const char* scale)
{
    const QString file = testJpeg();
    for (auto _ : state) {
        QStringList args{QStringLiteral("-scale"), QLatin1String(scale), QStringLiteral("-bmp"), QStringLiteral("-outfile"), QStringLiteral("/dev/null"), file};
        QProcess::execute(QStringLiteral("djpeg"), args);
    }
}

void BM_Draft_Ours_1of8(benchmark::State& state) { decodeOurs(state, 8); }
void BM_Draft_Djpeg_1of8(benchmark::State& state) { decodeDjpeg(state, "1/8"); }
void BM_Full_Ours(benchmark::State& state) { decodeOurs(state, 1); }
void BM_Full_Djpeg(benchmark::State& state) { decodeDjpeg(state, "1/1"); }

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

BENCHMARK(BM_Draft_Ours_1of8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Draft_Djpeg_1of8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Full_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Full_Djpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DraftLoad_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
