/*
 * Checks what a subject, an image, a folder, a collage and the document itself answer when asked
 * for a text or a graphic by key. The fixture builds a small job in memory, and a fake supplies
 * the image, graphic and order data. A question starts at the source that was asked and, without a
 * scope, moves on through the home folder, its parent folders and the job to the document until
 * one level has a value. The document shares the fake with the test, so data changed after setup
 * is seen by later questions.
 */
#include "TestFields.h"
#include "document/Document.h"
#include "document/DocumentInfoSource.h"
#include "document/DocumentLookups.h"

#include "foundation/Options.h"
#include "joblists/InfoSources.h"
#include "platform/ui/UserPrompt.h"
#include "details/DetailsDefinitions.h"
#include "details/DetailsFields.h"
#include "details/DetailsValues.h"
#include "joblists/FoldersList.h"
#include "joblists/ItemsList.h"
#include "joblists/MatchTable.h"
#include "joblists/ObjectLinks.h"

#include <QDate>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

// Has no behaviour; tests compare pointers to tell one graphic from another.
class FakeObject : public com::IUnknown {};

// Images "img<n>" numbered n, each with a folder link made by the test; graphics by name.
class FakeNeighbours : public JobNeighbours {
public:
    std::map<std::int32_t, QString> tags;
    // A negative value means that the number of tags is the image count. Setting it lets a test
    // claim 150 images while only three exist.
    int count = -1;
    std::map<QString, com::UnknownPtr> graphics; // a null object: a graphic without one
    HRESULT graphicResult = S_OK;
    std::array<std::int32_t, 6> corrections{};
    Details imageDetails;

    static std::int32_t numberOf(const QString& key)
    {
        // "img12" gives 12. A key without the prefix or without a number after it gives 0, so 0
        // must not be used as a number in tags.
        return key.startsWith(QLatin1String("img")) ? key.mid(3).toInt() : 0;
    }
    bool ImageExists(const QString& key) const override { return tags.count(numberOf(key)) != 0; }
    std::int32_t GetImageNumber(const QString& key) const override { return ImageExists(key) ? numberOf(key) : 0; }
    QString GetImageName(const QString& key, bool withExtension) const override
    {
        // Also guards the lookups below, since at() throws for a number that is not in the map.
        if (!ImageExists(key))
            return {};
        // Gives a full path although the tests expect just "seven.jpg", so the source has to cut
        // off the folder.
        return withExtension ? QStringLiteral("C:\\shoot\\") + tags.at(numberOf(key)) + QStringLiteral(".jpg")
                             : tags.at(numberOf(key));
    }
    QString GetImageNameByNumber(std::int32_t number, std::int32_t) const override
    {
        return tags.count(number) ? QStringLiteral("img%1").arg(number) : QString();
    }
    int GetImageCount() const override { return count < 0 ? int(tags.size()) : count; }
    Details GetImageDetails(const QString&) const override { return imageDetails; }
    std::array<std::int32_t, 6> GetImageExtraSettings(const QString&) const override { return corrections; }
    HRESULT GetGraphicObject(const QString& name, std::int32_t, bool* found, com::UnknownPtr* object) const override
    {
        // Found and object are reported apart: a name stored with a null object is found and still
        // gives no object. The result code is independent of both, so a test can make the call
        // fail for a name that exists.
        const auto it = graphics.find(name);
        *found = it != graphics.end();
        *object = *found ? it->second : nullptr;
        return graphicResult;
    }
    // Only subject 1 has an order, but cost and payment below answer for every id. A subject
    // without an order therefore stays unanswered only if the source checks this first.
    bool HasOrder(const QString& id) const override { return id == "1"; }
    QString GetOrderCode(const QString& id) const override { return id == "1" ? QStringLiteral("A2") : QString(); }
    QString GetOrderCostText(const QString&) const override { return QStringLiteral("$12.50"); }
    bool IsOrderPaid(const QString&) const override { return true; }
};

