// The sample job as the program meets it: written by the generator, opened from its file, its
// designs found along the design folder the profile names, its queue entries printing each
// subject's own portrait in the pack layout's hole, and (in the class sample) its group page and
// class composite built from their saved designs.
#include "SampleJob.h"

#include "designs/DesignCollection.h"
#include "document/Document.h"
#include "foundation/Options.h"
#include "foundation/SearchPaths.h"
#include "imaging/pixels/BitmapCodec.h"
#include "joblists/CompositesList.h"
#include "orders/PrintQueues.h"
#include "pages/CompositePage.h"
#include "pages/GroupPage.h"
#include "pages/PackItemPage.h"
#include "pages/PageDrawing.h"
#include "platform/settings/Settings.h"
#include "platform/ui/UserPrompt.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

using namespace vekImage;

namespace {

class SampleJob : public ::testing::Test {
protected:
    void TearDown() override { DesignCollection::instance().Clear(); }

    // Writes the recipe's job and opens it with the designs the written profile names.
    void open(const samplejob::Recipe& recipe)
    {
        ASSERT_TRUE(dir.isValid());
        GetOptions() = COptions();
        QString error;
        ASSERT_TRUE(samplejob::writeSampleJob(dir.path(), recipe, &written, &error)) << error.toStdString();
        designFolderInProfile = profileValue(QStringLiteral("Paths\\Designs"), QStringLiteral("Path1"));
        DesignCollection& designs = DesignCollection::instance();
        designs.SetSearchPathMode(1);
        designs.SetSearchPaths({designFolderInProfile});
        designs.Rescan(true);
        ASSERT_TRUE(doc.OpenJobFile(written.jobPath, false));
        EXPECT_TRUE(prompt.messages().empty()) << prompt.messages().front().text.toStdString();
    }

    // A value of the written profile, read by the settings layer as the program started on it
    // would read it.
    QString profileValue(const QString& section, const QString& entry)
    {
        const QByteArray home = qgetenv("XDG_CONFIG_HOME");
        settings::closeStores();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(written.configHome));
        const QString value = settings::getProfileString(section, entry);
        settings::closeStores();
        qputenv("XDG_CONFIG_HOME", home);
        return value;
    }

    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
    samplejob::Written written;
    QString designFolderInProfile;
    CTheDocument doc;
};

// The page drawn at 20 dpi as printers draw it.
QImage drawAt20Dpi(CPage& page, double width, double height)
{
    QImage image(int(width * 20), int(height * 20), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    DrawPageOnDevice(painter, image.rect(), page, TVekSize(VekUnitInch, width, height, 0.0), PageMirror::No, 1);
    return image;
}

bool near(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

TEST_F(SampleJob, EveryQueueEntryPrintsItsSubjectsOwnPortraitOnTheFourBySixLayout)
{
    open(samplejob::Recipe::newcomerTest());
    EXPECT_EQ(designFolderInProfile, written.designFolder);
    ASSERT_EQ(written.contents.folders.size(), 2u);
    ASSERT_EQ(written.contents.subjects.size(), 6u);
    // The folders are the job's top folders, as the folders view walks them.
    EXPECT_EQ(doc.GetLinkedIds(QString()), (CObjectIDList{QStringLiteral("F1"), QStringLiteral("F2")}));

    CPrintQueues& queues = doc.GetPrintQueues();
    const std::vector<QueueEntry> entries = queues.GetQueueEntries(queues.GetCurrentQueueId());
    ASSERT_EQ(entries.size(), written.contents.subjects.size());
    for (const samplejob::Subject& subject : written.contents.subjects) {
        SCOPED_TRACE(subject.id.toStdString());
        EXPECT_TRUE(doc.HasItem(subject.id));
        // The name the queue view and the lists show: the job's subject pattern filled in.
        EXPECT_EQ(doc.GetItemText(subject.id), subject.last + QStringLiteral(", ") + subject.first);
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const QueueEntry& e) { return e.itemId.text() == subject.id; });
        ASSERT_NE(entry, entries.end());
        EXPECT_EQ(entry->packCopies.layoutId.text(), QString::fromLatin1(samplejob::kPackLayout));

        CPackPageItem page(&doc, entry->key.text());
        TVekSize size;
        page.GetPageSize(size);
        EXPECT_DOUBLE_EQ(size.width, samplejob::kPackWidthInches);
        EXPECT_DOUBLE_EQ(size.height, samplejob::kPackHeightInches);
        const QImage drawn = drawAt20Dpi(page, samplejob::kPackWidthInches, samplejob::kPackHeightInches);
        // The portrait's backdrop near the hole's top corners; white paper outside the hole.
        for (double across : {0.1, 0.9}) {
            const QPoint inHole(int((samplejob::kHoleLeft + samplejob::kHoleWidth * across) * 20),
                                int((samplejob::kHoleTop + samplejob::kHoleHeight * 0.1) * 20));
            EXPECT_TRUE(near(drawn.pixelColor(inHole), subject.backdrop, 16))
                << drawn.pixelColor(inHole).name().toStdString() << " where " << subject.backdrop.name().toStdString()
                << " was painted";
        }
        EXPECT_EQ(drawn.pixelColor(2, 2), QColor(Qt::white));
    }
    // Each subject's colours are its own.
    for (std::size_t i = 1; i < written.contents.subjects.size(); ++i)
        EXPECT_FALSE(near(written.contents.subjects[i].backdrop, written.contents.subjects[i - 1].backdrop, 16));
}

