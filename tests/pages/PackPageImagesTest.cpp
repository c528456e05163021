// A pack item page over real job images: the subject's matched image reaches the holes as the
// page image of that key, the image fields read the job's images list, and the holes are turned
// to the picture the job gives.
#include "JobImagesFixture.h"
#include "PackFixtures.h"

#include "imaging/model/RasterGraphic.h"
#include "joblists/ItemsList.h"
#include "joblists/MatchTable.h"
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

// A related subject's picture: named by the scope (the empty key or "image") or by the key
// alone, built from that subject's matched image in the draft or final form the picture flag
// asks for; a name two subjects carry answers no picture.
TEST_F(PackPageImages, ARelatedSubjectsPictureIsItsMatchedImage)
{
    addFileImage(QStringLiteral("IMG-7"), 7, QStringLiteral("Lee_Ann.png"), twoColours(60, 40, Qt::red, Qt::blue));
    const QImage bob = twoColours(30, 50, Qt::green, Qt::blue);
    addFileImage(QStringLiteral("IMG-8"), 8, QStringLiteral("Lee_Bob.png"), bob);
    putDraft(QStringLiteral("IMG-8"), bob);
    for (const auto& [id, label] : {std::pair{"S1", "Ann"}, std::pair{"S2", "Bro"}, std::pair{"S3", "Sis"},
                                    std::pair{"S4", "Sis"}}) {
        ItemRecord subject;
        subject.id = CObjectID(id);
        subject.label = QLatin1String(label);
        doc.Items().Add(subject);
    }
    MatchRow match;
    match.id = CObjectID("m8");
    match.number = 8;
    match.entry.kind = 1;
    match.entry.subjectId = CObjectID("S2");
    doc.MatchTable().AddRow(match);
    match.id = CObjectID("m7");
    match.number = 7;
    match.entry.subjectId = CObjectID("S3");
    doc.MatchTable().AddRow(match);

    const auto page = std::make_unique<KeyedPage>(&doc, PackRecord(), QStringLiteral("IMG-7"));
    struct Case {
        const char* scope;
        const char* key;
        std::int32_t pictureArg;
        bool answered;
    } cases[] = {
        {"Bro", "", 0, true},   {"Bro", "image", 1, true}, {"bro", "IMAGE", 0, true},
        {nullptr, "Bro", 1, true}, // the key names the subject: its picture
        {"Bro", "name", 0, false}, {"Sis", "", 0, false},  // two subjects carry the name
        {"Nobody", "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.scope ? c.scope : "-") << ":" << c.key << " picture " << c.pictureArg);
        const QString scope = c.scope ? QLatin1String(c.scope) : QString();
        Variant value;
        const bool answered = page->GetInfo(c.scope ? &scope : nullptr, QLatin1String(c.key), 0, &value,
                                            CInfoSource::ImageMode, c.pictureArg);
        EXPECT_EQ(answered, c.answered);
        if (!answered || !c.answered)
            continue;
        const auto graphic = std::dynamic_pointer_cast<IRasterGraphic>(value.unknown());
        ASSERT_TRUE(graphic);
        ASSERT_TRUE(graphic->bitmap());
        EXPECT_EQ(graphic->bitmap()->pixels().size(), QSize(30, 50));
        EXPECT_EQ(graphic->bitmap()->pixels().pixelColor(2, 2), QColor(Qt::green));
        EXPECT_EQ(graphic->attribute(QStringLiteral("_Tolvi_IcmTransform")).toInt(),
                  doc.FindImageList(QStringLiteral("IMG-8")));
    }
    EXPECT_TRUE(prompt.messages().empty());
}
