// A class photo end to end on a job made in code: 300 subjects' page built with its preview and
// print images arranged; then a page image drawn at 300 dpi from the pictures' drafts, against the
// reference of plain QPainter::drawImage of the same drafts into the same cells. Both sides run
// turn about in one process (PairedRuns.h); the draw must stay within twice the reference.
#include "support/PairedRuns.h"

#include "designs/DesignCollection.h"
#include "details/DetailsDefinitions.h"
#include "details/ImageCaches.h"
#include "details/ImagesList.h"
#include "document/Document.h"
#include "foundation/Options.h"
#include "imaging/model/Composite.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Placeholders.h"
#include "imaging/pixels/Bitmap.h"
#include "imaging/text/Text.h"
#include "joblists/CompositesList.h"
#include "joblists/FoldersList.h"
#include "joblists/ItemsList.h"
#include "joblists/MatchTable.h"
#include "joblists/ObjectLinks.h"
#include "pages/CompositePage.h"
#include "platform/ui/UserPrompt.h"

#include <benchmark/benchmark.h>

#include <QPainter>
#include <QTemporaryDir>

using namespace vekImage;

namespace {

class CodeDesign : public CDesign {
public:
    explicit CodeDesign(CompositePtr image) : m_image(std::move(image)) {}
    int GetKind() const override { return 0; }
    int UsesAbstractUnits() const override { return 0; }
    int KindConstantInt() const override { return 0; }
    bool KindConstantBool() const override { return false; }
    bool HasCutMarks() const override { return false; }
    bool HasVersions() const override { return false; }
    CompositePtr GetImage(bool) override { return m_image; }
    CompositePtr GetFirstVersionImage(bool) override { return m_image; }
    CompositePtr GetSecondVersionImage(bool) override { return m_image; }
    const CCutMarks& GetCutMarks() const override { return m_marks; }

private:
    CompositePtr m_image;
    CCutMarks m_marks;
};

void Register(CDesigns& designs, const QString& name, CompositePtr image)
{
    DesignEntry entry;
    entry.name = name;
    entry.file = QStringLiteral("/nowhere/") + name;
    entry.record = std::make_shared<DesignFileRecord>();
    entry.record->design = std::make_shared<CodeDesign>(std::move(image));
    designs.Add(entry);
}

constexpr double kPageWidth = 10.0;
constexpr double kPageHeight = 8.0;
constexpr int kDpi = 300;

struct ClassJob {
    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
    CTheDocument doc;
    std::vector<QImage> drafts;