TEST_F(SampleJob, TheClassSampleBuildsItsGroupPagesAndComposites)
{
    open(samplejob::Recipe::classSample());
    EXPECT_EQ(written.contents.subjects.size(), 30u);
    for (const samplejob::Folder& folder : written.contents.folders) {
        SCOPED_TRACE(folder.name.toStdString());
        CCompositePage composite(&doc, QStringLiteral("C") + folder.id);
        composite.WaitForArrangements();
        EXPECT_EQ(composite.GetArrangedSubjects().size(), 15u) << "every subject of the class has a cell";
        EXPECT_TRUE(composite.GetPageImage(2));

        CGroupPage group(&doc, QStringLiteral("G") + folder.id);
        EXPECT_TRUE(group.GetPageImage(2)) << "the group finds its design";
        // The hole (9 × 5.4 in) stretches its picture: the class picture has its shape, so the
        // faces keep theirs.
        const QImage picture(QDir(dir.path()).filePath(folder.id + QStringLiteral(" group.jpg")));
        ASSERT_FALSE(picture.isNull());
        EXPECT_NEAR(double(picture.width()) / picture.height(), 9.0 / 5.4, 0.01) << picture.width() << " x " << picture.height();
        const QImage drawn = drawAt20Dpi(group, 10, 8);
        // The class picture fills the hole: its blue-grey backdrop shows near the hole's corner.
        EXPECT_TRUE(near(drawn.pixelColor(int(0.55 * 20), int(0.55 * 20)), QColor(90, 110, 130), 24))
            << drawn.pixelColor(int(0.55 * 20), int(0.55 * 20)).name().toStdString();
    }
}

