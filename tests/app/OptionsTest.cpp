/*
 * Follows the program options from stored profile values through the Options sheet and back. Some
 * cases write raw values into the profile, load them and compare fields, or save and look at the
 * keys again. Others work on the sheet and its pages directly, or go through OnOptions with a
 * runner that edits the sheet in place of a user. The options and search paths behind GetOptions
 * and GetSearchPaths outlast a single call, so the OnOptions case sets them first and its stages
 * build on each other.
 */
#include "ShellTesting.h"
#include "TabCycle.h"

#include "app/OptionsDialog.h"
#include "designs/DesignCollection.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QTabBar>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

using namespace shelltest;

namespace {

class Options : public ShellTest {};

const QString kSettings = QStringLiteral("Settings");

// Keeps the type of the value: an int is stored as a number and everything else as text. The load
// table relies on this to put both 13 and "13" in the profile.
void store(const char* key, const QVariant& value)
{
    if (value.typeId() == QMetaType::Int)
        settings::writeProfileInt(kSettings, QLatin1String(key), value.toInt());
    else
        settings::writeProfileString(kSettings, QLatin1String(key), value.toString());
}

// Looks for the value itself, because the profile getters answer with a default and so can't show
// that a key was deleted. A section that can't be opened counts as having no value.
bool hasValue(const QString& section, const QString& key)
{
    settings::RegistryKey reg;
    if (settings::RegistryKey::open(settings::Root::CurrentUser, settings::profilePath(section), false, &reg)
        != settings::ERROR_SUCCESS)
        return false;
    settings::RegistryValue value;
    return reg.queryValue(key, &value) == settings::ERROR_SUCCESS;
}

} // namespace

