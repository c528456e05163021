// The grid's in-place editors offscreen, against a small host that records what they report: one
// table of starting key x cell type x typed keys -> sent text and ending key for the line editors,
// one for the list editors, then the single end, the next edit started inside a report, the
// growing text editor and the factory's choices.
#include "controls/grid/GridEditors.h"

#include "ControlWaits.h"
#include "controls/LocaleText.h"

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// The grid side of an edit: the editors' parent and focus target, recording reports and beeps.
class GridEditRecordingHost : public QWidget, public GridEditorHost {
public:
    // The size matters to the tests that measure: the growing text editor must stop at this width
    // of 400. The strong focus policy makes the host a place the focus can return to when an edit
    // ends.
    GridEditRecordingHost()
    {
        setFocusPolicy(Qt::StrongFocus);
        resize(400, 300);
    }
    QWidget* EditorParent() override { return this; }
    void EditorEnded(const GridEditEnd& report) override
    {
        // The report is stored before the callback runs, because the callback may open another
        // editor. The reports then stay in the order in which the edits ended, even when an end is
        // reported from inside another one.
        reports.push_back(report);
        if (onEnded)
            onEnded(report);
    }
    void EditorBeep() override { ++beeps; }

    std::vector<GridEditEnd> reports;
    int beeps = 0;
    std::function<void(const GridEditEnd&)> onEnded;
};

// The cell's height of 20 is the unit the list tests measure with, and its bottom edge in host
// coordinates is 60 + 20 = 80.
const QRect kGridEditCell(40, 60, 80, 20);

GridPickList gridEditPickList()
{
    // The values 10, 20 and 30 differ from the indexes 0, 1 and 2, so a test that gets an index
    // where it wants a value fails.
    GridPickList list;
    list.push_back({com::Variant::fromI4(10), QStringLiteral("Gloss")});
    list.push_back({com::Variant::fromI4(20), QStringLiteral("Matt")});
    list.push_back({com::Variant::fromI4(30), QStringLiteral("Lustre")});
    return list;
}

// Sends a script of keys to the widget that has the editor: characters as typed, {Name} for a key,
// with S- (Shift) and C- (Ctrl) prefixes; {Away} moves the focus to the grid; {Outside} clicks
// outside a pop-up. Stops when the editor has gone.
void runGridEditScript(GridEditRecordingHost& host, const QPointer<QWidget>& editor, const QString& script)
{
    struct Named {
        const char* name;
        Qt::Key key;
    } const keys[] = {
        {"Enter", Qt::Key_Return}, {"PadEnter", Qt::Key_Enter}, {"Esc", Qt::Key_Escape}, {"Tab", Qt::Key_Tab},
        {"Backtab", Qt::Key_Backtab}, {"Left", Qt::Key_Left}, {"Right", Qt::Key_Right}, {"Up", Qt::Key_Up},
        {"Down", Qt::Key_Down}, {"PgUp", Qt::Key_PageUp}, {"PgDn", Qt::Key_PageDown}, {"Home", Qt::Key_Home},
        {"End", Qt::Key_End}, {"Del", Qt::Key_Delete}, {"Bksp", Qt::Key_Backspace},
    };
    for (qsizetype i = 0; i < script.size(); ++i) {
        // This notices only that the widget was deleted. An editor that has reported its end but
        // still waits for its deletion passes the check. A fatal failure here leaves only this
        // function; the caller runs on and has to notice it through its own checks.
        ASSERT_FALSE(editor.isNull()) << "the editor went before the script's end at " << i;
        if (script[i] != u'{') {
            // The conversion limits a script's typed characters to Latin-1.
            QTest::keyClick(editor.data(), script[i].toLatin1());
            continue;
        }
        // Each opening brace needs its closing one, since close becomes the loop position. In
        // a{Tab}b the brace is at 1 and close is 5, so the name is the 3 characters from 2, and
        // the loop's own step goes on to the b at 6.
        const qsizetype close = script.indexOf(u'}', i);
        QString name = script.mid(i + 1, close - i - 1);
        i = close;
        if (name == u"Away") {
            // No key is sent here: the editor learns of the end only by losing the focus, which
            // the tests expect to be reported as GEK_PROGRAM.
            host.setFocus(Qt::MouseFocusReason);
            continue;
        }
        if (name == u"Outside") {
            // The click goes to the pop-up itself, at a point left of and above its own corner, as
            // a pop-up receives the clicks made outside it.
            QTest::mouseClick(editor.data(), Qt::LeftButton, {}, QPoint(-20, -20));
            continue;
        }
        Qt::KeyboardModifiers modifiers;
        // The prefixes are taken off in this order, so both together must be written S-C-. With
        // C-S-Enter the name left would be S-Enter, which the key table doesn't have.
        if (name.startsWith(u"S-"))
            modifiers |= Qt::ShiftModifier, name = name.mid(2);
        if (name.startsWith(u"C-"))
            modifiers |= Qt::ControlModifier, name = name.mid(2);
        const auto* named = std::find_if(std::begin(keys), std::end(keys),
                                         [&](const Named& k) { return name == QLatin1String(k.name); });
        // A misspelled key name stops the script here, before the end iterator could be
        // dereferenced below.
        ASSERT_NE(named, std::end(keys)) << name.toStdString();
        // Qt marks keys from the number pad with this modifier, so the simulated key looks like a
        // real keypad Enter and not like Return.
        if (named->key == Qt::Key_Enter)
            modifiers |= Qt::KeypadModifier;
        QTest::keyClick(editor.data(), named->key, modifiers);
    }
}