// The studio recipe: classes of the size asked (the last one what is left), composites gathering
// the classes asked, further images and queue entries per subject, and portraits stored as cameras
// and studios leave them: a share turned by their EXIF orientation, CMYK, grey and PNG files. Each
// pack page still shows its subject upright in its own colours.
TEST_F(SampleJob, TheStudioRecipeHoldsWhatAStudiosJobHolds)
{
    samplejob::Recipe recipe = samplejob::Recipe::studio(14, 6);
    recipe.extraImagesPerSubject = 1;
    recipe.entriesPerSubject = 2;
    recipe.foldersPerComposite = 2;
    recipe.turnedShare = 0.25;
    recipe.cmykShare = recipe.greyShare = recipe.pngShare = 1.0 / 7;
    open(recipe);
    ASSERT_EQ(written.contents.folders.size(), 3u);
    EXPECT_EQ(written.contents.folderEnds, (std::vector<std::size_t>{6, 12, 14}));
    EXPECT_EQ(doc.GetLinkedIds(QString()).size(), 3u);
    EXPECT_EQ(doc.GetItemIds().size(), 14u);
    EXPECT_EQ(doc.GetCompositesList().GetIDs(), (CObjectIDList{QStringLiteral("CF1"), QStringLiteral("CF3")}));
    EXPECT_EQ(doc.GetCompositesList().Get(QStringLiteral("CF1")).items.lists[0],
              (CObjectIDList{QStringLiteral("F1"), QStringLiteral("F2")}));
    CPrintQueues& queues = doc.GetPrintQueues();
    EXPECT_EQ(queues.GetQueueEntries(queues.GetCurrentQueueId()).size(), 28u);

    const QDir job(dir.path());
    std::map<samplejob::PortraitForm, int> forms;
    for (const samplejob::Subject& subject : written.contents.subjects) {
        SCOPED_TRACE(subject.imageFile.toStdString());
        ++forms[subject.form];
        const QString file = job.filePath(subject.imageFile);
        EXPECT_TRUE(doc.ImageExists(subject.imageFile));
        EXPECT_TRUE(QFile::exists(job.filePath(subject.id + (subject.form == samplejob::PortraitForm::Png ? QStringLiteral("-2.png") : QStringLiteral("-2.jpg")))));
        JpegInfo info;
        const bool jpeg = readJpegFileInfo(file, &info);
        switch (subject.form) {
        case samplejob::PortraitForm::Png:
            EXPECT_FALSE(jpeg);
            EXPECT_EQ(QImageReader(file).format(), QByteArray("png"));
            break;
        case samplejob::PortraitForm::Turned:
            ASSERT_TRUE(jpeg);
            EXPECT_EQ(info.orientation, 6);
            EXPECT_GT(info.width, info.height) << "stored on its side";
            break;
        default:
            ASSERT_TRUE(jpeg);
            EXPECT_EQ(info.orientation, 1);
            EXPECT_EQ(info.components, subject.form == samplejob::PortraitForm::Cmyk   ? 4
                                       : subject.form == samplejob::PortraitForm::Grey ? 1
                                                                                      : 3);
            EXPECT_LT(info.width, info.height);
        }
        // Its pack page: the backdrop near the hole's top corners, grey for a grey portrait.
        const auto entries = queues.GetQueueEntries(queues.GetCurrentQueueId());
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const QueueEntry& e) { return e.itemId.text() == subject.id; });
        ASSERT_NE(entry, entries.end());
        CPackPageItem page(&doc, entry->key.text());
        const QImage drawn = drawAt20Dpi(page, samplejob::kPackWidthInches, samplejob::kPackHeightInches);
        QColor backdrop = subject.backdrop;
        if (subject.form == samplejob::PortraitForm::Grey) {
            QImage one(1, 1, QImage::Format_RGB32);
            one.fill(backdrop);
            backdrop = one.convertToFormat(QImage::Format_Grayscale8).pixelColor(0, 0);
        }
        for (double across : {0.1, 0.9}) {
            const QPoint inHole(int((samplejob::kHoleLeft + samplejob::kHoleWidth * across) * 20),
                                int((samplejob::kHoleTop + samplejob::kHoleHeight * 0.1) * 20));
            EXPECT_TRUE(near(drawn.pixelColor(inHole), backdrop, 20))
                << drawn.pixelColor(inHole).name().toStdString() << " where " << backdrop.name().toStdString() << " was painted";
        }
    }
    EXPECT_EQ(forms[samplejob::PortraitForm::Png], 2);
    EXPECT_EQ(forms[samplejob::PortraitForm::Cmyk], 2);
    EXPECT_EQ(forms[samplejob::PortraitForm::Grey], 2);
    EXPECT_GE(forms[samplejob::PortraitForm::Turned], 2);
    EXPECT_GE(forms[samplejob::PortraitForm::Upright], 4);
}
