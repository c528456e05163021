// The images lists' colour profiles: "@ICM" values read as stored, embedded profiles handed out
// in pieces, jobs of the older layout (one root-level "@ICM") taken over by both lists, and the
// temporary files of that take-over gone when the job closes.
#include "JobFiles.h"
#include "JobFolderTest.h"

#include "colour/IcmSettings.h"
#include "document/Document.h"
#include "platform/storage/Storage.h"

#include <QDir>

#include <cerrno>

#include <gtest/gtest.h>

using namespace jobfiles;

namespace {

const QStringList kRootIcm = {"@ICM"};
const QStringList kIndividualIcm = {"@Images-Individual", "@ICM"};
const QStringList kGroupIcm = {"@Images-Group", "@ICM"};

QByteArray word(std::int32_t value) { return QByteArray(reinterpret_cast<const char*>(&value), 4); }

// Bytes of a profile larger than one transfer block, none of its blocks alike.
QByteArray bigProfile()
{
    QByteArray bytes(600'001, '\0');
    std::uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return bytes;
}

// Collects what the document hands out, refusing from a given piece on.
struct Collector : CTheDocument::ColorProfileStreamOut {
    int refuseAt = -1;
    std::vector<std::size_t> pieces;
    QByteArray bytes;
    bool write(const char* data, std::size_t count) override
    {
        if (int(pieces.size()) == refuseAt)
            return false;
        pieces.push_back(count);
        bytes.append(data, qsizetype(count));
        return true;
    }
};

class DocumentIcmTest : public JobFolderTest {
protected:
    void SetUp() override
    {
        JobFolderTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(temporaryFolder()));
        m_savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", temporaryFolder().toLocal8Bit());
        colour::GetColorManagementSettings() = colour::ColorManagementSettings();
    }
    void TearDown() override
    {
        if (m_savedTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_savedTmp);
        colour::GetColorManagementSettings() = colour::ColorManagementSettings();
    }
    QString temporaryFolder() const { return path("tmp"); }
    QStringList profileFiles() const { return QDir(temporaryFolder()).entryList({"~xo*"}, QDir::Files); }

    // A job of the layout before the lists had profiles of their own: none in the lists, the
    // given bytes (if any) at the root.
    QString olderLayoutJob(const QString& name, const QByteArray& root)
    {
        const QString file = path(name);
        makeJob(file);
        removeElement(file, kIndividualIcm);
        removeElement(file, kGroupIcm);
        if (!root.isNull())
            putStream(file, kRootIcm, root);
        return file;
    }

    QByteArray m_savedTmp;
};

} // namespace

TEST_F(DocumentIcmTest, StoredValuesReadAsTheyMean)
{
    struct Case {
        const char* what;
        QByteArray stored; // the list's "@ICM"; null: none
        QByteArray root;   // the root-level "@ICM"; null: none
        std::int32_t value;
        int state;
        bool read; // ReadColorProfile's answer
    };
    const Case cases[] = {
        {"no stream anywhere", {}, {}, 0, 1, false},
        {"a choice", word(1), {}, 1, 1, false},
        {"no colour space", word(-1), {}, -1, 1, false},
        {"-2 with nothing after it", word(-2), {}, 0, 1, false},
        {"too short for a value", QByteArray("\xFE\xFF\xFF", 3), {}, 0, 1, false},
        {"an empty stream", QByteArray(""), {}, 0, 1, false},
        {"embedded bytes", word(-2) + "ICC", {}, -2, 1, true},
        {"the list's own stream wins over the root's", word(3), word(-2) + "ICC", 3, 1, false},
        {"the root's choice is taken over", {}, word(5), 5, 2, false},
        {"the root's bare -2 is taken over as none", {}, word(-2), 0, 2, false},
        {"the root's bytes are taken over", {}, word(-2) + "ICC", -2, 2, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = olderLayoutJob(QStringLiteral("values%1.qrx").arg(n++), c.root);
        if (!c.stored.isNull())
            putStream(file, kIndividualIcm, c.stored);
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(file, false));
        EXPECT_EQ(doc.ExtractColorProfile(CTheDocument::kIndividualImages), c.value);
        EXPECT_EQ(doc.GetColorProfileEntry(CTheDocument::kIndividualImages).state, c.state);
        Collector sink;
        EXPECT_EQ(doc.ReadColorProfile(sink, CTheDocument::kIndividualImages), c.read);
        if (c.read) {
            EXPECT_EQ(sink.bytes, QByteArray("ICC"));
        }
        // Asking is no change: the job is not modified by it.
        EXPECT_FALSE(doc.IsDirty());
    }
}