// Gives each test a fresh, active host that holds the focus, and fixed locale patterns. A test
// opens an editor from start(), drives it, calls waitForEnd() and then reads the host's reports.
class GridEditorsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before any editor opens, so that the expected texts such as $12.50 and 04/03/2026
        // don't depend on the machine's own locale.
        SetLocaleTextPatterns({QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("dd/MM/yyyy"),
                               QStringLiteral("HH:mm:ss")});
        host = std::make_unique<GridEditRecordingHost>();
        host->show();
        // Widgets get the keyboard focus only in an active window, and the tests check hasFocus().
        // If the window never becomes active, the fatal failure keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
        host->setFocus();
    }
    void TearDown() override
    {
        // A test may have destroyed the host itself, as EndsOnceWhenTheHostGoes does; resetting
        // the empty pointer again does nothing.
        host.reset();
        ResetLocaleTextPatterns();
    }

    // Fills in what the tests share. The typed character, the pick list and the Ctrl state keep
    // their defaults, so a test that needs them sets them on the result before it creates the
    // editor.
    GridEditStart start(int type, int key, const QString& text, const com::Variant& value = {}) const
    {
        GridEditStart s;
        s.cellRect = kGridEditCell;
        // Row 3 and column 2 differ from each other and from zero, so swapped or unset coordinates
        // show up in a report.
        s.row = 3;
        s.col = 2;
        s.startKey = key;
        s.cellType = type;
        s.text = text;
        s.value = value;
        s.font = host->font();
        return s;
    }

    // Waits until the editor has deleted itself, then for any late second report.
    void waitForEnd(const QPointer<QWidget>& editor)
    {
        // Outside an event loop a deleteLater waits for its deferred-delete event to be sent.
        ASSERT_TRUE(ctlwait::waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return editor.isNull();
        })) << "the editor never went";
        QCoreApplication::processEvents();
    }

    std::unique_ptr<GridEditRecordingHost> host;
};