// Every key read from a missing value, from "abc", from 13 and from "ab".
TEST_F(Options, LoadTableOverTheWholeKeyTable)
{
    struct Case {
        const char* key;
        QVariant stored;  // invalid: missing
        std::function<QString(const COptions&)> read;
        QString expected;
    };
    // Each helper turns a member pointer into a reader that returns text, so one table can hold
    // fields of different types. A bool reads as "0" or "1", and a null QChar as "none" to keep it
    // apart from a real character.
    const auto b = [](bool COptions::*field) { return [field](const COptions& o) { return QString::number(o.*field); }; };
    const auto i = [](int COptions::*field) { return [field](const COptions& o) { return QString::number(o.*field); }; };
    const auto f = [](float COptions::*field) { return [field](const COptions& o) { return QString::number(double(o.*field)); }; };
    const auto s = [](QString COptions::*field) { return [field](const COptions& o) { return o.*field; }; };
    const auto c = [](QChar COptions::*field) { return [field](const COptions& o) { return (o.*field).isNull() ? QStringLiteral("none") : QString(o.*field); }; };
    // Slots 0 to 9 go with the numbered keys; named keys use later slots of the same array, such
    // as Divide in 10, Plus in 13 and Dot in 14.
    const auto key = [](int index) { return [index](const COptions& o) { return QString::number(o.ImagesCorrect[std::size_t(index)]); }; };
    const QVariant missing;
    // The rows pin down the fallbacks. A view size must be a finite number above zero: "0", "-3",
    // "abc" and "inf" all give 11, while "8.5" is kept. A number outside its range gives 0:
    // ImagesFilter keeps 3 but turns 13 into 0, and an ImagesCorrect slot keeps 12 but turns 13
    // into 0. A flag takes 13 as true. A character setting uses the first letter, so "ab" gives
    // "a", and an empty text gives no character.
    const Case cases[] = {
        {"UseMetricUnits", missing, b(&COptions::UseMetricUnits), "0"},
        {"UseMetricUnits", 13, b(&COptions::UseMetricUnits), "1"},
        {"ViewSizeWidth", missing, f(&COptions::ViewSizeWidth), "11"},
        {"ViewSizeWidth", "abc", f(&COptions::ViewSizeWidth), "11"},
        {"ViewSizeWidth", "0", f(&COptions::ViewSizeWidth), "11"},
        {"ViewSizeWidth", "-3", f(&COptions::ViewSizeWidth), "11"},
        {"ViewSizeWidth", "8.5", f(&COptions::ViewSizeWidth), "8.5"},
        {"ViewSizeHeight", "inf", f(&COptions::ViewSizeHeight), "11"},
        {"ViewSizeHeight", "13", f(&COptions::ViewSizeHeight), "13"},
        {"EditImageEXE", "ab", s(&COptions::EditImageEXE), "ab"},
        {"EditImageFormat", 13, i(&COptions::EditImageFormat), "0"},
        {"EditImageFormat", 1, i(&COptions::EditImageFormat), "1"},
        {"ViewImageTags", missing, b(&COptions::ViewImageTags), "0"},
        {"ViewImageTagExt", missing, b(&COptions::ViewImageTagExt), "1"},
        {"ViewImageTagged", "abc", b(&COptions::ViewImageTagged), "1"},
        {"ClickImageOnOff", missing, b(&COptions::ClickImageOnOff), "1"},
        {"SolidARLines", 13, b(&COptions::SolidARLines), "1"},
        {"QueueResetCopies", missing, b(&COptions::QueueResetCopies), "1"},
        {"QueueFollowObject", missing, b(&COptions::QueueFollowObject), "0"},
        {"DefaultDraftSize", missing, i(&COptions::DefaultDraftSize), "524288"},
        {"DefaultDraftSize", 13, i(&COptions::DefaultDraftSize), "13"},
        {"ResizeDraftOnly", missing, b(&COptions::ResizeDraftOnly), "0"},
        {"ImagesPurge", 13, i(&COptions::ImagesPurge), "0"},
        {"ImagesFilter", 3, i(&COptions::ImagesFilter), "3"},
        {"ImagesFilter", 13, i(&COptions::ImagesFilter), "0"},
        {"ImagesFilterUsingPose", "ab", s(&COptions::ImagesFilterUsingPose), "ab"},
        {"HasOrderedQueue", missing, b(&COptions::HasOrderedQueue), "1"},
        {"HasOrderedQueueAny", missing, b(&COptions::HasOrderedQueueAny), "1"},
        {"HasOrderedOrder", missing, b(&COptions::HasOrderedOrder), "0"},
        {"HasOrderedOrderPack", missing, b(&COptions::HasOrderedOrderPack), "1"},
        {"HasOrderedOrderPackIgnore", "ab", s(&COptions::HasOrderedOrderPackIgnore), "ab"},
        {"PagePopup", 13, b(&COptions::PagePopup), "1"},
        {"ImagesCorrect0", missing, key(0), "8"},
        {"ImagesCorrect3", 13, key(3), "0"},
        {"ImagesCorrect9", 12, key(9), "12"},
        {"ImagesCorrectDivide", missing, key(10), "9"},
        {"ImagesCorrectDot", missing, key(14), "7"},
        {"ImagesCorrectPlus", "abc", key(13), "0"},
        {"FileOnNew", 13, b(&COptions::FileOnNew), "1"},
        {"PrintSectionChar", missing, c(&COptions::PrintSectionChar), "^"},
        {"PrintSectionChar", "ab", c(&COptions::PrintSectionChar), "a"},
        {"PrintIndexChar", "", c(&COptions::PrintIndexChar), "none"},
        {"UnphotographedPath", "ab", s(&COptions::UnphotographedPath), "ab"},
        {"Primatte\\SpillSuppressColor", missing, [](const COptions& o) { return QString::number(o.SpillSuppressColor, 16); }, "7f7f7f"},
        {"MonitorTemplatePaths", missing, b(&COptions::MonitorTemplatePaths), "1"},
        {"MonitorTemplatePaths", 0, b(&COptions::MonitorTemplatePaths), "0"},
    };
    for (const Case& entry : cases) {
        // Clearing first means that a row marked missing really finds no key, whatever the row
        // before it stored.
        clearProfile();
        if (entry.stored.isValid())
            store(entry.key, entry.stored);
        COptions options;
        options.Load();
        EXPECT_EQ(entry.read(options), entry.expected) << entry.key << " from " << entry.stored.toString().toStdString();
    }
}

