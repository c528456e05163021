// The design image list on a compound file: entries by name, replace, remove, fetch for
// editing and for reading, previews, and the same entries after the file is reopened.
#include "ImageTestHelpers.h"
#include "SampleDesign.h"

#include "imaging/model/DesignImageList.h"
#include "imaging/model/ObjectStream.h"

#include <gtest/gtest.h>

using namespace vekImage;
using namespace vekImage::test;
using com::Variant;

namespace {

QByteArray bytesOf(const IImage& object)
{
    ByteArrayStream stream;
    saveObject(stream, &object);
    return stream.data();
}

constexpr std::uint32_t kMode = storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE;

} // namespace

TEST(DesignImageList, EntriesByNameOnACompoundFile)
{
    auto file = std::make_shared<storage::MemoryFile>();
    storage::StoragePtr root;
    ASSERT_EQ(storage::createDocfileOnMemory(file, kMode | storage::STGM_CREATE, &root), S_OK);
    storage::StoragePtr images;
    ASSERT_EQ(root->createStorage(QStringLiteral("@Images"), kMode | storage::STGM_CREATE, &images), S_OK);

    auto list = std::dynamic_pointer_cast<DesignImageList>(createObjectAs<IDesignImageList>(clsid::DesignImageList, iid::DesignImageList));
    ASSERT_TRUE(list);
    EXPECT_THROW(list->exists(QStringLiteral("Default")), EngineError); // no storage yet
    list->attachStorage(images);

    const auto design = sampleDesign();
    EXPECT_EQ(list->exists(QStringLiteral("Default")), S_FALSE);
    list->add(Variant(QStringLiteral("Default")), *design, makeBitmap(8, 6, Qt::blue));
    list->add(Variant(QStringLiteral("Horizontal")), *Composite::create());
    EXPECT_EQ(list->exists(QStringLiteral("DEFAULT")), S_OK);
    EXPECT_EQ(bytesOf(*list->fetch(QStringLiteral("Default"))), bytesOf(*design));
    ASSERT_TRUE(list->fetchPreview(QStringLiteral("Default")));
    EXPECT_EQ(list->fetchPreview(QStringLiteral("Default"))->width(), 8);
    EXPECT_EQ(list->fetchPreview(QStringLiteral("Horizontal")), nullptr);

    // Reading hands out separate copies of one read.
    const ImagePtr a = list->fetchForReading(QStringLiteral("Default"));
    const ImagePtr b = list->fetchForReading(QStringLiteral("default"));
    EXPECT_NE(a, b);
    EXPECT_EQ(bytesOf(*a), bytesOf(*b));

    // Adding under an existing name replaces the entry, also for later reads.
    list->add(Variant(QStringLiteral("Default")), *Composite::create());
    EXPECT_EQ(std::dynamic_pointer_cast<Composite>(list->fetchForReading(QStringLiteral("Default")))->Count(), 0);

    list->remove(QStringLiteral("Horizontal"));
    EXPECT_EQ(list->exists(QStringLiteral("Horizontal")), S_FALSE);
    try {
        list->fetch(QStringLiteral("Horizontal"));
        FAIL() << "a removed entry was fetched";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.error(), STG_E_FILENOTFOUND);
        EXPECT_EQ(error.interfaceId(), iid::DesignImageList);
    }
    EXPECT_THROW(list->add(Variant(), *design), EngineError);

    // The entries outlive the storage objects.
    list->add(Variant(QStringLiteral("Vertical")), *design);
    ASSERT_EQ(images->commit(), S_OK);
    images.reset();
    ASSERT_EQ(root->commit(), S_OK);
    root.reset();
    list.reset();
    ASSERT_EQ(storage::openStorageOnMemory(file, kMode, &root), S_OK);
    ASSERT_EQ(root->openStorage(QStringLiteral("@Images"), kMode, &images), S_OK);
    DesignImageList reopened;
    reopened.attachStorage(images);
    EXPECT_EQ(bytesOf(*reopened.fetch(QStringLiteral("Vertical"))), bytesOf(*design));
}

