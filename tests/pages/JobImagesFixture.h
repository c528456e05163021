// A new job in memory with images made in code: images kept by file name (their files written into
// a temporary folder, or left missing) and images stored in the job (their drafts put straight
// into the document's picture cache, as a load from the job file would). Drafts and the cache of
// composed page images are reset around every test.
#pragma once

#include "details/ImageCaches.h"
#include "details/ImagesList.h"
#include "document/Document.h"
#include "foundation/Options.h"
#include "imaging/pixels/Bitmap.h"
#include "pages/Page.h"
#include "platform/ui/UserPrompt.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pagestest {

// Left half one colour, right half another: orientation and placement show in the pixels.
inline QImage twoColours(int width, int height, QColor left, QColor right)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, left);
    painter.fillRect(width / 2, 0, width - width / 2, height, right);
    return image;
}

class JobImagesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        GetOptions() = COptions();
        GetOptions().FilesPath = dir.path();
        ASSERT_TRUE(doc.NewJob());
        CPage::s_bUseDrafts = false;
        ClearPageImageCache();
    }
    void TearDown() override
    {
        CPage::s_bUseDrafts = false;
        ClearPageImageCache();
    }

    // An image kept by file name: its file (pixels as PNG) in the folder, none for null pixels.
    void addFileImage(const QString& id, int number, const QString& fileName, const QImage& pixels,
                      std::uint32_t flags = 0)
    {
        const QString path = dir.filePath(fileName);
        if (!pixels.isNull()) {
            ASSERT_TRUE(pixels.save(path, "PNG"));
        }
        add(id, number, path, flags | ImageRecord::ExternalFile);
    }
    // An image stored in the job: only its draft is at hand.
    void addStoredImage(const QString& id, int number, const QImage& draft, std::uint32_t flags = 0)
    {
        add(id, number, QStringLiteral("stored %1").arg(id), flags);
        if (!draft.isNull())
            putDraft(id, draft);
    }
    void putDraft(const QString& id, const QImage& draft)
    {
        auto bitmap = vekImage::Bitmap::create();
        ASSERT_EQ(bitmap->setPixels(draft), S_OK);
        doc.GetImageCache().Put(id, bitmap, ImageAdjustments{}, ChromaKey{}, 0);
    }
    void add(const QString& id, int number, const QString& name, std::uint32_t flags)
    {
        ImageRecord record;
        record.id = CObjectID(id);
        record.number = number;
        record.name = name;
        record.flags = flags;
        doc.FindImage(CTheDocument::kIndividualImages).Add(record);
    }

    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
    CTheDocument doc;
};

} // namespace pagestest