// Save handles keys in three ways here: some are read but not written back, an ImagesCorrect entry
// of 0 removes its key, and the view sizes are written so that the same float comes back.
TEST_F(Options, SaveKeepsWhatIsOnlyReadDeletesZeroKeysAndKeepsSizesExact)
{
    store("FileOnNew", 1);
    store("PrintSectionChar", "ab");
    store("MonitorTemplatePaths", 0);
    store("ImagesCorrect3", 13);
    COptions options;
    options.Load();
    // The stored 13 is out of range and loads as 0. That zero, not a change made here, is what
    // makes Save delete ImagesCorrect3.
    EXPECT_EQ(options.ImagesCorrect[3], 0);
    options.ImagesCorrect[0] = 0;
    options.ViewSizeWidth = 8.5f;
    options.ViewSizeHeight = 8.27f; // 210 mm as the sheet reads it
    options.FileOnNew = false;
    options.PrintSectionChar = QLatin1Char('x');
    options.MonitorTemplatePaths = true;
    options.Save();

    // Keys that are only read stay as the user wrote them.
    EXPECT_EQ(settings::getProfileInt(kSettings, "FileOnNew", -1), 1);
    EXPECT_EQ(settings::getProfileString(kSettings, "PrintSectionChar"), "ab");
    EXPECT_EQ(settings::getProfileInt(kSettings, "MonitorTemplatePaths", -1), 0);
    // Zero entries are deleted, so the next start reads their defaults.
    EXPECT_FALSE(hasValue(kSettings, "ImagesCorrect3"));
    EXPECT_FALSE(hasValue(kSettings, "ImagesCorrect0"));
    EXPECT_EQ(settings::getProfileString(kSettings, "ViewSizeWidth"), "8.5");
    COptions again;
    again.Load();
    EXPECT_EQ(again.ImagesCorrect[3], 6);
    EXPECT_EQ(again.ImagesCorrect[0], 8);
    EXPECT_EQ(again.ViewSizeWidth, 8.5f);
    // The second decimal matters: 8.27 inches is 210.06 mm and shows as 210, while 8.3 inches
    // would be 210.8 mm and show as 211.
    EXPECT_EQ(again.ViewSizeHeight, 8.27f) << "210 mm used to come back as 211 mm";
    EXPECT_EQ(COptionsGeneralPpg::SizeText(again.ViewSizeHeight, true), "210");
}

TEST_F(Options, OnOptionsCancelCaseOnlyChangeReorderAndOk)
{
    DesignCollection::instance().SetSearchPaths({});
    GetSearchPaths().designs.folders = {"/Designs/A", "/Designs/B"};
    GetOptions().ViewSizeWidth = 9.0f;
    int designsChanges = 0, optionsChanges = 0;
    Recorder sink;
    // The cast gives null for an event of another type, so each line adds 1 for its own type and 0
    // otherwise.
    sink.onEvent = [&](Event* event) {
        designsChanges += dynamic_cast<DesignsChange*>(event) != nullptr;
        optionsChanges += dynamic_cast<OptionsChange*>(event) != nullptr;
    };
    std::function<void(COptionsDlg&)> edit;
    int result = QDialog::Rejected;
    // Takes the place of the modal loop: it receives the sheet that OnOptions built, applies the
    // current edit and returns the result. Both edit and result are captured by reference, so each
    // stage below changes them without installing a new runner.
    SetOptionsDialogRunner([&](COptionsDlg& dialog) {
        if (edit)
            edit(dialog);
        if (result == QDialog::Accepted) {
            // The sheet's real accept runs and its own result is returned, because accept can
            // refuse a bad size and leave the sheet open.
            dialog.accept();
            return dialog.result();
        }
        return int(QDialog::Rejected);
    });

    // Cancel after moving folders changes nothing.
    edit = [](COptionsDlg& dialog) {
        // List 2 holds the design folders. The row has to be selected before the click, since Up
        // is disabled without a selection and on the first row.
        COptionsPathsPpgDlg* designs = dialog.pathsPage()->list(2);
        designs->grid()->selectRow(1);
        designs->upButton()->click();
        dialog.general()->widthEdit()->setText("5");
    };
    EXPECT_FALSE(OnOptions(GetOptions(), nullptr, 0));
    EXPECT_EQ(GetSearchPaths().designs.folders, QStringList({"/Designs/A", "/Designs/B"}));
    EXPECT_EQ(GetOptions().ViewSizeWidth, 9.0f);
    EXPECT_EQ(designsChanges + optionsChanges, 0);

    // A change of letter case only: stored, no rescan.
    result = QDialog::Accepted;
    // This stage leaves "/designs/a" in the stored paths, and the reorder stage below expects that
    // spelling, so the two can't be swapped.
    edit = [](COptionsDlg& dialog) { dialog.pathsPage()->list(2)->grid()->item(0, 0)->setText("/designs/a"); };
    EXPECT_TRUE(OnOptions(GetOptions(), nullptr, 0));
    EXPECT_EQ(designsChanges, 0);
    EXPECT_EQ(optionsChanges, 1);

    // A reorder rescans and says so, then the options change.
    edit = [](COptionsDlg& dialog) {
        COptionsPathsPpgDlg* designs = dialog.pathsPage()->list(2);
        designs->grid()->selectRow(1);
        designs->upButton()->click();
    };
    EXPECT_TRUE(OnOptions(GetOptions(), nullptr, 0));
    EXPECT_EQ(GetSearchPaths().designs.folders, QStringList({"/Designs/B", "/designs/a"}));
    // The counters are running totals: the case-only change added nothing to designsChanges and 1
    // to optionsChanges, and the reorder adds 1 to both.
    EXPECT_EQ(designsChanges, 1);
    EXPECT_EQ(optionsChanges, 2);
    EXPECT_EQ(GetOptions().ViewSizeWidth, 9.0f) << "an untouched size keeps its value";
    // The runner refers to local variables of this case, so it has to be removed before they go
    // out of scope.
    SetOptionsDialogRunner({});
}

