/*
 * Drives the colour management dialog through its pages and widgets without putting it on the
 * screen, then checks the lists, the messages and the settings it writes. The fixture fills a
 * colour directory with one printer, one display and one scanner profile, and a scripted prompt
 * plays the user: it answers file dialogs from a queue and records the messages. A dialog takes
 * its state from the stored settings when it is built, so a test writes settings and sets the
 * desktop profile before building one. The settings, the print target and the profile cache are
 * shared by the process, so a test that changes them has to undo it or rely on the reset in SetUp.
 */
#include "colour/ui/ColorManagementDialog.h"

#include "../ColourTestSupport.h"

#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"

#include <QCheckBox>
#include <QRadioButton>

#include <QComboBox>

using namespace colour;
using namespace colour::test;

namespace {

// The framework builds a new fixture for each test, so the environment and the prompt's records
// start afresh; the colour management settings do not belong to it and are reset by hand.
class ColorManagementDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        addColorManagementStrings();
        // The value kept here is queued later as a file to load, so that the Display tab can
        // refuse it.
        printer = env.add("studio-printer.icc", narrowPrinterProfile());
        // This profile and the scanner's below have the same gamma, primaries and white point.
        // Only class and description differ, so the class alone explains why one is listed and the
        // other is not.
        env.add("another.icc", makeRgbProfile(2.2, {{0.64, 0.33, 1}, {0.3, 0.6, 1}, {0.15, 0.06, 1}}, {0.3127, 0.329, 1},
                                              cmsSigDisplayClass, "Another Monitor"));
        env.add("scanner.icc", makeRgbProfile(2.2, {{0.64, 0.33, 1}, {0.3, 0.6, 1}, {0.15, 0.06, 1}}, {0.3127, 0.329, 1},
                                              cmsSigInputClass, "A Scanner"));
        // The function hands out a reference to shared settings, which would otherwise carry an
        // enabled state from one test into the next.
        GetColorManagementSettings() = ColorManagementSettings{false, false, 0};
    }

    // Finds the first entry by its visible text, not its file name. It gives -1 when there is
    // none, which the tests also use to assert absence.
    int indexOf(const CColorManagementPrinterPpg& page, const QString& shown)
    {
        for (int i = 0; i < int(page.entries().size()); ++i)
            if (page.entries()[std::size_t(i)].shown() == shown)
                return i;
        return -1;
    }

    ColourEnvironment env;
    // With no file queued, a file dialog counts as cancelled; it is still recorded in
    // fileDialogs().
    ui::ScriptedPrompt prompt;
    QString printer;
};

} // namespace

// Checks the order of the printer list: profiles first, then the separator, then "Load..." at the
// very end. Only RGB profiles of a class usable for a printer may appear.
TEST_F(ColorManagementDialog, ListsProfilesWithSeparatorAndLoad)
{
    CColorManagementDlg dialog;
    const auto& page = *dialog.printer();
    const auto& entries = page.entries();
    // The studio printer, the other monitor, the separator and "Load..." make four; the system's
    // own profiles may add more.
    ASSERT_GE(entries.size(), 4u);
    EXPECT_TRUE(entries.back().isLoad);
    EXPECT_EQ(entries.back().description, "Load...");
    EXPECT_TRUE(entries[entries.size() - 2].isSeparator);
    const int studio = indexOf(page, "Narrow Test Printer");
    ASSERT_GE(studio, 0);
    EXPECT_EQ(entries[std::size_t(studio)].fileName, "studio-printer.icc"); // relative to the colour directory
    EXPECT_GE(indexOf(page, "Another Monitor"), 0);
    EXPECT_EQ(indexOf(page, "A Scanner"), -1);       // an input profile is no printer's
    EXPECT_EQ(indexOf(page, "Gray.icc"), -1);        // the system's grey display profile: not RGB
    EXPECT_EQ(page.selection(), -1);                 // the target has no profile yet
    // Nothing follows the two blanks, which are part of the expected text.
    EXPECT_EQ(page.titleLabel()->text(), "Printing to  ");
    // The combo box has one row per entry, separator included, so an entry index is also a row
    // number.
    EXPECT_EQ(page.list()->count(), int(entries.size()));
}

