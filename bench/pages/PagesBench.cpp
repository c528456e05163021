// Expanding a design text of 10,000 characters holding 1,000 fields, against the reference of
// appending the same literal text and values to a QString; the doubled size shows whether the
// expansion stays linear. Also finding a thousand named cells of a composite by exact name.
#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/text/Text.h"
#include "joblists/InfoSource.h"
#include "pages/TextTemplate.h"

#include <benchmark/benchmark.h>

#include <QHash>

namespace {

class TableSource : public CInfoSource {
public:
    QHash<QString, QString> values;
    bool GetInfo(const QString* scope, const QString& key, std::int32_t, com::Variant* out, std::int32_t,
                 std::int32_t) override
    {
        if (scope)
            return false;
        const auto it = values.constFind(key);
        if (it == values.cend())
            return false;
        *out = com::Variant::fromBstr(it.value());
        return true;
    }
};

// `fields` fields, each "@fNNNN" followed by literal text, 10 characters per field in all.
struct Workload {
    QString templ;
    TableSource source;
    std::vector<QString> pieces; // the literal runs and values in output order

    explicit Workload(int fields)
    {
        for (int i = 0; i < fields; ++i) {
            const QString key = QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0'));
            const QString value = QStringLiteral("v%1").arg(i);
            source.values.insert(key, value);
            templ += QLatin1Char('@') + key + QStringLiteral(", ab");
            pieces.push_back(value);
            pieces.push_back(QStringLiteral(", ab"));
        }
    }
};

void BM_ExpandTemplate(benchmark::State& state)
{
    Workload work(int(state.range(0)));
    auto text = std::make_shared<vekImage::TextObject>();
    for (auto _ : state) {
        state.PauseTiming();
        text->setText(work.templ);
        state.ResumeTiming();
        RenderTextItem(text, work.source);
        benchmark::DoNotOptimize(text->textLength());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ExpandTemplate)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond)->Complexity();

void BM_AppendValuesToQString(benchmark::State& state)
{
    Workload work(int(state.range(0)));
    for (auto _ : state) {
        QString result;
        for (const QString& piece : work.pieces)
            result += piece;
        benchmark::DoNotOptimize(result.size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AppendValuesToQString)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond)->Complexity();

void BM_FindCellsByName(benchmark::State& state)
{
    const int cells = int(state.range(0));
    auto page = vekImage::Composite::create();
    std::vector<QString> names;
    for (int i = 0; i < cells; ++i) {
        names.push_back(QStringLiteral("cell/%1").arg(i));
        page->Add(com::Variant(), names.back(), vekImage::TVekFrame(vekImage::VekUnitInch, 1, 1, 1, 1, 0), {},
                  std::make_shared<vekImage::Fill>());
    }
    for (auto _ : state) {
        for (const QString& name : names)
            benchmark::DoNotOptimize(page->IndexOf(com::Variant(name)));
    }
    state.SetComplexityN(cells);
}
BENCHMARK(BM_FindCellsByName)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond)->Complexity();

} // namespace


