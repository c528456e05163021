/*
 * Checks the dialogs for creating a template design and editing its properties, plus how a design
 * passes events to its subscribers. Table-driven tests build a fresh dialog per case, act on it
 * through its buttons, keys or fields, and read back the outcome. Kinds are the numbers 8 and 9,
 * and -1 stands for no choice. The properties dialog works on a design through a pointer, so the
 * effect of OK is read from the design itself.
 */
#include "designer/DesignNewDlg.h"

#include "designs/Design.h"
#include "platform/ui/UserPrompt.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

TEST(DesignNewDlg, EachKindButtonClosesAtOnceAndEscapeOrClosingCreatesNothing)
{
    struct Case {
        const char* what;
        std::function<void(CDesignNewDlg&)> act;
        QDialog::DialogCode result;
        int kind;
    };
    const Case cases[] = {
        {"Subject", [](CDesignNewDlg& d) { d.subjectButton()->click(); }, QDialog::Accepted, 8},
        {"Folder", [](CDesignNewDlg& d) { d.folderButton()->click(); }, QDialog::Accepted, 9},
        {"Cancel", [](CDesignNewDlg& d) { d.cancelButton()->click(); }, QDialog::Rejected, -1},
        {"Escape", [](CDesignNewDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }, QDialog::Rejected, -1},
        {"Enter chooses nothing", [](CDesignNewDlg& d) { QTest::keyClick(&d, Qt::Key_Return); }, QDialog::Rejected, -1},
        {"closing the window", [](CDesignNewDlg& d) { d.close(); }, QDialog::Rejected, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDesignNewDlg dialog;
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        c.act(dialog);
        // Enter is the case expected to leave the dialog open. Had it chosen a kind, the dialog
        // would already be hidden with Accepted, this branch would be skipped and the result check
        // below would fail.
        if (c.result == QDialog::Rejected && dialog.isVisible())
            dialog.reject(); // Enter must not have chosen a kind; the test then closes it
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), c.result);
        EXPECT_EQ(dialog.chosenKind(), c.kind);
    }
    CDesignNewDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("New Template Design"));
    // findChildren searches the whole widget tree, so a button box nested deeper in the dialog
    // would be found too.
    EXPECT_TRUE(dialog.findChildren<QDialogButtonBox*>().isEmpty()) << "there is no separate OK button";
}

TEST(DesignNewDlg, KindPicturesAreDrawnAt34PixelsAndDiffer)
{
    const QImage strip = DesignNewKindPicture(8).toImage();
    const QImage folder = DesignNewKindPicture(9).toImage();
    ASSERT_FALSE(strip.isNull()) << "the resource is built in";
    ASSERT_FALSE(folder.isNull());
    EXPECT_EQ(strip.size(), QSize(34, 34));
    EXPECT_EQ(folder.size(), QSize(34, 34));
    // QImage compares pixel content, so this fails if both kinds end up with the same picture.
    EXPECT_NE(strip, folder);
    // Corners stay clear so the button face shows through.
    EXPECT_EQ(qAlpha(strip.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(folder.pixel(0, 0)), 0);
    CDesignNewDlg dialog;
    EXPECT_EQ(dialog.subjectButton()->iconSize(), QSize(34, 34));
    EXPECT_FALSE(dialog.subjectButton()->icon().isNull());
    EXPECT_FALSE(dialog.folderButton()->icon().isNull());
}

// The dirty flag follows a comparison of texts, not whether a field was touched: retyping SS1 over
// SS1 leaves the design clean, while 5x7 over 8x10 marks it modified. Cancel must leave both the
// texts and the flag as they were.
TEST(DesignPropertiesDlg, OkWritesTheFourTextsAndMarksTheDesignModifiedOnlyWhenOneChanged)
{
    struct Case {
        const char* what;
        std::function<void(CDesignPropertiesDlg&)> edit;
        QDialogButtonBox::StandardButton press;
        QStringList expected; // description, key, price code, size code
        bool dirty;
    };
    const QStringList original{QStringLiteral("Spring strip"), QStringLiteral("SS1"), QStringLiteral("P4"),
                               QStringLiteral("8x10")};
    // Selecting the old text first makes the typed keys replace it; without that, SS1 would be
    // added to the SS1 already there.
    const auto typeInto = [](QLineEdit* edit, const char* text) {
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromLatin1(text));
    };
    const Case cases[] = {
        {"every field cleared",
         [](CDesignPropertiesDlg& d) {
             for (QLineEdit* e : {d.descriptionEdit(), d.keyEdit(), d.priceCodeEdit(), d.sizeCodeEdit()})
                 e->clear();
         },
         QDialogButtonBox::Ok, {QString(), QString(), QString(), QString()}, true},
        {"one text changed",
         [&](CDesignPropertiesDlg& d) { typeInto(d.sizeCodeEdit(), "5x7"); },
         QDialogButtonBox::Ok, {original[0], original[1], original[2], QStringLiteral("5x7")}, true},
        {"OK without a change", [](CDesignPropertiesDlg&) {}, QDialogButtonBox::Ok, original, false},
        {"a text typed back as it was",
         [&](CDesignPropertiesDlg& d) { typeInto(d.keyEdit(), "SS1"); },
         QDialogButtonBox::Ok, original, false},
        {"Cancel after typing",
         [&](CDesignPropertiesDlg& d) { typeInto(d.descriptionEdit(), "Autumn"); },
         QDialogButtonBox::Cancel, original, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new design per case keeps one case's dirty flag out of the next. Assigning the four
        // members directly does not set the flag, which the cases expecting false rely on.
        CDesignTemplate design(8);
        design.description = original[0];
        design.key = original[1];
        design.priceCode = original[2];
        design.sizeCode = original[3];
        CDesignPropertiesDlg dialog(&design);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Design Properties"));
        EXPECT_EQ(dialog.priceCodeEdit()->text(), original[2]);
        dialog.show();
        c.edit(dialog);
        dialog.findChild<QDialogButtonBox*>()->button(c.press)->click();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ((QStringList{design.description, design.key, design.priceCode, design.sizeCode}), c.expected);
        EXPECT_EQ(design.IsDirty(), c.dirty);
    }
}

namespace {

// Appends its id to a log shared by several sinks, so the log's order is the order of delivery.
// The log is borrowed and must outlive the sink's last event.
class DesignNewDlgRecordingSink : public EventSink {
public:
    DesignNewDlgRecordingSink(std::vector<int>* log, int id) : m_log(log), m_id(id) {}
    int OnEvent(EventSource*, Event*) override
    {
        m_log->push_back(m_id);
        return 0;
    }

private:
    std::vector<int>* m_log;
    int m_id;
};

} // namespace

TEST(DesignInstance, FireEventReachesTheDesignsSinksInSubscriptionOrder)
{
    CDesignTemplate design(9);
    CDesignTemplate other(9);
    std::vector<int> log;
    DesignNewDlgRecordingSink first(&log, 1), second(&log, 2), elsewhere(&log, 3);
    // Subscribed against the order of their ids, so {2, 1} can come from subscription order but
    // not from creation order. The sink on the other design of the same kind would add a 3 if
    // designs shared one subscriber list.
    design.Subscribe(&second);
    design.Subscribe(&first);
    other.Subscribe(&elsewhere);
    Event event;
    design.FireEvent(&event);
    EXPECT_EQ(log, (std::vector<int>{2, 1}));
}
