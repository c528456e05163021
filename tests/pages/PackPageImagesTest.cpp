// A pack item page over real job images: the subject's matched image reaches the holes as the
// page image of that key, the image fields read the job's images list, and the holes are turned
// to the picture the job gives.
#include "JobImagesFixture.h"
#include "PackFixtures.h"

#include "joblists/ItemsList.h"
#include "pages/PackItemPage.h"

using namespace vekImage;
using namespace pagestest;
using com::Variant;

namespace {

class PackPageImages : public JobImagesFixture {};

// The job's match table answers an image's name where its accessors take the key, so the page
// is pointed at the image's key directly.
class KeyedPage : public CPackPageItem {
public:
    KeyedPage(CTheDocument* document, const PackRecord& pack, const QString& imageKey)
        : CPackPageItem(document, true, EmptyPage())
    {
        SetQueueLine(QStringLiteral("S1"), QString(), QString(), pack, PlateRecord());
        m_imageKey = imageKey;
    }
};

} // namespace

TEST_F(PackPageImages, TheSubjectsImageFillsTheHolesAndAnswersTheImageFields)
{
    addFileImage(QStringLiteral("IMG-7"), 7, QStringLiteral("Lee_Ann.png"), twoColours(60, 40, Qt::red, Qt::blue));
    ItemRecord subject;
    subject.id = CObjectID("S1");
    subject.label = QStringLiteral("Ann");
    doc.Items().Add(subject);
    const QString key = QStringLiteral("IMG-7");

    DesignRegistration designs;
    auto layout = sheet(4, 3);
    addHole(*layout, QStringLiteral("bare"), inches(1, 1.5, 1.2, 1.8), 1);
    addHole(*layout, QStringLiteral("main"), inches(3, 1.5, 1.2, 1.2));
    designs.add(GetPackLayoutDesigns(), QStringLiteral("PackImagesLayout"))->single = layout;
    PackRecord pack;
    pack.name = QStringLiteral("PackImagesLayout");
    pack.description = QStringLiteral("Pack");

    const auto page = std::make_unique<KeyedPage>(&doc, pack, key);
    EXPECT_EQ(page->GetImageKey(), key);
    EXPECT_EQ(page->GetImageNumberText(), QStringLiteral("7"));
    struct Case {
        const char* key;
        const char* expected;
    } cases[] = {
        {"no", "7"}, {"ImageTag", "Lee_Ann"}, {"filename", "Lee_Ann.png"}, {"corrections", "I0/C0/R0/G0/B0/S0"}};
    for (const Case& c : cases) {
        Variant value;
        const QString scope = QStringLiteral("image");
        ASSERT_TRUE(page->GetInfo(&scope, QLatin1String(c.key), 0, &value, CInfoSource::TextMode, 0)) << c.key;
        EXPECT_EQ(value.toString().toStdString(), c.expected) << c.key;
    }

    const auto filled = std::dynamic_pointer_cast<IComposite>(page->GetPageImage(2));
    ASSERT_TRUE(filled);
    for (const char* name : {"bare", "main"}) {
        const auto hole = std::dynamic_pointer_cast<IImageHole>(filled->GetItem(Variant(QLatin1String(name))));
        ASSERT_TRUE(hole && hole->image()) << name;
        EXPECT_EQ(hole->image()->attribute(QStringLiteral("id")).toString(), key) << name;
    }
    const TVekFrame bare = filled->GetItemFrame(Variant(QStringLiteral("bare")));
    EXPECT_EQ(bare.width, 1.8) << "the portrait hole turned to the landscape picture";
    EXPECT_EQ(bare.rotation, 0.25);
    EXPECT_EQ(filled->GetItemFrame(Variant(QStringLiteral("main"))).width, 1.2) << "a square hole is never turned";
}