// A school (F0) with a class (F1) holding subject 1, whose image 7 is matched; subject 2 has no
// folder and no image. The teacher is known only to the school, the motto only to the job.
class InfoSourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each field has a short code and a title. Values are stored under the code, such as "TE",
        // while the sources are asked for the title, such as "Teacher".
        DetailsDefinitions definitions;
        definitions.File.Add(field("MO", "Motto", FieldTypeText));
        definitions.Folders.Add(field("TE", "Teacher", FieldTypeText));
        definitions.Folders.Add(field("LG", "Logo", FieldTypeGraphic));
        definitions.Items.Add(field("LN", "Lastname", FieldTypeText, SpecialLastName));
        definitions.Items.Add(field("FN", "Firstname", FieldTypeText, SpecialFirstName));
        // The subjects have this field too, but neither gets a value. That is the case in which
        // the question has to move on to the folders.
        definitions.Items.Add(field("TE", "Teacher", FieldTypeText));
        doc.SetDetailsDefinitions(definitions);
        doc.FileValues().SetValue("MO", QStringLiteral("Smile"));

        addFolder("F0", "School", "Mrs Grey");
        addFolder("F1", "Class 1", nullptr);
        // Edit gives access to the record already stored in the list, so the logo is added to the
        // folder itself and not to a copy.
        doc.Folders().Edit("F0")->values.SetValue("LG", QStringLiteral("crest"));
        // The child comes first, then the parent: the class lies in the school.
        doc.FolderTree().Link("F1", "F0");

        addSubject("1", "Smith", "Anna", "F1", true);
        addSubject("2", "Jones", "", nullptr, false);
        // This row is the only tie between subject 1 and image 7; the subject record itself names
        // no image.
        MatchRow row;
        row.id = CObjectID("r1");
        row.number = 7;
        row.entry.kind = 1;
        row.entry.subjectId = CObjectID("1");
        // Three poses separated by tabs. The source returns "2; 010; smile": numbers before words,
        // and by value, since as plain text "010" would come before "2".
        row.poses = QStringLiteral("smile\t2\t010");
        doc.MatchTable().AddRow(row);

        neighbours->tags = {{3, "three"}, {7, "seven"}, {12, "twelve"}};
        neighbours->count = 150;
        // Images 3 and 7 lie in the class and image 12 in the school, which gives the collage
        // tests members with and without a common folder.
        doc.ImagesFolder().Link("img7", "F1");
        doc.ImagesFolder().Link("img3", "F1");
        doc.ImagesFolder().Link("img12", "F0");
        doc.SetJobNeighbours(neighbours);
    }

    void addFolder(const char* id, const char* name, const char* teacher)
    {
        FolderRecord folder;
        folder.id = CObjectID(id);
        folder.name = QString::fromLatin1(name);
        // A null teacher leaves the field without a value, which is not the same as an empty text.
        if (teacher)
            folder.values.SetValue("TE", QString::fromLatin1(teacher));
        doc.Folders().Add(folder);
    }
    void addSubject(const char* id, const char* last, const char* first, const char* home, bool retouch)
    {
        ItemRecord record;
        record.id = CObjectID(id);
        record.values.SetValue("LN", QString::fromLatin1(last));
        // As with the teacher, an empty first name is not stored at all. The name of subject 2
        // then has to come out as "Jones", without a space in front.
        if (*first)
            record.values.SetValue("FN", QString::fromLatin1(first));
        record.retouch = retouch;
        doc.Items().Add(record);
        if (home)
            doc.SubjectsHome().Link(id, home);
    }

    // The text answer; "<vt>" for an answer of another type ("<0>": answered without a value);
    // nothing when the source says false.
    static std::optional<QString> ask(CInfoSource& source, const char* key, const char* scope = nullptr,
                                      std::int32_t mode = CInfoSource::TextMode)
    {
        // A null scope is passed on as a null pointer and "" as a pointer to an empty string, so
        // tests can ask with either.
        const QString scopeText = QString::fromLatin1(scope ? scope : "");
        com::Variant out;
        if (!source.GetInfo(scope ? &scopeText : nullptr, QString::fromLatin1(key), 0, &out, mode, 0))
            return std::nullopt;
        // Type 0 is an answer without a value, shown as "<0>". It differs from no answer and from
        // an empty text.
        return out.vt() == com::VT_BSTR ? out.bstrVal() : QStringLiteral("<%1>").arg(out.vt());
    }

    CTheDocument doc;
    std::shared_ptr<FakeNeighbours> neighbours = std::make_shared<FakeNeighbours>();
};

// No answer at all, whereas text("") stands for an answer that is empty.
std::optional<QString> none() { return std::nullopt; }
std::optional<QString> text(const char* t) { return QString::fromLatin1(t); }

} // namespace

