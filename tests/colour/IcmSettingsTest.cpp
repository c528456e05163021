/*
 * Checks how colour settings are stored and read back, where each print target keeps its profile,
 * which profiles a target accepts, how profile bytes are read from files and jobs, and how the
 * manager reacts to job events. Most tests run a table of cases against stored values or a single
 * object that carries over from one case to the next, so the order of the rows can matter. The
 * last test ties the parts together: a lookup in the cache attaches the manager to the job, and
 * events from that job then empty the cache.
 */
#include "colour/IcmSettings.h"

#include "ColourTestSupport.h"

using namespace colour;
using namespace colour::test;

namespace {

const QString kSection = QStringLiteral("Color Management");

struct ClosingEvent : Event {};
struct OtherEvent : Event {};

// A fake job that owns its event source and hands out a plain pointer to it, so the job must
// outlive whoever is subscribed.
class EventfulJob : public FakeJob {
public:
    EventSource source;
    EventSource* JobEvents() override { return &source; }
    // Decides by the event's dynamic type; a null result from the cast simply means some other
    // event.
    bool IsJobClosingEvent(const Event& event) const override { return dynamic_cast<const ClosingEvent*>(&event) != nullptr; }
};

} // namespace

TEST(IcmSettings, IntentIsStoredInTheDialogsOrder)
{
    struct Case {
        int stored;      // missing: INT_MIN
        int intent;      // after loading
        int storedAgain; // after saving
    };
    // Stored values 1 and 2 swap places with intents 2 and 1, while 0 and 3 map to themselves.
    // Values outside the range, and a missing one, load as 0 and are saved back as 0.
    const Case cases[] = {
        {0, 0, 0}, {1, 2, 1}, {2, 1, 2}, {3, 3, 3}, {4, 0, 0}, {-1, 0, 0}, {INT_MIN, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        if (c.stored == INT_MIN) {
            settings::RegistryKey key;
            ASSERT_EQ(settings::RegistryKey::open(settings::Root::CurrentUser, settings::profilePath(kSection), true, &key), 0);
            // Has to be deleted outright, because saving in the previous turn has left a value
            // there.
            key.deleteValue(QStringLiteral("Intent"));
        } else {
            settings::writeProfileInt(kSection, QStringLiteral("Intent"), c.stored);
        }
        // A 7 must load as true and be saved as 1, so the stored number is normalised and not
        // merely copied.
        settings::writeProfileInt(kSection, QStringLiteral("Enabled"), 7);
        settings::writeProfileInt(kSection, QStringLiteral("SoftProofing"), 0);
        LoadColorManagementSettings();
        EXPECT_EQ(GetColorManagementSettings().intent, c.intent);
        EXPECT_TRUE(GetColorManagementSettings().enabled);
        EXPECT_FALSE(GetColorManagementSettings().softProofing);
        SaveColorManagementSettings();
        // The default 99 is not an expected result in any row, so a value that was never saved
        // cannot pass unnoticed.
        EXPECT_EQ(settings::getProfileInt(kSection, QStringLiteral("Intent"), 99), c.storedAgain);
        EXPECT_EQ(settings::getProfileInt(kSection, QStringLiteral("Enabled"), 99), 1);
    }
    EXPECT_EQ(intentToStored(7), -1);
    // The settings are shared by the whole process and this test has no ColourEnvironment, so it
    // puts the defaults back itself.
    GetColorManagementSettings() = ColorManagementSettings{};
}

TEST(IcmSettings, StandInPrintTarget)
{
    ColourEnvironment env;
    RegistryPrintTarget target;
    const QString print = QStringLiteral("Print");
    settings::writeProfileString(print, QStringLiteral("IcmProfile"), QStringLiteral("legacy.icc"));
    settings::writeProfileString(QStringLiteral("Print\\Printer"), QStringLiteral("Name"), QStringLiteral("Studio Printer"));
    settings::writeProfileString(QStringLiteral("Print\\Printer"), QStringLiteral("ICMProfile"), QStringLiteral("printer.icc"));
    struct Case {
        int kind;
        QString before; // with only the legacy key for files
        QString name;
    };
    // Before they have a profile of their own, the print job file and the bitmap files fall back
    // to the legacy key. The printer has its own entry, and the last two targets start with
    // nothing.
    const Case cases[] = {
        {TargetPrinter, "printer.icc", "Studio Printer"},
        {TargetPrintJobFile, "legacy.icc", ""},
        {TargetBitmapFiles, "legacy.icc", ""},
        {TargetBmpDump, "", ""},
        {TargetPdf, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        settings::writeProfileInt(print, QStringLiteral("ToScript"), c.kind);
        EXPECT_EQ(target.TargetKind(), c.kind);
        EXPECT_EQ(target.TargetName(), c.name);
        EXPECT_EQ(target.GetTargetIcmProfile(), c.before);
        EXPECT_TRUE(target.SetTargetIcmProfile(QStringLiteral("new-%1.icc").arg(c.kind)));
        // Setting a profile for the PDF target reports success, yet reading it back gives an empty
        // name.
        EXPECT_EQ(target.GetTargetIcmProfile(), c.kind == TargetPdf ? QString() : QStringLiteral("new-%1.icc").arg(c.kind));
    }
    EXPECT_EQ(settings::getProfileString(QStringLiteral("Print\\Printer"), QStringLiteral("ICMProfile")), "new-0.icc");
    EXPECT_EQ(settings::getProfileString(print, QStringLiteral("IcmProfileKRW")), "new-1.icc");
    // Still holds new-2 after the later rows ran, so the bitmap dump keeps its profile under a
    // different key.
    EXPECT_EQ(settings::getProfileString(print, QStringLiteral("IcmProfileBitmap")), "new-2.icc");
    // An unknown kind is treated as the printer.
    settings::writeProfileInt(print, QStringLiteral("ToScript"), 7);
    EXPECT_EQ(target.TargetKind(), TargetPrinter);
    settings::writeProfileInt(print, QStringLiteral("ToScript"), 0);
}

TEST(IcmSettings, TargetsAcceptTheirProfiles)
{
    const std::uint32_t prtr = cmsSigOutputClass, mntr = cmsSigDisplayClass, spac = cmsSigColorSpaceClass, scnr = cmsSigInputClass;
    const std::uint32_t rgb = cmsSigRgbData, cmyk = cmsSigCmykData, gray = cmsSigGrayData;
    struct Case {
        int kind;
        std::uint32_t cls, space;
        bool accepted;
    };
    // Class and colour space must both fit. An RGB output, display or colour-space profile suits
    // the printer, but an input profile does not. Only the print job file takes CMYK, and even
    // there grey data and input profiles are refused.
    const Case cases[] = {
        {TargetPrinter, prtr, rgb, true},        {TargetPrinter, prtr, cmyk, false},      {TargetPrinter, mntr, rgb, true},
        {TargetPrinter, spac, rgb, true},        {TargetPrinter, scnr, rgb, false},       {TargetBitmapFiles, prtr, cmyk, false},
        {TargetBmpDump, prtr, cmyk, false},      {TargetPrintJobFile, prtr, cmyk, true},  {TargetPrintJobFile, prtr, rgb, true},
        {TargetPrintJobFile, prtr, gray, false}, {TargetPrintJobFile, scnr, cmyk, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TargetAcceptsProfile(c.kind, c.cls, c.space), c.accepted) << c.kind << " " << c.cls << " " << c.space;
}

TEST(IcmSettings, ReadingProfileFiles)
{
    ColourEnvironment env;
    QByteArray bytes;
    QString error;
    EXPECT_EQ(ReadProfileFile(QString(), bytes, error), ICM_E_NOPROFILE);
    EXPECT_EQ(ReadProfileFile("../up.icc", bytes, error), hresultFromWin32(123));
    EXPECT_EQ(ReadProfileFile("missing.icc", bytes, error), ICM_E_PROFILENOTFOUND);
    EXPECT_TRUE(error.contains("missing.icc"));
    const QByteArray profile = narrowPrinterProfile();
    env.add("p.icc", profile);
    ASSERT_EQ(ReadProfileFile("p.icc", bytes, error), S_OK);
    EXPECT_EQ(bytes, profile);
    // On success the error argument carries the full path of the file that was read, so a filled
    // string does not by itself mean failure.
    EXPECT_EQ(error, env.iccFolder() + "/p.icc");
    // An empty stored name for the target: the printer streams nothing.
    IcmPrinter printer;
    EXPECT_EQ(printer.ReadProfile(bytes, error), ICM_E_NOPROFILE);
}

TEST(IcmSettings, DocReaderBounds)
{
    FakeJob job;
    job.profiles[-2] = QByteArray(3000, 'x');
    iccDocReader reader(&job, -2);
    char buffer[16];
    struct Case {
        std::uint64_t offset;
        std::size_t count;
        int expected;
    };
    // With 3000 bytes, 2984 + 16 ends exactly at the limit and 2985 + 16 is one too many. An empty
    // read at 3000 is allowed, at 3001 it is not. With a 64-bit size, 16 + (2^64 - 8) wraps to 8
    // and would look valid if only the sum were compared.
    const Case cases[] = {
        {0, 16, 0},
        {2984, 16, 0},
        {2985, 16, -2},
        {3000, 0, 0},
        {3001, 0, -2},
        {~std::uint64_t(0), 16, -2},
        {16, std::size_t(-8), -2}, // offset + count wraps
    };
    for (const Case& c : cases)
        EXPECT_EQ(reader.read(c.offset, buffer, c.count), c.expected) << c.offset << " " << c.count;
    // Seven reads, some of them refused, share a single load of the job's data.
    EXPECT_EQ(job.reads, 1); // loaded once

    FakeJob empty;
    iccDocReader none(&empty, -1);
    // A job without data and a missing job both give -1, which keeps them apart from the -2 for a
    // range outside the data.
    EXPECT_EQ(none.read(0, buffer, 4), -1);
    iccDocReader noJob(nullptr, -2);
    EXPECT_EQ(noJob.read(0, buffer, 4), -1);
}

TEST(IcmSettings, ManagerFollowsTheJob)
{
    ColourEnvironment env;
    EventfulJob job;
    job.codes[-2] = 2;
    SetJobProfiles(&job);
    IcmCache& cache = IcmCache::instance();
    {
        // The scope ends the document and the space before any event is fired, so the entry
        // counted below is held by the cache alone.
        IcmDocument document(-2);
        IcmSpace space;
        ASSERT_EQ(cache.GetDocumentColorSpace(document, 0, space), S_OK);
    }
    EXPECT_TRUE(IcmManager::Instance().IsAttached());
    EXPECT_EQ(cache.documentCount(), 1u);
    OtherEvent other;
    // An event that does not close the job must leave the entries in place.
    job.source.Fire(&other);
    EXPECT_EQ(cache.documentCount(), 1u);
    ClosingEvent closing;
    job.source.Fire(&closing);
    EXPECT_EQ(cache.documentCount(), 0u);

    // The job goes away: the manager detaches and the entries go with it.
    {
        IcmDocument document(-2);
        IcmSpace space;
        ASSERT_EQ(cache.GetDocumentColorSpace(document, 0, space), S_OK);
    }
    // Dropping all subscriptions stands for the end of the job. The manager has to learn of it and
    // clear the entries without a closing event.
    job.source.UnsubscribeAll();
    EXPECT_FALSE(IcmManager::Instance().IsAttached());
    EXPECT_EQ(cache.documentCount(), 0u);
}