TEST_F(GridEditorsTest, LineEditorsSendTextAndEndingKey)
{
    // A currency variant counts in ten-thousandths, so 125000 is 12.5, the amount behind the cell
    // text $12.50.
    const com::Variant amount = com::Variant::fromCurrency(com::Currency{125000});
    // Day 4 and month 3 are both possible months, so a swap of the two would still give a valid
    // date and is caught only by comparing with 04/03/2026. The date rows leave the cell text
    // empty, so the text they open with has to come from this value.
    const com::Variant march4 =
        com::Variant::fromDate(com::oleDateFromDateTime(QDateTime(QDate(2026, 3, 4), QTime(0, 0))));
    struct {
        const char* name;
        int type;
        int startKey;
        const char* typed; // the starting character
        const char* cellText;
        com::Variant cellValue;
        // A starting character normally replaces the cell's text: 5 on 12 opens as 5. Refused,
        // like x on an integer, it leaves 12 in place. A start with Backspace opens abc as ab.
        const char* opened; // the editor's text once open
        // The selection decides what the first key of the script does. With 12 all selected,
        // typing 3 leaves 3; with nothing selected and the caret at the end, d makes abcd out of
        // abc. An empty string means that nothing may be selected.
        const char* selected; // its selected part
        // Whether Left and Right leave the cell depends on the start and on the keys before them.
        // After a program start Left ends the edit, until Home or a typed character has been used.
        // After a mouse start they move the caret: Right puts it behind abc, two Lefts bring it
        // behind the a, and q gives aqbc.
        const char* script;
        // The text is normalised on its way out: 5 followed by /6/19 is sent as 05/06/2019, a bare
        // 7 as $7.00, and the pilcrow shown for a line break goes back as a carriage return. Input
        // that can't be read, and Escape, send the starting text.
        const char* sent;
        // Different ways out can share a code, and the modifiers then tell them apart:
        // Shift+Backtab is GEK_TAB with Shift. Ctrl+Enter has a code of its own, GEK_LINEFEED.
        int endingKey;
        Qt::KeyboardModifiers modifiers;
        // There are two kinds of refusal, each with one beep. In 3a the letter is dropped as it is
        // typed and 3 is sent. With 5-3 the whole entry fails and the starting 12 is sent;
        // dropping only the minus sign would have sent 53.
        int beeps;
    } const cases[] = {
        {"a refused first character keeps the text, all selected", GCT_INTEGER, GEK_CHARACTER, "x", "12", {},
         "12", "12", "{Enter}", "12", GEK_ENTER, {}, 1},
        {"a digit replaces the integer", GCT_INTEGER, GEK_CHARACTER, "5", "12", {}, "5", "", "7{Enter}", "57",
         GEK_ENTER, {}, 0},
        {"letters are refused inside an integer", GCT_INTEGER, GEK_MOUSE, "", "12", {}, "12", "12", "3a{Tab}", "3",
         GEK_TAB, {}, 1},
        {"5-3 is no integer: the starting text is sent", GCT_INTEGER, GEK_CHARACTER, "5", "12", {}, "5", "",
         "-3{Enter}", "12", GEK_ENTER, {}, 1},
        {"a decimal takes a point and a comma", GCT_DECIMAL, GEK_CHARACTER, "1", "2.5", {}, "1", "", ".75{Enter}",
         "1.75", GEK_ENTER, {}, 0},
        {"1.2.3 is no decimal", GCT_DECIMAL, GEK_CHARACTER, "1", "2.5", {}, "1", "", ".2.3{Down}", "2.5", GEK_DOWN,
         {}, 1},
        {"Backspace takes the last character", GCT_TEXT, GEK_BACKSPACE, "", "abc", {}, "ab", "", "{Enter}", "ab",
         GEK_ENTER, {}, 0},
        {"Enter starts with the caret at the end", GCT_TEXT, GEK_ENTER, "", "abc", {}, "abc", "", "d{Enter}", "abcd",
         GEK_ENTER, {}, 0},
        {"line breaks are edited as pilcrows", GCT_STRING, GEK_MOUSE, "", "a\rb", {}, "a\u00b6b", "a\u00b6b",
         "{Enter}", "a\rb", GEK_ENTER, {}, 0},
        {"Shift+Enter breaks a multi-line text", GCT_STRING, GEK_ENTER, "", "a", {}, "a", "", "{S-Enter}b{Enter}",
         "a\rb", GEK_ENTER, {}, 0},
        {"keypad Enter breaks a multi-line text", GCT_STRING, GEK_ENTER, "", "a", {}, "a", "", "{PadEnter}b{Tab}",
         "a\rb", GEK_TAB, {}, 0},
        {"Shift+Enter ends a one-line text", GCT_TEXT, GEK_ENTER, "", "a", {}, "a", "", "{S-Enter}", "a", GEK_ENTER,
         Qt::ShiftModifier, 0},
        {"Ctrl+Enter is the line feed", GCT_TEXT, GEK_MOUSE, "", "a", {}, "a", "a", "{C-Enter}", "a", GEK_LINEFEED,
         Qt::ControlModifier, 0},
        {"started by the program, Left leaves", GCT_TEXT, GEK_PROGRAM, "", "abc", {}, "abc", "abc", "{Left}", "abc",
         GEK_LEFT, {}, 0},
        {"after Home, Left moves the caret", GCT_TEXT, GEK_PROGRAM, "", "abc", {}, "abc", "abc", "{Home}{Left}x{Up}",
         "xabc", GEK_UP, {}, 0},
        {"a typed character stops Right leaving", GCT_TEXT, GEK_PROGRAM, "", "abc", {}, "abc", "abc",
         "z{Left}{Right}{PgDn}", "z", GEK_PAGEDOWN, {}, 0},
        {"a click keeps Left and Right in the text", GCT_TEXT, GEK_MOUSE, "", "abc", {}, "abc", "abc",
         "{Right}{Left}{Left}q{S-Backtab}", "aqbc", GEK_TAB, Qt::ShiftModifier, 0},
        {"Escape sends the starting text", GCT_TEXT, GEK_CHARACTER, "z", "abc", {}, "z", "", "zz{Esc}", "abc",
         GEK_ESCAPE, {}, 0},
        {"the focus moving away commits", GCT_TEXT, GEK_PROGRAM, "", "abc", {}, "abc", "abc", "new{Away}", "new",
         GEK_PROGRAM, {}, 0},
        {"a currency is sent in the locale's format", GCT_CURRENCY, GEK_CHARACTER, "7", "$12.50", amount, "7", "",
         "{Enter}", "$7.00", GEK_ENTER, {}, 0},
        {"a currency typo keeps the amount", GCT_CURRENCY, GEK_CHARACTER, "x", "$12.50", amount, "x", "", "{Enter}",
         "$12.50", GEK_ENTER, {}, 1},
        {"5-3 is no amount", GCT_CURRENCY, GEK_CHARACTER, "5", "$12.50", amount, "5", "", "-3{Away}", "$12.50",
         GEK_PROGRAM, {}, 1},
        {"an emptied currency is sent empty", GCT_CURRENCY, GEK_MOUSE, "", "$12.50", amount, "$12.50", "$12.50",
         "{Del}{Enter}", "", GEK_ENTER, {}, 0},
        {"Escape puts the amount back", GCT_CURRENCY, GEK_MOUSE, "", "$12.50", amount, "$12.50", "$12.50",
         "99{Esc}", "$12.50", GEK_ESCAPE, {}, 0},
        {"a date is sent in the short-date format", GCT_DATE, GEK_CHARACTER, "5", "", march4, "5", "", "/6/19{Tab}",
         "05/06/2019", GEK_TAB, {}, 0},
        {"year 20 is 2020", GCT_DATE, GEK_MOUSE, "", "", march4, "04/03/2026", "04/03/2026", "1/1/20{Enter}",
         "01/01/2020", GEK_ENTER, {}, 0},
        {"no such date keeps the date", GCT_DATE, GEK_MOUSE, "", "", march4, "04/03/2026", "04/03/2026",
         "31/02/2020{Enter}", "04/03/2026", GEK_ENTER, {}, 1},
        {"an empty date cell opens empty", GCT_DATE, GEK_SPACE, "", "", {}, "", "", "2/3/2024{Enter}", "02/03/2024",
         GEK_ENTER, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->reports.clear();
        // Cleared before the editor is created, because a refused starting character already beeps
        // while the editor opens.
        host->beeps = 0;
        // The focus starts on the grid in each row, so the check below shows that the editor took
        // it.
        host->setFocus();
        GridEditStart s = start(c.type, c.startKey, QString::fromUtf8(c.cellText), c.cellValue);
        s.typedText = QString::fromUtf8(c.typed);
        // The editor deletes itself after its end, so it is held by a QPointer that turns null.
        // The plain pointer taken from it below must not be used once the script has run.
        QPointer<QWidget> editor = CreateGridEditor(*host, s);
        ASSERT_TRUE(editor);
        auto* line = qobject_cast<QLineEdit*>(editor.data());
        ASSERT_TRUE(line);
        EXPECT_TRUE(line->hasFocus());
        EXPECT_EQ(line->text(), QString::fromUtf8(c.opened));
        EXPECT_EQ(line->selectedText(), QString::fromUtf8(c.selected));
        runGridEditScript(*host, editor, QString::fromUtf8(c.script));
        waitForEnd(editor);
        // Exactly one: an end by key also moves the focus back to the grid, and that loss of focus
        // must not count as a second end. The check also stops the test when one of the helpers
        // above failed before the edit ended.
        ASSERT_EQ(host->reports.size(), 1u);
        const GridEditEnd& report = host->reports.front();
        EXPECT_EQ(report.code, GVN_ENDLABELEDIT);
        EXPECT_EQ(report.controlId, kGridEditorId);
        EXPECT_EQ(report.item.row, 3);
        EXPECT_EQ(report.item.col, 2);
        EXPECT_TRUE(report.item.mask & GVIF_TEXT);
        // Holds for the date and currency rows too: their cells have a value, but these editors
        // send only text and leave the conversion to the receiver.
        EXPECT_FALSE(report.item.mask & GVIF_VALUE);
        EXPECT_EQ(report.item.text, QString::fromUtf8(c.sent));
        // An emptied cell is sent as an empty text, which the report keeps apart from having no
        // text.
        EXPECT_FALSE(report.item.textIsNull);
        EXPECT_EQ(report.item.userValue, c.endingKey);
        // The other bits are masked out, since keys such as the keypad Enter carry a modifier that
        // the table doesn't list.
        EXPECT_EQ(report.modifiers & (Qt::ShiftModifier | Qt::ControlModifier), c.modifiers);
        EXPECT_EQ(host->beeps, c.beeps);
        EXPECT_TRUE(host->hasFocus()) << "the focus is back on the grid";
    }
}

// Covers the two uses of the pop-up list: on a list cell it matches and sends values, and with
// Ctrl on a text cell it matches and sends texts. Both report the ending key in userValue, like
// the line editors.
TEST_F(GridEditorsTest, ListEditorsSendTheChosenItem)
{
    const com::Variant matt = com::Variant::fromI4(20);
    struct {
        const char* name;
        int type;
        int startKey;
        bool ctrl;
        const char* cellText;
        com::Variant cellValue;
        // -1 means that nothing matches the cell, as for the value 99, or for the text matt, which
        // differs from Matt in case. The first Down then goes to item 0, so matt followed by Down
        // and Enter sends Gloss.
        int initialIndex;
        const char* script; // {Click1} clicks item 1
        int mask;
        const char* sentText;
        // Escape sends what the cell held, not what the list showed. With 99 in the cell, two
        // Downs make item 1 current, yet 99 is sent. A click outside with nothing current likewise
        // sends the empty value back.
        com::Variant sentValue;
        int endingKey;
    } const cases[] = {
        {"Space opens the value list on the cell's value", GCT_LIST, GEK_SPACE, false, "Matt", matt, 1, "{Down}{Enter}",
         GVIF_VALUE | GVIF_PARAM, nullptr, com::Variant::fromI4(30), GEK_ENTER},
        {"Up past the first item stays", GCT_LIST, GEK_MOUSE, false, "Matt", matt, 1, "{Up}{Up}{Up}{Tab}",
         GVIF_VALUE | GVIF_PARAM, nullptr, com::Variant::fromI4(10), GEK_TAB},
        {"Escape sends the starting value", GCT_LIST, GEK_MOUSE, false, "Matt", matt, 1, "{Down}{Esc}",
         GVIF_VALUE | GVIF_PARAM, nullptr, matt, GEK_ESCAPE},
        {"Escape with no match at the start sends the starting value", GCT_LIST, GEK_MOUSE, false, "",
         com::Variant::fromI4(99), -1, "{Down}{Down}{Esc}", GVIF_VALUE | GVIF_PARAM, nullptr,
         com::Variant::fromI4(99), GEK_ESCAPE},
        {"a click outside commits the current item", GCT_LIST, GEK_MOUSE, false, "Matt", matt, 1, "{Down}{Outside}",
         GVIF_VALUE | GVIF_PARAM, nullptr, com::Variant::fromI4(30), GEK_PROGRAM},
        {"a click outside with nothing current keeps the value", GCT_LIST, GEK_MOUSE, false, "", {}, -1, "{Outside}",
         GVIF_VALUE | GVIF_PARAM, nullptr, com::Variant(), GEK_PROGRAM},
        {"Left leaves the list", GCT_LIST, GEK_MOUSE, false, "Matt", matt, 1, "{Down}{Left}", GVIF_VALUE | GVIF_PARAM,
         nullptr, com::Variant::fromI4(30), GEK_LEFT},
        {"Ctrl+Down leaves the list", GCT_LIST, GEK_MOUSE, false, "Matt", matt, 1, "{C-Down}",
         GVIF_VALUE | GVIF_PARAM, nullptr, matt, GEK_DOWN},
        {"a click on an item ends with Enter", GCT_LIST, GEK_MOUSE, false, "Matt", matt, 1, "{Click0}",
         GVIF_VALUE | GVIF_PARAM, nullptr, com::Variant::fromI4(10), GEK_ENTER},
        {"Ctrl+click on a text cell offers the texts", GCT_TEXT, GEK_MOUSE, true, "Gloss", {}, 0, "{Click2}",
         GVIF_TEXT | GVIF_PARAM, "Lustre", {}, GEK_ENTER},
        {"the text list matches the text exactly", GCT_INTEGER, GEK_SPACE, true, "matt", {}, -1, "{Down}{Enter}",
         GVIF_TEXT | GVIF_PARAM, "Gloss", {}, GEK_ENTER},
        {"Escape in the text list sends the starting text", GCT_STRING, GEK_SPACE, true, "Matt", {}, 1,
         "{Down}{Esc}", GVIF_TEXT | GVIF_PARAM, "Matt", {}, GEK_ESCAPE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->reports.clear();
        host->setFocus();
        GridEditStart s = start(c.type, c.startKey, QString::fromUtf8(c.cellText), c.cellValue);
        s.pickList = gridEditPickList();
        s.ctrlHeld = c.ctrl;
        QPointer<QWidget> editor = CreateGridEditor(*host, s);
        auto* list = qobject_cast<CGridListEdit*>(editor.data());
        ASSERT_TRUE(list);
        EXPECT_TRUE(list->isVisible());
        EXPECT_EQ(list->InitialIndex(), c.initialIndex);
        EXPECT_EQ(list->GetCurSel(), c.initialIndex);
        const QString script = QString::fromUtf8(c.script);
        // A click has to be the whole script, because keys after it would be ignored. The digit
        // stands at position 6, behind the brace and the five letters, so only items 0 to 9 can be
        // named.
        if (script.startsWith(u"{Click")) {
            const int item = script.mid(6, 1).toInt();
            QTest::mouseClick(list, Qt::LeftButton, {}, list->ItemRect(item).center());
        } else {
            runGridEditScript(*host, editor, script);
        }
        waitForEnd(editor);
        ASSERT_EQ(host->reports.size(), 1u);
        const GridItem& item = host->reports.front().item;
        EXPECT_EQ(item.mask, c.mask);
        EXPECT_EQ(item.row, 3);
        EXPECT_EQ(item.col, 2);
        EXPECT_EQ(item.userValue, c.endingKey);
        // Only the member that the mask announces is compared; the table leaves the other one
        // empty or null.
        if (c.mask & GVIF_TEXT) {
            EXPECT_EQ(item.text, QString::fromUtf8(c.sentText));
            EXPECT_FALSE(item.textIsNull);
        } else {
            EXPECT_TRUE(item.value == c.sentValue) << item.value.toString().toStdString();
        }
    }
}

TEST_F(GridEditorsTest, ListOpensUnderTheCell)
{
    GridEditStart s = start(GCT_LIST, GEK_SPACE, QString(), {});
    s.pickList = gridEditPickList();
    // Sixty wide letters make the text wider than the 80 pixel cell, so the width has to come from
    // the text.
    GridPickEntry wide{com::Variant::fromI4(40), QString(60, u'W')};
    s.pickList.push_back(wide);
    QPointer<QWidget> editor = CreateGridEditor(*host, s);
    ASSERT_TRUE(editor);
    const QRect list = editor->geometry();
    // Top plus height is used because QRect::bottom() is the last row inside the rectangle: 79 for
    // this cell, where the list has to start at 80.
    const QPoint cellBottomLeft = host->mapToGlobal(QPoint(kGridEditCell.left(), kGridEditCell.top() + kGridEditCell.height()));
    EXPECT_EQ(list.topLeft(), cellBottomLeft);
    // Four entries give four cell heights here, but the three entries in the test at the screen's
    // bottom give the same height, so it is not simply the number of entries.
    EXPECT_EQ(list.height(), 4 * kGridEditCell.height());
    EXPECT_GT(list.width(), QFontMetrics(s.font).horizontalAdvance(wide.text)) << "as wide as the widest text";
    s.pickList = gridEditPickList();
    EndGridEditor(editor);
    waitForEnd(editor);
    ASSERT_EQ(host->reports.size(), 1u);

    // A list no wider than its texts is still as wide as the cell.
    GridEditStart narrow = start(GCT_LIST, GEK_MOUSE, QString(), {});
    GridPickList one;
    one.push_back({com::Variant::fromI4(1), QStringLiteral("a")});
    narrow.pickList = one;
    // The cell is much wider than the text a, and its right end still lies inside the 400 pixel
    // host.
    narrow.cellRect = QRect(10, 10, 300, 20);
    editor = CreateGridEditor(*host, narrow);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->width(), 300);
    EndGridEditor(editor);
    waitForEnd(editor);
}

// The list opens where all of it can be reached: under the cell, above it at the screen's bottom,
// on the roomier side cut to the screen when neither fits, never past the right edge.
TEST(GridListPopupRectTest, TheListStaysOnTheScreen)
{
    const QRect screen(0, 0, 1000, 800);
    const QSize list(200, 120);
    // The rows work out the space on both sides. A cell at 650 with height 30 ends at 680, and 680
    // + 120 is exactly 800, so the list still fits. From 730 it would reach 850, so it goes to 700
    // - 120 = 580. With 20 free above and 40 below it is cut to 40; with 60 above and 10 below it
    // is cut to 60. At x 900 it would reach 1100, so it moves left to 800.
    struct Case {
        const char* name;
        QRect cell;
        QRect expected;
    } const cases[] = {
        {"room below", QRect(100, 100, 150, 30), QRect(100, 130, 200, 120)},
        {"just fits below", QRect(100, 650, 150, 30), QRect(100, 680, 200, 120)},
        {"at the bottom: above", QRect(100, 700, 150, 30), QRect(100, 580, 200, 120)},
        {"neither side: the roomier, cut", QRect(100, 20, 150, 740), QRect(100, 760, 200, 40)},
        {"neither side, more above", QRect(100, 60, 150, 730), QRect(100, 0, 200, 60)},
        {"past the right edge", QRect(900, 100, 90, 30), QRect(800, 130, 200, 120)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GridListPopupRect(c.cell, list, screen), c.expected);
    }
    // An empty screen rectangle turns the limits off: the list goes to 790 + 20 = 810 at its full
    // size.
    EXPECT_EQ(GridListPopupRect(QRect(10, 790, 50, 20), list, QRect()), QRect(10, 810, 200, 120)) << "no screen known";
}

// A cell at the screen's bottom opens its list above it, whole, framed.
TEST_F(GridEditorsTest, ListAtTheScreensBottomOpensAboveTheCellWithABorder)
{
    const QRect area = host->screen()->availableGeometry();
    // Moving a window places its frame, so the frame's extra height is taken off as well. The
    // window, frame included, then ends on the last usable row of the screen.
    host->move(host->x(), area.bottom() - host->height() + 1 - (host->frameGeometry().height() - host->height()));
    // The cell ends 10 pixels above the host's lower edge, too little for a list below it.
    const QRect cell(40, host->height() - 30, 80, 20);
    GridEditStart s = start(GCT_LIST, GEK_SPACE, QString(), {});
    s.pickList = gridEditPickList();
    s.cellRect = cell;
    QPointer<QWidget> editor = CreateGridEditor(*host, s);
    ASSERT_TRUE(editor);
    const QRect onScreen(host->mapToGlobal(cell.topLeft()), cell.size());
    // The window system may not have moved the host as asked. The test stops here then, as the
    // checks below would say nothing about a cell near the bottom.
    ASSERT_GT(onScreen.bottom() + 4 * cell.height(), area.bottom()) << "the test needs the cell near the bottom";
    const QRect list = editor->geometry();
    // bottom() is inclusive, so the list's last row lies directly above the cell's first one, with
    // neither a gap nor an overlap.
    EXPECT_EQ(list.bottom(), onScreen.top() - 1) << "not above the cell";
    EXPECT_EQ(list.height(), 4 * cell.height());
    EXPECT_TRUE(area.contains(list));

    const QImage shown = editor->grab().toImage();
    const QColor frame = editor->palette().color(QPalette::WindowText);
    // The points come from the image's own size, which can differ from the widget's on a scaled
    // display. They sample the left, bottom and right edges.
    for (const QPoint edge : {QPoint(0, shown.height() / 2), QPoint(shown.width() / 2, shown.height() - 1),
                              QPoint(shown.width() - 1, shown.height() - 2)})
        EXPECT_EQ(shown.pixelColor(edge), frame) << "no border at " << edge.x() << "," << edge.y();
    EndGridEditor(editor);
    waitForEnd(editor);
}

// Pins down the rules for the choice. Ctrl with the mouse or Space turns a text or number cell
// into a list if there is something to pick, but a typed character still starts the text editor.
// Date and currency cells keep their own editors even with Ctrl, and a value list opens for Space
// or the mouse, not for a character or the program.
TEST_F(GridEditorsTest, FactoryChoosesByTypeAndKey)
{
    struct {
        int type;
        int startKey;
        bool ctrl;
        bool pickList;
        const char* editor; // class name, or nullptr for none
    } const cases[] = {
        {GCT_TEXT, GEK_MOUSE, false, true, "CGridTextEdit"},
        {GCT_TEXT, GEK_MOUSE, true, true, "CGridListEdit"},
        {GCT_TEXT, GEK_MOUSE, true, false, "CGridTextEdit"}, // an empty pick list offers nothing
        {GCT_TEXT, GEK_CHARACTER, true, true, "CGridTextEdit"},
        {GCT_DECIMAL, GEK_SPACE, true, true, "CGridListEdit"},
        {GCT_LIST, GEK_CHARACTER, false, true, nullptr},     // a typed letter starts no value list
        {GCT_LIST, GEK_PROGRAM, false, true, nullptr},
        {GCT_LIST, GEK_SPACE, false, true, "CGridListEdit"},
        {GCT_DATE, GEK_MOUSE, true, true, "CGridDateEdit"},
        {GCT_CURRENCY, GEK_MOUSE, true, true, "CGridCurrencyEdit"},
        {GCT_CHECK, GEK_MOUSE, false, false, nullptr},
        {GCT_BUTTON, GEK_SPACE, false, false, nullptr},
        {GCT_PLUSMINUS, GEK_MOUSE, false, false, nullptr},
        {12, GEK_MOUSE, false, false, "CGridTextEdit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " key " << c.startKey << " ctrl " << c.ctrl);
        host->reports.clear();
        GridEditStart s = start(c.type, c.startKey, QStringLiteral("1"), {});
        s.typedText = QStringLiteral("a");
        s.ctrlHeld = c.ctrl;
        if (c.pickList)
            s.pickList = gridEditPickList();
        QPointer<QWidget> editor = CreateGridEditor(*host, s);
        // No editor means no edit, so there is nothing to end or wait for in this row.
        if (!c.editor) {
            EXPECT_TRUE(editor.isNull());
            continue;
        }
        ASSERT_TRUE(editor);
        // The exact class name is compared, since a cast would also accept a derived class. It
        // works only while each editor class has the Q_OBJECT macro; without it Qt gives the name
        // of the base class.
        EXPECT_STREQ(editor->metaObject()->className(), c.editor);
        EXPECT_TRUE(EndGridEditor(editor));
        // The widget still exists at this point, waiting for its deletion, so the refusal has to
        // come from the editor's own record that it has ended.
        EXPECT_FALSE(EndGridEditor(editor)) << "an editor ends once";
        waitForEnd(editor);
        EXPECT_EQ(host->reports.size(), 1u);
    }
}

TEST_F(GridEditorsTest, TheNextEditStartsInsideTheReport)
{
    // Tab in the report starts the next cell's editor, as the grid does: the first editor must not
    // take the focus back or report again while the second one runs.
    QPointer<QWidget> second;
    // Runs inside the first editor's key handling. The column test keeps the chain to one step:
    // the second edit is in column 3, so its end starts no third one.
    host->onEnded = [&](const GridEditEnd& report) {
        if (report.item.col == 2 && report.item.userValue == GEK_TAB) {
            GridEditStart next = start(GCT_TEXT, GEK_TAB, QStringLiteral("next"));
            next.col = 3;
            next.cellRect.translate(80, 0);
            second = CreateGridEditor(*host, next);
        }
    };
    QPointer<QWidget> first = CreateGridEditor(*host, start(GCT_TEXT, GEK_MOUSE, QStringLiteral("one")));
    ASSERT_TRUE(first);
    QTest::keyClicks(first.data(), QStringLiteral("two"));
    QTest::keyClick(first.data(), Qt::Key_Tab);
    // Set as soon as the key click returns, because the report is made during the key press and
    // not later from the event loop.
    ASSERT_TRUE(second);
    waitForEnd(first);
    ASSERT_TRUE(second) << "the second editor lives on";
    EXPECT_TRUE(second->hasFocus());
    EXPECT_TRUE(second->isVisible());
    // The second editor took the focus from the first while that one was ending; a first editor
    // that treated this as another end would make it two reports.
    ASSERT_EQ(host->reports.size(), 1u);
    EXPECT_EQ(host->reports[0].item.text, QStringLiteral("two"));
    QTest::keyClicks(second.data(), QStringLiteral("three"));
    QTest::keyClick(second.data(), Qt::Key_Return);
    waitForEnd(second);
    ASSERT_EQ(host->reports.size(), 2u);
    EXPECT_EQ(host->reports[1].item.col, 3);
    EXPECT_EQ(host->reports[1].item.text, QStringLiteral("three"));
}

TEST_F(GridEditorsTest, EndsOnceWhenTheHostGoes)
{
    // The grid's teardown: the editor ends before the host is gone, and the deletion of its parent
    // takes the editor with it without a second report.
    QPointer<QWidget> editor = CreateGridEditor(*host, start(GCT_TEXT, GEK_MOUSE, QStringLiteral("x")));
    ASSERT_TRUE(editor);
    QTest::keyClicks(editor.data(), QStringLiteral("y"));
    EXPECT_TRUE(EndGridEditor(editor));
    // There is no wait before this check: the report has to arrive during EndGridEditor itself,
    // while the host is still there to take it.
    ASSERT_EQ(host->reports.size(), 1u);
    EXPECT_EQ(host->reports[0].item.text, QStringLiteral("y"));
    host.reset();
    // The host deletes its children at once, so the pointer is null without any deferred deletion
    // being sent.
    EXPECT_TRUE(editor.isNull());
}

TEST_F(GridEditorsTest, ALongTextSurvivesAClickAndEnter)
{
    // A QLineEdit holds 32767 characters by default and cuts longer text, so this note comes back
    // whole only if the editor raises that limit. The carriage return also has to survive being
    // shown as a pilcrow.
    const QString note = QString(40000, u'n') + QStringLiteral("\rend");
    QPointer<QWidget> editor = CreateGridEditor(*host, start(GCT_STRING, GEK_MOUSE, note));
    ASSERT_TRUE(editor);
    QTest::keyClick(editor.data(), Qt::Key_Return);
    waitForEnd(editor);
    ASSERT_EQ(host->reports.size(), 1u);
    EXPECT_EQ(host->reports[0].item.text, note);
}

TEST_F(GridEditorsTest, TextEditorGrowsUpToTheGridEdge)
{
    GridEditStart s = start(GCT_TEXT, GEK_MOUSE, QString());
    // The cell covers x from 250 to 309, which leaves 90 pixels to the right edge of the 400 pixel
    // host for the editor to grow into.
    s.cellRect = QRect(250, 10, 60, 20);
    QPointer<QWidget> editor = CreateGridEditor(*host, s);
    ASSERT_TRUE(editor);
    QTest::keyClicks(editor.data(), QStringLiteral("abc"));
    EXPECT_EQ(editor->width(), 60) << "a short text leaves the editor as it was";
    QTest::keyClicks(editor.data(), QStringLiteral("defghijklmnop"));
    // Only the growth is checked, because the exact width depends on the font.
    EXPECT_GT(editor->width(), 60);
    QTest::keyClicks(editor.data(), QString(80, u'w'));
    // right() is inclusive, so the last column inside the host is 399 and the editor is at most
    // 150 wide. Longer text scrolls inside it.
    EXPECT_EQ(editor->geometry().right(), host->width() - 1) << "never beyond the grid's right edge";
    EXPECT_EQ(editor->height(), 20);
    EndGridEditor(editor);
    waitForEnd(editor);
}

} // namespace