TEST_F(Options, SheetUnitsSizesAndTheFocusOnABadSize)
{
    COptions options;
    options.ViewSizeWidth = 8.5f;
    options.ViewSizeHeight = 11.0f;
    COptionsDlg sheet(options, SearchPaths(), 0, nullptr);
    sheet.show();
    COptionsGeneralPpg* page = sheet.general();
    EXPECT_EQ(page->widthEdit()->text(), "8.5");
    // Switching units rewrites the text of both boxes: 8.5 inches is 215.9 mm and shows as 216,
    // and 11 inches is 279.4 mm and shows as 279.
    page->metric()->click();
    EXPECT_EQ(page->widthEdit()->text(), "216");
    EXPECT_EQ(page->heightEdit()->text(), "279");
    // The rounding must not show after a round trip: 216 mm is 8.504 inches, and the box has to
    // read 8.5 again.
    page->imperial()->click();
    EXPECT_EQ(page->widthEdit()->text(), "8.5");

    // The prompt isn't handed to the sheet; while it exists, messages land in its records and no
    // message box waits for a click.
    ui::ScriptedPrompt prompt;
    for (const char* bad : {"0", "abc", "-1"}) {
        prompt.clearRecords();
        page->widthEdit()->setText(bad);
        // Focus is moved away first, so finding it on the width box afterwards proves that accept
        // put it there.
        page->heightEdit()->setFocus();
        sheet.accept();
        EXPECT_TRUE(sheet.isVisible()) << bad;
        // A refused accept doesn't finish the dialog, so the result stays at its starting 0.
        EXPECT_EQ(sheet.result(), 0);
        EXPECT_EQ(sheet.focusWidget(), page->widthEdit()) << bad;
        ASSERT_EQ(prompt.messages().size(), 1u) << "a refused size says why: " << bad;
        // The sheet was switched back to inches above, and the message has to name the unit in
        // use.
        EXPECT_TRUE(prompt.messages()[0].text.contains("inches")) << bad;
    }
    page->widthEdit()->setText("7.25");
    sheet.accept();
    EXPECT_EQ(sheet.result(), int(QDialog::Accepted));
    EXPECT_EQ(sheet.viewWidth, 7.25f);
    EXPECT_EQ(sheet.viewHeight, 11.0f);
}

// Tab goes through the Options sheet as it reads: the page tabs, the page's controls top to
// bottom, OK and Cancel.
TEST_F(Options, TabGoesThroughTheSheetAsItReads)
{
    COptions options;
    COptionsDlg sheet(options, SearchPaths(), 0, nullptr);
    sheet.show();
    sheet.activateWindow();
    // Keyboard focus moves only in an active window, so the walk must wait until the window system
    // has activated the sheet.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    COptionsGeneralPpg* page = sheet.general();
    QDialogButtonBox* buttons = sheet.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    // Only the checked button of a radio group is a tab stop, so the expected list takes one unit
    // button, chosen by UseMetricUnits. The list then goes through reachable before it is compared
    // with the walked cycle.
    const std::vector<QWidget*> expected = {
        sheet.pages()->findChild<QTabBar*>(), options.UseMetricUnits ? page->metric() : page->imperial(),
        page->widthEdit(), page->heightEdit(), page->programEdit(), page->browseButton(),
        buttons->button(QDialogButtonBox::Ok), buttons->button(QDialogButtonBox::Cancel)};
    EXPECT_EQ(tabcycle::describe(tabcycle::tabCycle(sheet, expected.front())),
              tabcycle::describe(tabcycle::reachable(expected)));
}