    explicit ClassJob(int subjects)
    {
        GetOptions() = COptions();
        GetOptions().FilesPath = dir.path();
        doc.NewJob();
        DetailsDefinitions definitions;
        FieldDefinition last;
        last.id = QStringLiteral("LN");
        last.name = QStringLiteral("Last Name");
        last.special = SpecialLastName;
        definitions.Items.Add(last);
        doc.SetDetailsDefinitions(definitions);

        FolderRecord folder;
        folder.id = CObjectID("F1");
        folder.name = QStringLiteral("Class");
        doc.Folders().Add(folder);
        for (int i = 0; i < subjects; ++i) {
            const QString id = QStringLiteral("S%1").arg(i, 4, 10, QLatin1Char('0'));
            ItemRecord item;
            item.id = CObjectID(id);
            item.values.SetValue("LN", QStringLiteral("Pupil %1").arg(i));
            doc.Items().Add(item);
            doc.SubjectsHome().Link(id, QStringLiteral("F1"));
            doc.FolderSubjects().Link(QStringLiteral("F1"), id);

            const QString image = QStringLiteral("I%1").arg(i);
            ImageRecord record;
            record.id = CObjectID(image);
            record.number = i + 1;
            record.name = QStringLiteral("stored ") + image;
            doc.FindImage(CTheDocument::kIndividualImages).Add(record);
            QImage draft(240, 300, QImage::Format_RGB32);
            draft.fill(QColor::fromHsv((i * 37) % 360, 200, 220));
            auto bitmap = Bitmap::create();
            bitmap->setPixels(draft);
            doc.GetImageCache().Put(image, bitmap, ImageAdjustments{}, ChromaKey{}, 0);
            drafts.push_back(draft);

            MatchRow row;
            row.id = CObjectID(QStringLiteral("M%1").arg(i));
            row.number = i + 1;
            row.entry.kind = 1;
            row.entry.subjectId = CObjectID(id);
            doc.MatchTable().AddRow(row);
        }
        CComposite composite;
        composite.name = QStringLiteral("Class photo");
        composite.items.lists[0] = CObjectIDList{QStringLiteral("F1")};
        composite.designs.designKey = CObjectID(QStringLiteral("bench page"));
        composite.designs.key3 = CObjectID(QStringLiteral("bench block"));
        doc.GetCompositesList().Put(QStringLiteral("C"), composite);

        auto page = Composite::create();
        page->setSize(TVekSize(VekUnitInch, kPageWidth, kPageHeight));
        page->Add(com::Variant(), QStringLiteral("block"),
                  TVekFrame(VekUnitInch, kPageWidth / 2, kPageHeight / 2, kPageWidth - 0.5, kPageHeight - 0.5), {},
                  std::make_shared<BlockArea>());
        Register(GetCompositePageDesigns(), QStringLiteral("bench page"), page);
        auto block = Composite::create();
        block->setSize(TVekSize(VekUnitInch, 1.0, 1.25));
        block->Add(com::Variant(), QStringLiteral("picture"), TVekFrame(VekUnitInch, 0.5, 0.5, 1.0, 1.0), {},
                   std::make_shared<LabeledImage>());
        auto name = std::make_shared<TextObject>();
        name->setText(QStringLiteral("@lastname"));
        block->Add(com::Variant(), QStringLiteral("name"), TVekFrame(VekUnitInch, 0.5, 1.125, 1.0, 0.25), {}, name);
        Register(GetCompositeBlockDesigns(), QStringLiteral("bench block"), block);
    }
    ~ClassJob()
    {
        GetCompositePageDesigns().Remove(QStringLiteral("bench page"));
        GetCompositeBlockDesigns().Remove(QStringLiteral("bench block"));
    }
};

void BM_CompositePage300_BuildAndArrange(benchmark::State& state)
{
    ClassJob job(300);
    CPage::s_bUseDrafts = true;
    for (auto _ : state) {
        CCompositePage page(&job.doc, QStringLiteral("C"));
        benchmark::DoNotOptimize(page.GetPageImage(0));
        benchmark::DoNotOptimize(page.GetPageImage(2));
    }
}
BENCHMARK(BM_CompositePage300_BuildAndArrange)->Unit(benchmark::kMillisecond)->Iterations(5);

// Arguments: the page image (2 loads each picture as it prints it, 1 holds them) and the number
// of subjects. A job made in memory has its drafts only in the job's picture cache, which holds
// 32: the draw is measured on 30 subjects.
void BM_CompositePageDrawAt300DpiVsDrawImage(benchmark::State& state)
{
    ClassJob job(int(state.range(1)));
    CPage::s_bUseDrafts = true;
    CCompositePage page(&job.doc, QStringLiteral("C"));
    if (!page.GetPageImage(2) || !page.GetPageImage(0)) {
        state.SkipWithError("no arranged page");
        return;
    }
    const int width = int(kPageWidth * kDpi);
    const int height = int(kPageHeight * kDpi);
    const TVekFrame frame(VekUnitInch, kPageWidth / 2, kPageHeight / 2, kPageWidth, kPageHeight, 0);
    TVekMapping mapping(TVekRect(0, 0, width, height));
    mapping.ToPixels(frame, TVekRect(0, 0, width, height));

    // The reference: each draft into its subject's picture area (the upper 1 × 1 of the cell).
    const auto composite = std::dynamic_pointer_cast<IComposite>(page.GetPageImage(0));
    std::vector<QRectF> targets;
    for (const CObjectID& subject : page.GetArrangedSubjects()) {
        const TVekFrame cell = composite->MapItemFrame(page.GetSubjectFrame(subject), frame);
        const QRectF rect = ComposeFrameTransform(cell, mapping).ToRect().ToQRect();
        const double side = rect.width();
        const double pictureWidth = side * 240.0 / 300.0;
        targets.emplace_back(rect.left() + (side - pictureWidth) / 2, rect.top(), pictureWidth, side);
    }

    const int index = int(state.range(0));
    if (!page.GetPageImage(index)) {
        state.SkipWithError("no page image");
        return;
    }
    QImage ours(width, height, QImage::Format_RGB32);
    QImage reference(width, height, QImage::Format_RGB32);
    benchsupport::runPaired(
        state,
        [&] {
            QPainter painter(&ours);
            page.Draw(painter, index, mapping, frame, TVekRenderRecord{1, frame}, DrawPrintTransform, 0);
        },
        [&] {
            QPainter painter(&reference);
            painter.fillRect(reference.rect(), Qt::white);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            for (std::size_t i = 0; i < targets.size(); ++i)
                painter.drawImage(targets[i], job.drafts[i]);
        });
    state.counters["subjects"] = double(page.GetArrangedSubjects().size());
    // Both sides must have drawn the pictures: the share of pixels that are not white.
    const auto inked = [](const QImage& image) {
        std::int64_t count = 0;
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4)
                count += (image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
        return double(count) / double((image.height() / 4) * (image.width() / 4));
    };
    state.counters["ours_inked"] = inked(ours);
    state.counters["reference_inked"] = inked(reference);
    if (qEnvironmentVariableIsSet("COMPOSITE_BENCH_SAVE")) {
        ours.save(QStringLiteral("/tmp/composite-ours.png"));
        reference.save(QStringLiteral("/tmp/composite-reference.png"));
    }
}
BENCHMARK(BM_CompositePageDrawAt300DpiVsDrawImage)
    ->Args({2, 30})
    ->Args({1, 30})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

} // namespace