TEST_F(InfoSourcesTest, KeysGoThroughTheChainOfEachSource)
{
    InfoJob& job = doc.GetInfoJob();
    // Subject 1 has a home folder, a matched image and an order, and subject 2 has none of them.
    // Id 99 is in no list, and the empty id is a case of its own that does not even get the date.
    CItemInfoSource subject(&job, "1");
    CItemInfoSource lonely(&job, "2");
    CItemInfoSource missing(&job, "99");
    CItemInfoSource noSubject(&job, "");
    CImageInfoSource image(&job, "img12");
    CFolderInfoSource folder(&job, "F1");
    CFolderInfoSource noFolder(&job, "F9");
    const QString today = details::FormatDateShort(com::oleDateFromDateTime(QDateTime(QDate::currentDate(), QTime())));

    struct Case {
        const char* what;
        CInfoSource& source;
        const char* key;
        const char* scope;
        std::optional<QString> expected;
    };
    // Without a scope, "Teacher" on subject 1 finds no value in the subject or in F1 and gets "Mrs
    // Grey" from F0. With the scope "folder" only F1 is asked: it has the field but no value,
    // hence "<0>". For the image the same scope means F0, where the teacher is known. A folder
    // source does not answer that scope at all.
    const Case cases[] = {
        {"own key folder", subject, "folder", nullptr, text("Class 1")},
        {"own key in capitals", subject, "IMAGENO", nullptr, text("7")},
        {"three digits for 150 images", subject, "imageno0", nullptr, text("007")},
        {"image tag", subject, "imagetag", nullptr, text("seven")},
        {"file name of the image", subject, "imagefilename", nullptr, text("seven.jpg")},
        {"poses numbers first", subject, "pose", nullptr, text("2; 010; smile")},
        {"retouch", subject, "retouch", nullptr, text("1")},
        {"order code", subject, "ordercode", nullptr, text("A2")},
        {"order cost", subject, "ordercost", nullptr, text("$12.50")},
        {"order paid", subject, "orderpaid", nullptr, text("1")},
        {"no order: no cost", lonely, "ordercost", nullptr, none()},
        {"name from the name parts", subject, "name", nullptr, text("Anna Smith")},
        {"name without a first name", lonely, "name", nullptr, text("Jones")},
        {"own field", subject, "Lastname", nullptr, text("Smith")},
        {"own field without value goes to the grandparent", subject, "Teacher", nullptr, text("Mrs Grey")},
        {"job field", subject, "motto", nullptr, text("Smile")},
        {"the document answers last", subject, "DATE", nullptr, today},
        {"nobody knows", subject, "shoe size", nullptr, none()},
        {"subject without image: image keys go on", lonely, "imageno", nullptr, none()},
        {"subject without folder", lonely, "folder", nullptr, none()},
        {"subject without folder still reaches the job", lonely, "motto", nullptr, text("Smile")},
        {"missing subject reaches only the document", missing, "motto", nullptr, none()},
        {"no subject id answers nothing", noSubject, "date", nullptr, none()},
        {"scope file", subject, "Motto", "file", text("Smile")},
        // A field of the level without a value: answered, but nothing in out.
        {"scope folder is the home folder only", subject, "Teacher", "folder", text("<0>")},
        {"scope unknown", subject, "Motto", "room", none()},
        {"scope all on a subject", subject, "date", "*", none()},
        {"image keys", image, "no", nullptr, text("12")},
        {"image tag key", image, "TAG", nullptr, text("twelve")},
        {"image file name", image, "filename", nullptr, text("twelve.jpg")},
        {"image folder", image, "folder", nullptr, text("School")},
        {"image with scope file", image, "Motto", "file", none()},
        {"image with scope folder", image, "Teacher", "folder", text("Mrs Grey")},
        {"image chain reaches the job", image, "Motto", nullptr, text("Smile")},
        {"folder name", folder, "folder", nullptr, text("Class 1")},
        {"folder's parent", folder, "Teacher", nullptr, text("Mrs Grey")},
        {"folder with scope folder", folder, "Teacher", "folder", none()},
        {"folder with scope file", folder, "Motto", "file", text("Smile")},
        {"missing folder answers an empty name", noFolder, "folder", nullptr, text("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ask(c.source, c.key, c.scope), c.expected);
    }
}

TEST_F(InfoSourcesTest, ImageNumberDigitsFollowTheImageCount)
{
    InfoJob& job = doc.GetInfoJob();
    struct Case {
        int count;
        const char* expected;
    };
    // The width is the number of decimal digits of the image count, not of the highest image
    // number: 150 gives three digits and so "007", 10 gives "07", 9 gives "7". A count of 0 still
    // gives one digit.
    for (const Case& c : {Case{150, "007"}, Case{9, "7"}, Case{10, "07"}, Case{1000, "0007"}, Case{0, "7"}}) {
        neighbours->count = c.count;
        // Created inside the loop, after the count has changed, so each case starts with a new
        // source.
        CItemInfoSource subject(&job, "1");
        EXPECT_EQ(ask(subject, "imageno0"), text(c.expected)) << c.count;
    }
    // A job without images: an image named to the source has number 0, written with one digit.
    doc.SetJobNeighbours(nullptr);
    CItemInfoSource subject(&job, "1", "img7");
    // The image was named to the source directly, so there is one to number even though nobody
    // knows it.
    EXPECT_EQ(ask(subject, "imageno0"), text("0"));
    CItemInfoSource matched(&job, "1");
    // Here the image would have to come from the match and the neighbours. Without them the
    // subject has no image, so there is no answer instead of "0".
    EXPECT_EQ(ask(matched, "imageno0"), none());
}

TEST_F(InfoSourcesTest, FolderCyclesEndTheWalk)
{
    // SetUp already linked F1 to F0, so this second link closes the circle.
    doc.FolderTree().Link("F0", "F1"); // F1 -> F0 -> F1
    InfoJob& job = doc.GetInfoJob();
    CItemInfoSource subject(&job, "1");
    // Found at F0 on the first pass, before the walk gets back to F1.
    EXPECT_EQ(ask(subject, "Teacher"), text("Mrs Grey"));
    // A key that no level knows is the one that goes round the whole circle, so this call returns
    // only if the walk notices folders it has visited.
    EXPECT_EQ(ask(subject, "shoe size"), none());
    CFolderInfoSource folder(&job, "F0");
    EXPECT_EQ(ask(folder, "shoe size"), none());
}

TEST_F(InfoSourcesTest, CollagesAnswerTogetherOnlyWhenTheMembersAgree)
{
    InfoJob& job = doc.GetInfoJob();
    CCollageInfoSource sameFolder(&job, {"img3", "img7"});
    EXPECT_EQ(ask(sameFolder, "folder"), text("Class 1"));
    // Image keys are joined with a comma in the order of the members and need no agreement, unlike
    // the field keys.
    EXPECT_EQ(ask(sameFolder, "imageno"), text("3, 7"));
    EXPECT_EQ(ask(sameFolder, "imagetag"), text("three, seven"));
    EXPECT_EQ(ask(sameFolder, "imagefilename"), text("three.jpg, seven.jpg"));
    // Both members share the folder F1, which has the field without a value. It therefore answers
    // as it would for a single subject.
    EXPECT_EQ(ask(sameFolder, "Teacher", "folder"), text("<0>"));
    EXPECT_EQ(ask(sameFolder, "Motto", "file"), text("Smile"));

    // Two folders: no common folder; the members disagree on "folder" and agree on the school.
    CCollageInfoSource twoFolders(&job, {"img3", "img12"});
    EXPECT_EQ(ask(twoFolders, "imageno"), text("3, 12"));
    EXPECT_EQ(ask(twoFolders, "folder"), none());
    // Image 3 goes from F1 up to F0 and image 12 starts at F0. Both end at the same teacher, and
    // equal answers count as one.
    EXPECT_EQ(ask(twoFolders, "Teacher"), text("Mrs Grey"));
    // The folder scope needs one common folder, and these members have two.
    EXPECT_EQ(ask(twoFolders, "Teacher", "folder"), none());

    // A skipped first member leaves no separator in front.
    CCollageInfoSource skipped(&job, {"", "img12"});
    EXPECT_EQ(ask(skipped, "imageno"), text("12"));
    CCollageInfoSource empty(&job, {});
    EXPECT_EQ(ask(empty, "Teacher"), none());
    // With no members there is no folder to ask, so the teacher stays unknown, but the question
    // still reaches the job.
    EXPECT_EQ(ask(empty, "Motto"), text("Smile"));
}

TEST_F(InfoSourcesTest, CorrectionsAndImageNames)
{
    // The answer uses another order than the storage: I, C, R, G, B, S. The fourth value, 4, comes
    // first as "I+4", then the fifth as "C-5". Positive values get a plus sign and zero gets none.
    neighbours->corrections = {1, 0, -2, 4, -5, 6}; // R, G, B, I, C, S as stored
    DetailsFields fields;
    fields.Add(field("FN", "Firstname", FieldTypeText, SpecialFirstName));
    fields.Add(field("LN", "Lastname", FieldTypeText, SpecialLastName));
    neighbours->imageDetails.fields = fields;
    // Only the last name has a value, so "name" must be "Brown" without a space for the missing
    // first name.
    neighbours->imageDetails.values.SetValue("LN", QStringLiteral("Brown"));
    // The image brings its own field definitions along with its values, so "lastname" is answered
    // from these and not from the subject's fields.
    CImageInfoSource image(&doc.GetInfoJob(), "img7");
    EXPECT_EQ(ask(image, "corrections"), text("I+4/C-5/R+1/G0/B-2/S+6"));
    EXPECT_EQ(ask(image, "ImageCorrections"), text("I+4/C-5/R+1/G0/B-2/S+6"));
    EXPECT_EQ(ask(image, "name"), text("Brown"));
    EXPECT_EQ(ask(image, "lastname"), text("Brown"));
}

TEST_F(InfoSourcesTest, ImageModeAnswersJobGraphics)
{
    auto crest = std::make_shared<FakeObject>();
    auto banner = std::make_shared<FakeObject>();
    // The "empty" entry is known to the job but has no object, which is a different path from a
    // name that is missing.
    neighbours->graphics = {{"crest", crest}, {"banner", banner}, {"empty", nullptr}};
    InfoJob& job = doc.GetInfoJob();
    CItemInfoSource subject(&job, "1");
    com::Variant out;
    // The school's logo field names the graphic "crest".
    ASSERT_TRUE(subject.GetInfo(nullptr, "Logo", 0, &out, CInfoSource::ImageMode, 0));
    EXPECT_EQ(out.vt(), com::VT_UNKNOWN);
    // The field holds only the name of the graphic. This must be the very object stored under that
    // name, not just some object.
    EXPECT_EQ(out.unknown(), crest);
    // A key no field knows is a graphic of the job itself.
    out.clear();
    // The variant was cleared before this call, so the crest from the question above cannot pass
    // for an answer.
    ASSERT_TRUE(subject.GetInfo(nullptr, "banner", 0, &out, CInfoSource::ImageMode, 0));
    EXPECT_EQ(out.unknown(), banner);
    EXPECT_FALSE(subject.GetInfo(nullptr, "empty", 0, &out, CInfoSource::ImageMode, 0));
    EXPECT_FALSE(subject.GetInfo(nullptr, "nothing", 0, &out, CInfoSource::ImageMode, 0));
    // Text keys of the document are text only.
    EXPECT_FALSE(subject.GetInfo(nullptr, "date", 0, &out, CInfoSource::ImageMode, 0));
    // A failing engine is an error, not a missing answer.
    neighbours->graphicResult = E_FAIL;
    // The banner still exists in the map; the failed result code alone makes the call throw.
    EXPECT_THROW(subject.GetInfo(nullptr, "banner", 0, &out, CInfoSource::ImageMode, 0), ComError);

    // The record answer: a field whose graphic the job lacks still answers (without value).
    neighbours->graphicResult = S_OK;
    neighbours->graphics.clear();
    // Joins the folder field definitions with the values of the school, to ask one record directly
    // without the walk through the levels.
    Details record{doc.GetFolderFields(), doc.GetFolderValues("F0")};
    com::Variant value;
    EXPECT_TRUE(GetInfoFieldText(job, record, "Logo", 0, &value, CInfoSource::ImageMode, 0));
    // True with an empty value: the record knows the field, but the graphic it names is no longer
    // in the job. For a key that no field knows, the same lack gives false.
    EXPECT_TRUE(value.isEmpty());
    EXPECT_FALSE(GetInfoFieldText(job, record, "Teacher", 0, &value, 2, 0));
    EXPECT_FALSE(GetInfoFieldText(job, record, "Nothing", 0, &value, CInfoSource::TextMode, 0));
}

TEST_F(InfoSourcesTest, DocumentDateTimeAndFileNameKeys)
{
    // The days are added to the date before it is converted, and the time is midnight, so only the
    // date enters the text.
    const auto dateIn = [](int days) {
        return details::FormatDateShort(
            com::oleDateFromDateTime(QDateTime(QDate::currentDate().addDays(days), QTime())));
    };
    CInfoSource& document = doc.GetInfoJob().GetJobSource();
    EXPECT_EQ(ask(document, "date"), dateIn(0));
    // The number in brackets moves the date by days and may be negative. For "time" it counts
    // seconds, so time(60) is one minute ahead.
    EXPECT_EQ(ask(document, "DATE(2)"), dateIn(2));
    EXPECT_EQ(ask(document, "date(-1)"), dateIn(-1));
    EXPECT_EQ(ask(document, "date", ""), dateIn(0));
    // For the date an empty scope and "*" work like no scope, while "file" gets no answer.
    EXPECT_EQ(ask(document, "date", "*"), dateIn(0));
    EXPECT_EQ(ask(document, "date", "file"), none());
    // A key has to match as a whole; beginning with "date" is not enough.
    EXPECT_EQ(ask(document, "dates"), none());
    const std::optional<QString> later = ask(document, "time(60)");
    ASSERT_TRUE(later.has_value());
    const QTime inAMinute = QTime::currentTime().addSecs(60);
    // The long time format includes the time zone as "t". It is taken out, and the space it leaves
    // is trimmed.
    const QString format = QLocale().timeFormat(QLocale::LongFormat).remove(QLatin1Char('t')).trimmed();
    // The clock may move on between the question and the expected value, so a text one second
    // earlier is accepted as well.
    EXPECT_TRUE(*later == QLocale().toString(inAMinute, format)
                || *later == QLocale().toString(inAMinute.addSecs(-1), format))
        << later->toStdString();

    // A saved job's file names.
    QTemporaryDir dir;
    // The options are global, so they go back to their defaults before the files folder is set.
    GetOptions() = COptions();
    GetOptions().FilesPath = dir.path();
    ui::ScriptedPrompt prompt;
    CTheDocument saved;
    ASSERT_TRUE(saved.NewJob());
    prompt.queueFile(dir.filePath("spring.day.qrx"));
    ASSERT_TRUE(saved.SaveJob());
    CInfoSource& source = saved.GetInfoJob().GetJobSource();
    EXPECT_EQ(ask(source, "filename"), text("spring.day.qrx"));
    EXPECT_EQ(ask(source, "JobFileName", "file"), text("spring.day.qrx"));
    // Only the last extension is removed: "spring.day.qrx" becomes "spring.day", not "spring".
    EXPECT_EQ(ask(source, "jobname"), text("spring.day"));
    EXPECT_EQ(ask(source, "pathfilename"), dir.filePath("spring.day.qrx"));
    EXPECT_EQ(ask(source, "jobpathfilename", "*"), none());
    ASSERT_TRUE(saved.CloseJob());
}

TEST_F(InfoSourcesTest, PatternsExpandThroughTheSource)
{
    CItemInfoSource subject(&doc.GetInfoJob(), "1");
    struct Case {
        const char* pattern;
        const char* expected;
    };
    // "@@" stands for one "@", so "@@@imageno." gives "@", then 7, then the full stop. A scope
    // goes before the key with a colon, and angle brackets or quotes mark where a key starts and
    // ends. Answers without a value, unknown keys and a lone "@" leave nothing behind, which is
    // why the teacher of the class yields "Smile//Class 1".
    const Case cases[] = {
        {"@firstname @lastname", "Anna Smith"},
        {"@@@imageno.", "@7."},
        {"<@\"Lastname\">", "<Smith>"},
        {"@file:motto/@folder:Teacher/@folder", "Smile//Class 1"},
        {"@<imageno>@", "7"},
        {"@ @nothing!", " !"},
        {"@:", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpandFieldPattern(subject, QString::fromLatin1(c.pattern)), QString::fromLatin1(c.expected))
            << c.pattern;
}

TEST_F(InfoSourcesTest, TheInterfaceDefaults)
{
    CFolderInfoSource folder(&doc.GetInfoJob(), "F1");
    EXPECT_FALSE(folder.IsMultiple());
    folder.MoveFirst();
    // A single source has one position, so there is no next one even directly after MoveFirst.
    EXPECT_FALSE(folder.MoveNext());
    folder.Close();
    com::Variant a, b;
    // Without a context this call must give the same result as GetInfo, as the comparison of both
    // variants checks.
    EXPECT_TRUE(folder.GetInfoWithContext(nullptr, nullptr, "Teacher", 0, &a, 0, 0));
    EXPECT_TRUE(folder.GetInfo(nullptr, "Teacher", 0, &b, 0, 0));
    EXPECT_EQ(a, b);
}