TEST_F(Options, MetricSizesTakeDecimals)
{
    // Metric input is converted to inches and kept to two decimals: 210 / 25.4 is 8.268 and gives
    // 8.27, and 210.5 / 25.4 is 8.287 and gives 8.29. A decimal comma is refused, not read as a
    // point.
    const struct {
        const char* text;
        bool metric;
        float inches; // 0: refused
    } cases[] = {
        {"210", true, 8.27f}, {"210.5", true, 8.29f}, {"210,5", true, 0}, {"8.5", false, 8.5f}, {"x", true, 0},
    };
    for (const auto& c : cases) {
        float inches = 0;
        // The return value says whether the text was accepted; the size is compared only when it
        // was.
        EXPECT_EQ(COptionsGeneralPpg::ReadSize(c.text, c.metric, &inches), c.inches != 0) << c.text;
        if (c.inches != 0) {
            EXPECT_FLOAT_EQ(inches, c.inches) << c.text;
        }
    }
}

TEST_F(Options, PathListButtonsFollowTheSelection)
{
    PathList list;
    list.folders = {"/one", "/two", "/three"};
    COptionsPathsPpgDlg dialog(list, "hint");
    // Remove and Browse need just a selection. Up also needs a row above and Down a row below, so
    // with three rows Up is off on row 0 and Down on row 2.
    struct Case {
        int row; // -1: nothing selected
        bool remove, browse, up, down;
    } cases[] = {{-1, false, false, false, false}, {0, true, true, false, true}, {1, true, true, true, true},
                 {2, true, true, true, false}};
    for (const Case& c : cases) {
        // The selection of the row before must go first, or the -1 case could not stand for an
        // empty selection.
        dialog.grid()->clearSelection();
        if (c.row >= 0)
            dialog.grid()->selectRow(c.row);
        EXPECT_EQ(dialog.removeButton()->isEnabled(), c.remove) << c.row;
        EXPECT_EQ(dialog.browseButton()->isEnabled(), c.browse) << c.row;
        EXPECT_EQ(dialog.upButton()->isEnabled(), c.up) << c.row;
        EXPECT_EQ(dialog.downButton()->isEnabled(), c.down) << c.row;
    }
    // Removing the last of three rows leaves two. New then appends an empty row and makes it
    // current, so the count is 3 again and the current row is 2.
    dialog.grid()->selectRow(2);
    dialog.removeButton()->click();
    dialog.newButton()->click();
    EXPECT_EQ(dialog.grid()->rowCount(), 3);
    EXPECT_EQ(dialog.grid()->currentRow(), 2);
    dialog.grid()->item(2, 0)->setText("/new");
    EXPECT_EQ(dialog.Gather().folders, QStringList({"/one", "/two", "/new"}));
}

TEST_F(Options, SearchPathCountsThatCannotBeMeant)
{
    // Path keys count from 1. With a count of 3 and no Path2, the gap stays in the list as an
    // empty folder, so "/c" keeps its third place. A negative count gives an empty list.
    settings::writeProfileInt("Paths\\Images", "Count", 3);
    settings::writeProfileString("Paths\\Images", "Path1", "/a");
    settings::writeProfileString("Paths\\Images", "Path3", "/c");
    settings::writeProfileInt("Paths\\Graphics", "Count", -4);
    settings::writeProfileInt("Paths\\Designs", "Count", 2000000000);
    SearchPaths paths;
    paths.Load();
    EXPECT_EQ(paths.images.folders, QStringList({"/a", "", "/c"}));
    EXPECT_TRUE(paths.graphics.folders.isEmpty());
    EXPECT_EQ(paths.designs.folders.size(), 1000) << "a hand-edited count reads as at most 1000";
}