// The separator can never stay selected; which neighbour gets the selection depends on the
// direction of the move.
TEST_F(ColorManagementDialog, SeparatorsAreSteppedOver)
{
    CColorManagementDlg dialog;
    auto& page = *dialog.printer();
    // "Load..." is last and the separator just before it: with 4 entries the separator is 2 and
    // "Load..." is 3.
    const int separator = int(page.entries().size()) - 2;
    // Upwards from "Load...": onto the entry above the separator.
    page.selectIndex(separator - 1);
    page.selectIndex(separator + 1); // "Load..." asks for a file: cancelled, the selection comes back
    // A cancelled file dialog has to restore the earlier selection, or "Load..." itself would stay
    // chosen as if it were a profile.
    EXPECT_EQ(page.selection(), separator - 1);
    page.selectIndex(0);
    page.selectIndex(separator);             // moving down onto the separator lands on "Load..."
    // The records were not cleared in between, so this counts the dialog from the first choice of
    // "Load..." as well.
    EXPECT_EQ(prompt.fileDialogs().size(), 2u); // and asks for a file, cancelled again
    EXPECT_EQ(page.selection(), 0);
}

// Sends files of several kinds through "Load...". A refused file must leave both the selection and
// the list alone; an accepted one adds an entry and selects it.
TEST_F(ColorManagementDialog, LoadingProfiles)
{
    // Deletes its files when it goes out of scope, so it has to outlive the page's use of them.
    QTemporaryDir files;
    const QString good = writeFile(files.path() + "/loaded.icc", makeRgbProfile(1.8, {{0.6, 0.33, 1}, {0.3, 0.55, 1}, {0.16, 0.08, 1}},
                                                                                 {0.3457, 0.3585, 1}, cmsSigOutputClass, "Loaded Printer"));
    const QString input = writeFile(files.path() + "/input.icc", makeRgbProfile(2.2, {{0.64, 0.33, 1}, {0.3, 0.6, 1}, {0.15, 0.06, 1}},
                                                                                {0.3127, 0.329, 1}, cmsSigInputClass, "Input"));
    const QString text = writeFile(files.path() + "/text.icc", QByteArray("this is no colour profile, only words and more words"));
    QDir(files.path()).mkdir("folder.icc");
    struct Case {
        QString file;
        int message; // 0: none, loaded
    };
    // Readable profiles of the wrong kind (an input class, a grey space) share one message, while
    // plain text and a folder get their own. The good file comes last because it changes the list
    // and the steps after the loop build on it.
    const Case cases[] = {
        {input, 1601},
        {systemProfile("Gray.icc"), 1601},
        {text, 1614},
        {files.path() + "/folder.icc", 1615},
        {good, 0},
    };
    CColorManagementDlg dialog;
    auto& page = *dialog.printer();
    // A new page has selection -1; choosing a real entry first gives the refused cases something
    // to return to.
    page.selectIndex(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // Without this the message count below would include those of earlier cases.
        prompt.clearRecords();
        const int before = page.selection();
        const std::size_t count = page.entries().size();
        prompt.queueFile(c.file);
        // The index of "Load..." is taken from the current size, since a successful load moves it
        // down by one.
        page.selectIndex(int(page.entries().size()) - 1);
        if (c.message) {
            // Asserted, not merely expected, because the next line reads the first message.
            ASSERT_EQ(prompt.messages().size(), 1u);
            EXPECT_EQ(prompt.messages()[0].text, ui::loadString(c.message));
            EXPECT_EQ(page.selection(), before);
            EXPECT_EQ(page.entries().size(), count);
        } else {
            EXPECT_TRUE(prompt.messages().empty());
            EXPECT_EQ(page.entries()[std::size_t(page.selection())].description, "Loaded Printer");
            // A file outside the colour directory is kept by its full path, whereas an installed
            // one is known by its file name alone.
            EXPECT_EQ(page.profile(), good);
            EXPECT_EQ(page.pathLabel()->fullText(), good);
            EXPECT_EQ(page.copyrightLabel()->fullText(), "No copyright, test profile");
        }
    }
    // The same file again is simply selected.
    page.selectIndex(0);
    prompt.queueFile(good);
    const std::size_t count = page.entries().size();
    page.selectIndex(int(page.entries().size()) - 1);
    // Loading a file that is already listed must not add a second entry for it.
    EXPECT_EQ(page.entries().size(), count);
    EXPECT_EQ(page.profile(), good);
    // The loaded entry sits after the separator: moving up onto it lands on the entry above.
    int separator = 0;
    // Finds the separator from the top; the list always holds one before "Load...", so the search
    // ends.
    while (!page.entries()[std::size_t(separator)].isSeparator)
        ++separator;
    ASSERT_EQ(page.selection(), separator + 1);
    page.selectIndex(separator);
    // The selection was below the separator, so the move counts as upwards and passes over it to
    // the entry above, the reverse of the move down tested earlier.
    EXPECT_EQ(page.selection(), separator - 1);
}