// A job of the older layout: the first list asked takes the root's profile into a temporary
// file; at the save both lists, the one never asked included, write it into their own storage,
// and the root-level stream goes. Closing deletes the temporary file.
TEST_F(DocumentIcmTest, TheOlderLayoutIsTakenOverByBothListsAndItsTemporaryFileGoesAtClose)
{
    const QByteArray profile = bigProfile();
    const QString file = olderLayoutJob("older.qrx", word(-2) + profile);
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(file, false));
        EXPECT_TRUE(profileFiles().isEmpty()) << "nothing is taken over before it is asked";
        ASSERT_EQ(doc.ExtractColorProfile(CTheDocument::kIndividualImages), -2);
        EXPECT_EQ(profileFiles().size(), 1);

        Collector sink;
        ASSERT_TRUE(doc.ReadColorProfile(sink, CTheDocument::kIndividualImages));
        EXPECT_EQ(sink.bytes, profile);
        EXPECT_EQ(sink.pieces, (std::vector<std::size_t>{262144, 262144, 600'001 - 2 * 262144}));

        doc.SetNotes(QStringLiteral("changed"));
        ASSERT_TRUE(doc.SaveJob());
        // Colour management reads the same bytes through the document.
        colour::iccDocReader reader(colour::JobProfiles(), CTheDocument::kGroupImages);
        ASSERT_TRUE(reader.load());
        EXPECT_EQ(reader.bytes(), profile);
        ASSERT_TRUE(doc.CloseJob());
        EXPECT_TRUE(profileFiles().isEmpty()) << profileFiles().join(' ').toStdString();
    }
    EXPECT_TRUE(streamBytes(file, kRootIcm).isNull());
    EXPECT_EQ(streamBytes(file, kIndividualIcm), word(-2) + profile);
    EXPECT_EQ(streamBytes(file, kGroupIcm), word(-2) + profile);

    QString error;
    const QString listing = olefileListing(file, {"@Images-Individual/@ICM", "@Images-Group/@ICM"}, &error);
    if (listing.isEmpty())
        GTEST_SKIP() << "olefile is not available: " << error.toStdString();
    EXPECT_FALSE(listing.split('\n').contains("@ICM"));
    EXPECT_TRUE(listing.contains("@Images-Individual/@ICM " + md5(word(-2) + profile))) << listing.toStdString();
    EXPECT_TRUE(listing.contains("@Images-Group/@ICM " + md5(word(-2) + profile))) << listing.toStdString();

    // Read back from the lists' own streams, in the same pieces.
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, true));
    Collector sink;
    ASSERT_TRUE(doc.ReadColorProfile(sink, CTheDocument::kGroupImages));
    EXPECT_EQ(sink.bytes, profile);
    EXPECT_EQ(sink.pieces.size(), 3u);
    EXPECT_TRUE(profileFiles().isEmpty());
}

TEST_F(DocumentIcmTest, ASinkThatRefusesStopsTheTransfer)
{
    const QByteArray profile = bigProfile();
    const QString stored = olderLayoutJob("stored.qrx", {});
    putStream(stored, kIndividualIcm, word(-2) + profile);
    const QString older = olderLayoutJob("older.qrx", word(-2) + profile);
    for (const QString& file : {stored, older}) {
        for (int refuseAt : {0, 1, 2}) {
            SCOPED_TRACE(file.toStdString() + " refusing piece " + std::to_string(refuseAt));
            CTheDocument doc;
            ASSERT_TRUE(doc.OpenJobFile(file, true));
            Collector sink;
            sink.refuseAt = refuseAt;
            EXPECT_FALSE(doc.ReadColorProfile(sink, CTheDocument::kIndividualImages));
            EXPECT_EQ(sink.pieces.size(), std::size_t(refuseAt));
            // The next reader starts again from the first byte.
            Collector again;
            EXPECT_TRUE(doc.ReadColorProfile(again, CTheDocument::kIndividualImages));
            EXPECT_EQ(again.bytes, profile);
        }
    }
}

