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