// Apply is all or nothing: when it returns false, one message has been shown and the shared
// settings are as before.
TEST_F(ColorManagementDialog, ApplyStoresOrSaysWhatIsMissing)
{
    CColorManagementDlg dialog;
    // Enabling without choosing a printer profile is the incomplete state that apply has to
    // refuse.
    dialog.basics()->enabledBox()->setChecked(true);
    dialog.basics()->intentList()->setCurrentIndex(1); // "Saturation"
    dialog.basics()->softProofingButton()->setChecked(true);
    EXPECT_FALSE(dialog.apply());
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_EQ(prompt.messages()[0].text, "A printer profile is required when color management is enabled.");
    EXPECT_FALSE(GetColorManagementSettings().enabled);

    auto& page = *dialog.printer();
    page.selectIndex(indexOf(page, "Narrow Test Printer"));
    ASSERT_TRUE(dialog.apply());
    EXPECT_TRUE(GetColorManagementSettings().enabled);
    EXPECT_TRUE(GetColorManagementSettings().softProofing);
    // Row 1 of the list is stored as intent 2, so the row number must not be taken for the intent
    // value.
    EXPECT_EQ(GetColorManagementSettings().intent, 2);
    EXPECT_EQ(settings::getProfileString(QStringLiteral("Print\\Printer"), QStringLiteral("ICMProfile")), "studio-printer.icc");

    // A target that cannot store the profile: told, and nothing changes.
    struct Refusing : RegistryPrintTarget {
        // Only the storing step fails; the rest of the target behaves as the base class does.
        bool SetTargetIcmProfile(const QString&, QString* error) override
        {
            *error = QStringLiteral("The print settings are read-only");
            return false;
        }
    } refusing;
    // The target is a local object held by pointer, so it has to be taken out again before the
    // test returns.
    SetPrintTarget(&refusing);
    // The successful apply above left the settings enabled. Clearing them lets the last check show
    // that the failed apply did not switch them on again.
    GetColorManagementSettings() = ColorManagementSettings{};
    prompt.clearRecords();
    EXPECT_FALSE(dialog.apply());
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_EQ(prompt.messages()[0].text, "The print settings are read-only");
    EXPECT_FALSE(GetColorManagementSettings().enabled);
    SetPrintTarget(nullptr);
}

// A stored profile whose file is missing stays visible and selected instead of being dropped, so
// that opening the dialog does not lose the user's setting.
TEST_F(ColorManagementDialog, StaleProfileShowsByFileName)
{
    // Written before the dialog is built, because the page picks its initial selection at
    // construction.
    settings::writeProfileString(QStringLiteral("Print\\Printer"), QStringLiteral("ICMProfile"), QStringLiteral("gone.icc"));
    CColorManagementDlg dialog;
    const auto& page = *dialog.printer();
    ASSERT_GE(page.selection(), 0);
    EXPECT_EQ(page.entries()[std::size_t(page.selection())].shown(), "gone.icc");
    EXPECT_EQ(page.profile(), "gone.icc");
    // The stale entry takes the place right before "Load...".
    EXPECT_TRUE(page.entries()[std::size_t(page.selection()) + 1].isLoad);
    EXPECT_EQ(page.list()->currentText(), "gone.icc");
}