TEST_F(DocumentIcmTest, OnlyChangedSettingsAreWrittenAndABareRootMinusTwoBecomesNone)
{
    // Never changed: nothing written, the older root-level stream left where it is.
    const QString untouched = olderLayoutJob("untouched.qrx", word(7));
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(untouched, false));
        doc.SetNotes(QStringLiteral("changed"));
        ASSERT_TRUE(doc.SaveJob());
    }
    EXPECT_TRUE(streamBytes(untouched, kIndividualIcm).isNull());
    EXPECT_EQ(streamBytes(untouched, kRootIcm), word(7));

    // Taken over, the root's bare -2 is written as none.
    const QString bare = olderLayoutJob("bare.qrx", word(-2));
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(bare, false));
        EXPECT_EQ(doc.ExtractColorProfile(CTheDocument::kIndividualImages), 0);
        ASSERT_TRUE(doc.SaveJob());
    }
    EXPECT_EQ(streamBytes(bare, kIndividualIcm), word(0));
    EXPECT_EQ(streamBytes(bare, kGroupIcm), word(0));
    EXPECT_TRUE(streamBytes(bare, kRootIcm).isNull());

    // Setting: 0 and -2 are refused; the value held already changes nothing; a shorter value
    // cuts the longer stream it replaces.
    const QString file = path("set.qrx");
    makeJob(file);
    putStream(file, kGroupIcm, word(-2) + "a long profile");
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(file, false));
    EXPECT_FALSE(doc.SetColorProfileEntry(0, true, CTheDocument::kGroupImages));
    EXPECT_FALSE(doc.SetColorProfileEntry(-2, true, CTheDocument::kGroupImages));
    EXPECT_EQ(doc.ExtractColorProfile(CTheDocument::kIndividualImages), 1); // as every new job
    EXPECT_TRUE(doc.SetColorProfile(true, CTheDocument::kIndividualImages));
    EXPECT_FALSE(doc.IsDirty());
    EXPECT_TRUE(doc.SetColorProfileEntry(4, true, CTheDocument::kGroupImages));
    EXPECT_TRUE(doc.IsDirty());
    ASSERT_TRUE(doc.SaveJob());
    ASSERT_TRUE(doc.CloseJob());
    EXPECT_EQ(streamBytes(file, kGroupIcm), word(4));
    EXPECT_EQ(streamBytes(file, kIndividualIcm), word(1));
}

// The check after an open: with colour management on, a list without a profile gets the default,
// and one whose profile cannot be read is switched off with message 1809.
TEST_F(DocumentIcmTest, TheColourSpaceCheckAfterAnOpen)
{
    const QByteArray profile = bigProfile();
    const QString file = olderLayoutJob("check.qrx", word(-2) + profile);
    {
        CTheDocument doc;
        ASSERT_NE(doc.OpenDocumentFile(file), nullptr);
        EXPECT_EQ(doc.GetColorProfileEntry(CTheDocument::kIndividualImages).state, 0) << "colour management is off";
    }

    colour::GetColorManagementSettings().enabled = true;
    // A temporary folder that is not there: the take-over cannot make its file.
    qputenv("TMPDIR", path("missing/tmp").toLocal8Bit());
    CTheDocument doc;
    ASSERT_NE(doc.OpenDocumentFile(file), nullptr);
    for (std::int32_t list : {CTheDocument::kIndividualImages, CTheDocument::kGroupImages}) {
        EXPECT_EQ(doc.GetColorProfileEntry(list).value, -1);
        EXPECT_EQ(doc.GetColorProfileEntry(list).state, 2);
    }
    ASSERT_EQ(prompt.messages().size(), 2u);
    EXPECT_TRUE(prompt.messages()[0].text.startsWith("Unable to read the color space information from this file."));
    EXPECT_FALSE(doc.IsDirty());

    try {
        doc.ReleaseColorProfileFiles();
        doc.ExtractColorProfile(CTheDocument::kIndividualImages);
        FAIL() << "the take-over has no folder for its file";
    } catch (const CMyException& error) {
        EXPECT_EQ(std::uint32_t(error.Error()), 0x80070000u | ENOENT) << error.what();
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains("DocumentIcm")) << error.what();
    }
}
