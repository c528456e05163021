// Expanding a design text of 10,000 characters holding 1,000 fields, against the reference of
// appending the same literal text and values to a QString, the two run turn about; the doubled
// and quadrupled sizes show whether the expansion stays linear. Taking the template of a text of
// many paragraphs. Also finding a thousand named cells of a composite by exact name.
#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/text/Text.h"
#include "joblists/InfoSource.h"
#include "pages/TextTemplate.h"
#include "support/PairedRuns.h"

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

// Answers every name with one text, looking nothing up: with it the expansion shows its own cost
// apart from the table's look-ups. Not a stand-in for the job's answers.
class ConstantSource : public CInfoSource {
public:
    com::Variant value = com::Variant::fromBstr(QStringLiteral("v500"));
    bool GetInfo(const QString*, const QString&, std::int32_t, com::Variant* out, std::int32_t, std::int32_t) override
    {
        *out = value;
        return true;
    }
};

// `fields` fields, each "@fNNNN" followed by literal text, 10 characters per field in all.
struct Workload {
    QString templ;
    TableSource source;
    std::vector<QString> pieces; // the literal runs and values in output order
    std::vector<QString> keys;   // the field names in template order

    explicit Workload(int fields)
    {
        for (int i = 0; i < fields; ++i) {
            const QString key = QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0'));
            const QString value = QStringLiteral("v%1").arg(i);
            source.values.insert(key, value);
            keys.push_back(key);
            templ += QLatin1Char('@') + key + QStringLiteral(", ab");
            pieces.push_back(value);
            pieces.push_back(QStringLiteral(", ab"));
        }
    }
};

// Our expansion and the reference, each a call of its own so that a profile names them.
[[gnu::noinline]] void expandOnce(const std::shared_ptr<vekImage::TextObject>& text, TableSource& source)
{
    RenderTextItem(text, source);
    benchmark::DoNotOptimize(text->textLength());
}

[[gnu::noinline]] void appendOnce(const std::vector<QString>& pieces)
{
    QString result;
    for (const QString& piece : pieces)
        result += piece;
    benchmark::DoNotOptimize(result.size());
}

// What the source alone costs the expansion: each field asked once through the interface, with
// the Variant it answers in. Not part of the target; it shows how much of ours is the fixture's.
[[gnu::noinline]] void askOnce(const std::vector<QString>& keys, TableSource& source)
{
    for (const QString& key : keys) {
        com::Variant value;
        source.GetInfo(nullptr, key, 0, &value, CInfoSource::TextMode, 0);
        benchmark::DoNotOptimize(value.vt());
    }
}

// Ours and the reference turn about in one run; the template is written back into the text
// between the timed calls. The iteration time is ours, so the complexity line is ours.
void BM_ExpandTemplate(benchmark::State& state)
{
    Workload work(int(state.range(0)));
    auto text = std::make_shared<vekImage::TextObject>();
    text->setText(work.templ);
    expandOnce(text, work.source);
    appendOnce(work.pieces);
    std::vector<double> ours, reference;
    for (auto _ : state) {
        text->setText(work.templ);
        ours.push_back(benchsupport::millisecondsOf([&] { expandOnce(text, work.source); }));
        reference.push_back(benchsupport::millisecondsOf([&] { appendOnce(work.pieces); }));
        state.SetIterationTime(ours.back() / 1000.0);
    }
    const double oursUs = benchsupport::median(ours) * 1000.0;
    const double referenceUs = benchsupport::median(reference) * 1000.0;
    state.counters["ours_us"] = oursUs;
    state.counters["reference_us"] = referenceUs;
    state.counters["ratio"] = referenceUs > 0 ? oursUs / referenceUs : 0;
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ExpandTemplate)->Arg(1000)->Arg(2000)->Arg(4000)->UseManualTime()->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

// Where the expansion's time goes, apart from the target's run (which these would disturb): the
// fixture's look-ups alone, and the expansion with a source that looks nothing up, each with the
// reference beside it.
void BM_ExpandTemplateShares(benchmark::State& state)
{
    Workload work(int(state.range(0)));
    auto text = std::make_shared<vekImage::TextObject>();
    ConstantSource constant;
    std::vector<double> asking, unlooked, reference;
    for (auto _ : state) {
        asking.push_back(benchsupport::millisecondsOf([&] { askOnce(work.keys, work.source); }));
        text->setText(work.templ);
        unlooked.push_back(benchsupport::millisecondsOf([&] { RenderTextItem(text, constant); }));
        reference.push_back(benchsupport::millisecondsOf([&] { appendOnce(work.pieces); }));
    }
    state.counters["source_us"] = benchsupport::median(asking) * 1000.0;
    state.counters["constant_source_us"] = benchsupport::median(unlooked) * 1000.0;
    state.counters["reference_us"] = benchsupport::median(reference) * 1000.0;
}
BENCHMARK(BM_ExpandTemplateShares)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Taking the template of a text of many short paragraphs, their alignments changing from one to
// the next: linear in the paragraphs (asking each paragraph's format counted the breaks before
// it).
void BM_SnapshotParagraphs(benchmark::State& state)
{
    const int paragraphs = int(state.range(0));
    vekImage::TextObject text;
    QString characters;
    for (int p = 0; p < paragraphs; ++p)
        characters += QStringLiteral("line %1\r").arg(p);
    text.setText(characters);
    for (int p = 0, start = 0; p < paragraphs; ++p) {
        text.setParagraphFormat(start, start, vekImage::ParagraphFormat{1, vekImage::ParagraphAlignment(p % 3)});
        start = int(characters.indexOf(QLatin1Char('\r'), start)) + 1;
    }
    for (auto _ : state) {
        const TextSnapshot snapshot = TextSnapshot::of(text);
        benchmark::DoNotOptimize(snapshot.paragraphs.size());
    }
    state.SetComplexityN(paragraphs);
}
BENCHMARK(BM_SnapshotParagraphs)->Arg(2000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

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