namespace {

// The desktop as the shell would report it.
class SetDesktop : public ADesktopProfile {
public:
    explicit SetDesktop(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    // Returns false for empty bytes, which is how the tests play a desktop without a profile. The
    // origin text reappears in the tab as "(from the X server's _ICC_PROFILE)".
    bool ReadDesktopProfile(QByteArray& bytes, QString& origin) override
    {
        bytes = m_bytes;
        origin = QStringLiteral("the X server's _ICC_PROFILE");
        return !bytes.isEmpty();
    }

private:
    QByteArray m_bytes;
};

} // namespace

// The Display tab says which profile the display has and where it came from, and its choice is
// the setting that stands over the desktop's.
TEST_F(ColorManagementDialog, DisplayTabShowsAndChoosesTheDisplayProfile)
{
    const QByteArray adobe = fileBytes(systemProfile("compatibleWithAdobeRGB1998.icc"));
    struct Case {
        const char* what;
        QByteArray desktop;
        const char* chosen; // the description picked in the list; empty: the desktop's entry
        const char* inUse;  // what the tab shows before OK
        const char* after;  // what it shows in a dialog opened after OK
        const char* setting;
    };
    const Case cases[] = {
        {"no desktop profile", {}, "", "(the desktop sets no profile)", "(the desktop sets no profile)", ""},
        {"the desktop's", adobe, "", "(from the X server's _ICC_PROFILE)", "(from the X server's _ICC_PROFILE)", ""},
        {"chosen over the desktop's", adobe, "Another Monitor", "(from the X server's _ICC_PROFILE)",
         "Another Monitor (chosen below)", "another.icc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Forgets the choice an earlier case stored, so that each case begins at the desktop's
        // entry.
        settings::writeProfileString(QStringLiteral("Color Management"), QStringLiteral("DisplayProfile"), QString());
        // Set before the dialog exists, since the tab describes the desktop's profile as soon as
        // it is built.
        IcmCache::instance().SetDesktopProfile(std::make_shared<SetDesktop>(c.desktop));
        {
            // The inner block ends this dialog before another is opened, so the second one can
            // only know the choice from the stored setting.
            CColorManagementDlg dialog;
            CColorManagementDisplayPpg& page = *dialog.display();
            EXPECT_TRUE(page.inUseLabel()->text().endsWith(QLatin1String(c.inUse))) << page.inUseLabel()->text().toStdString();
            // Row 0 is the desktop's own entry, selected while no display profile is stored.
            EXPECT_EQ(page.list()->currentIndex(), 0);
            // Scanner and printer profiles are no display's; the installed monitor profile is offered.
            EXPECT_EQ(page.list()->findText("A Scanner"), -1);
            EXPECT_EQ(page.list()->findText("Narrow Test Printer"), -1);
            // Must be above 0, not merely found, because row 0 does not stand for an installed
            // profile.
            ASSERT_GT(page.list()->findText("Another Monitor"), 0);
            if (*c.chosen)
                page.list()->setCurrentIndex(page.list()->findText(c.chosen));
            // No printer profile is chosen here, yet apply succeeds, because colour management is
            // switched off in this test.
            ASSERT_TRUE(dialog.apply());
            EXPECT_EQ(settings::getProfileString(QStringLiteral("Color Management"), QStringLiteral("DisplayProfile")),
                      QString::fromLatin1(c.setting));
        }
        CColorManagementDlg reopened;
        EXPECT_TRUE(reopened.display()->inUseLabel()->text().endsWith(QLatin1String(c.after)))
            << reopened.display()->inUseLabel()->text().toStdString();
        EXPECT_EQ(reopened.display()->setting(), QString::fromLatin1(c.setting));
    }

    // "Load..." takes a display profile from a file and refuses a printer's.
    CColorManagementDlg dialog;
    // The last case left "another.icc" stored, so this page starts on that profile and not on row
    // 0.
    CColorManagementDisplayPpg& page = *dialog.display();
    QTemporaryDir files;
    const QString monitor = writeFile(files.path() + "/desk.icc", makeRgbProfile(2.2, {{0.64, 0.33, 1}, {0.3, 0.6, 1}, {0.15, 0.06, 1}},
                                                                                 {0.3127, 0.329, 1}, cmsSigDisplayClass, "Desk Monitor"));
    const int before = page.list()->currentIndex();
    prompt.clearRecords();
    // A valid RGB profile, refused only for being a printer's.
    prompt.queueFile(printer);
    page.list()->setCurrentIndex(page.list()->count() - 1);
    EXPECT_EQ(page.list()->currentIndex(), before);
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_EQ(prompt.messages()[0].text, "Sorry, that is not an RGB display profile.");
    // A display profile cut short by a copy is one, only damaged: it is refused for its damage.
    const QString cut = writeFile(files.path() + "/cut.icc", fileBytes(systemProfile("LStar-RGB.icc")).left(300));
    // The ICC header takes the first 128 bytes, so a cut at 300 keeps the class and colour space
    // readable while the data behind them is lost.
    prompt.clearRecords();
    prompt.queueFile(cut);
    page.list()->setCurrentIndex(page.list()->count() - 1);
    EXPECT_EQ(page.list()->currentIndex(), before);
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_TRUE(prompt.messages()[0].text.startsWith("Sorry, that display profile cannot be used."))
        << prompt.messages()[0].text.toStdString();
    EXPECT_TRUE(prompt.messages()[0].text.contains(QStringLiteral("\"%1\" is cut short").arg(cut)))
        << prompt.messages()[0].text.toStdString();
    prompt.queueFile(monitor);
    page.list()->setCurrentIndex(page.list()->count() - 1);
    EXPECT_EQ(page.list()->currentText(), "Desk Monitor");
    // Like the printer page, the tab keeps a file from elsewhere by its full path.
    EXPECT_EQ(page.setting(), monitor);
    // The cache outlives the test, and later tests must not see this desktop.
    IcmCache::instance().SetDesktopProfile(nullptr);
}