// Entries whose object is deflated, beside plain ones in the same storage: each reads back to
// the same object and preview after the file is reopened, the deflated entry is the smaller, and
// a damaged deflated entry is an engine error, not a crash or a half object.
TEST(DesignImageList, DeflatedAndPlainEntriesReadBackAlike)
{
    auto file = std::make_shared<storage::MemoryFile>();
    storage::StoragePtr root, images;
    ASSERT_EQ(storage::createDocfileOnMemory(file, kMode | storage::STGM_CREATE, &root), S_OK);
    ASSERT_EQ(root->createStorage(QStringLiteral("@Images"), kMode | storage::STGM_CREATE, &images), S_OK);
    const auto design = sampleDesign();
    struct Case {
        const char* name;
        bool compressed;
        bool preview;
    };
    const Case cases[] = {{"Plain", false, true}, {"Deflated", true, true}, {"DeflatedBare", true, false}};
    {
        DesignImageList list;
        list.attachStorage(images);
        for (const Case& c : cases) {
            list.setCompressed(c.compressed);
            list.add(Variant(QString::fromLatin1(c.name)), *design, c.preview ? makeBitmap(8, 6, Qt::blue) : nullptr);
        }
    }
    ASSERT_EQ(images->commit(), S_OK);
    images.reset();
    ASSERT_EQ(root->commit(), S_OK);
    root.reset();
    ASSERT_EQ(storage::openStorageOnMemory(file, kMode, &root), S_OK);
    ASSERT_EQ(root->openStorage(QStringLiteral("@Images"), kMode, &images), S_OK);

    DesignImageList list;
    list.attachStorage(images);
    std::map<QString, std::uint64_t> sizes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(bytesOf(*list.fetch(name)), bytesOf(*design));
        EXPECT_EQ(bytesOf(*list.fetchForReading(name)), bytesOf(*design));
        const BitmapPtr preview = list.fetchPreview(name);
        EXPECT_EQ(preview != nullptr, c.preview);
        if (preview) {
            EXPECT_EQ(preview->pixel(3, 3), qRgb(0, 0, 255));
        }
        storage::StreamPtr stream;
        ASSERT_EQ(images->openStream(name, storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &stream), S_OK);
        storage::StatInfo info;
        ASSERT_EQ(stream->stat(&info, storage::STATFLAG_NONAME), S_OK);
        sizes[name] = info.size;
    }
    EXPECT_LT(sizes[QStringLiteral("Deflated")], sizes[QStringLiteral("Plain")]);

    // The deflated entry cut inside its data, with its length made larger than the entry, and
    // with its deflated bytes changed.
    storage::StreamPtr source;
    ASSERT_EQ(images->openStream(QStringLiteral("Deflated"), storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE, &source), S_OK);
    QByteArray whole(qsizetype(sizes[QStringLiteral("Deflated")]), Qt::Uninitialized);
    std::uint32_t done = 0;
    ASSERT_EQ(source->read(whole.data(), std::uint32_t(whole.size()), &done), S_OK);
    source.reset();
    QByteArray longer = whole;
    longer[16] = char(0xFF);
    longer[17] = char(0xFF);
    QByteArray changed = whole;
    for (qsizetype i = 30; i < 40; ++i)
        changed[i] = char(~changed[i]);
    const QByteArray damaged[] = {whole.left(40), longer, changed};
    for (const QByteArray& bytes : damaged) {
        storage::StreamPtr stream;
        ASSERT_EQ(images->createStream(QStringLiteral("Damaged"), kMode | storage::STGM_CREATE, &stream), S_OK);
        ASSERT_EQ(stream->write(bytes.constData(), std::uint32_t(bytes.size()), &done), S_OK);
        stream.reset();
        DesignImageList fresh;
        fresh.attachStorage(images);
        EXPECT_THROW(fresh.fetch(QStringLiteral("Damaged")), EngineError) << bytes.size();
    }
}
