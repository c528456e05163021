#include "PrintTestSupport.h"
#include "printers/PrivateCups.h"

#include "platform/ui/UserPrompt.h"
#include "print/printers/PrintServer.h"
#include "print/ui/PrintDialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPageSetupDialog>
#include <QPointer>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

PrivateCups* g_cups = nullptr;
QString g_whyNot;

const QLatin1String kWaiting("Waiting for the print server ");

QPushButton* button(QDialog& dialog, QDialogButtonBox::StandardButton which)
{
    return dialog.findChild<QDialogButtonBox*>()->button(which);
}

// Counts the event loop's turns (a 2 ms timer's ticks) while `counts` holds.
class Turns {
public:
    explicit Turns(std::function<bool()> counts) : m_counts(std::move(counts))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_counts())
                ++m_turns;
        });
        m_timer.start(2);
    }
    int count() const { return m_turns; }

private:
    std::function<bool()> m_counts;
    QTimer m_timer;
    int m_turns = 0;
};

// Calls left on their threads end once the server answers again; what they hand back to the
// interface thread is delivered here (to a window gone, that is to nothing).
bool serverCallsEnded()
{
    const bool ended = QTest::qWaitFor([] { return PrintServerCallsRunning() == 0; }, 60000);
    QCoreApplication::sendPostedEvents();
    return ended;
}

class PrintSetupServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_cups = new PrivateCups;
        g_whyNot = g_cups->start();
    }
    static void TearDownTestSuite()
    {
        delete g_cups;
        g_cups = nullptr;
    }

    void SetUp() override
    {
        if (!g_whyNot.isEmpty())
            GTEST_SKIP() << g_whyNot.toStdString();
        m_bound = PrintServerBound();
        GetPrintSettings() = CPrintSettings();
        GetPrintSettings().target = CPrintSettings::ToPrinter;
        saved.name = g_cups->queue();
        saved.profile = QStringLiteral("studio.icc");
        saved.devMode = PrinterDeviceMode();
        saved.devMode->copies = 3;
        GetPrintSettings().printer = saved;
    }
    void TearDown() override
    {
        // Whatever failed, the server goes on and no call of this test outlives it.
        if (g_cups) {
            g_cups->resume();
            serverCallsEnded();
        }
        SetPrintServerBound(m_bound);
        GetPrintSettings() = CPrintSettings();
    }

    // Whether the dialog waits for the server, naming it.
    static bool waiting(const CPrintSetupDlg* dialog, const QString& forWhat)
    {
        const QString state = dialog->serverState();
        return state.startsWith(kWaiting) && state.contains(g_cups->socket()) && state.contains(forWhat);
    }

    CPrinterSettings saved;
    ui::ScriptedPrompt prompt;

private:
    std::chrono::milliseconds m_bound{};
};

// The print server stops as Print Setup opens: the dialog opens at once and says in its printer
// list that it waits for the server, the saved printer chosen, while the event loop turns. Cancel
// closes it at once and the late answer touches nothing; OK keeps the saved printer; the bound
// ends the wait with a line naming the server, the printer kept; a server going on fills the list.
TEST_F(PrintSetupServerTest, AStoppedServerLeavesPrintSetupAnsweringWithTheSavedPrinter)
{
    enum class Then { Cancel, Ok, Bound, GoesOn };
    const struct {
        const char* name;
        Then then;
    } cases[] = {
        {"Cancel while the list waits", Then::Cancel},
        {"OK while the list waits", Then::Ok},
        {"the server silent past the bound", Then::Bound},
        {"the server going on", Then::GoesOn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GetPrintSettings().printer = saved;
        SetPrintServerBound(std::chrono::milliseconds(c.then == Then::Bound ? 300 : 120000));
        ASSERT_TRUE(g_cups->pause());
        const ResumeWhenStuck watchdog(*g_cups);
        auto* dialog = new CPrintSetupDlg;
        const Turns turns(
            [shown = QPointer(dialog)] { return shown && waiting(shown, QStringLiteral("to list its printers")); });
        dialog->show();
        // The bound's case turns until the bound ends the wait; the others turn on meanwhile.
        (void)QTest::qWaitFor([&] { return turns.count() >= 20 || !dialog->serverState().startsWith(kWaiting); },
                              30000);
        ASSERT_GE(turns.count(), c.then == Then::Bound ? 1 : 20)
            << "the event loop turned while the list waited; it says \"" << dialog->serverState().toStdString() << '"';
        // Meanwhile the saved printer is there to keep.
        ASSERT_EQ(dialog->entries().size(), 1u);
        EXPECT_EQ(dialog->nameCombo()->currentText(), g_cups->queue());
        EXPECT_EQ(dialog->EffectiveTarget(), CPrintSettings::ToPrinter);

        switch (c.then) {
        case Then::Cancel: {
            QTimer::singleShot(0, dialog, [dialog] { button(*dialog, QDialogButtonBox::Cancel)->click(); });
            EXPECT_EQ(dialog->exec(), QDialog::Rejected);
            EXPECT_FALSE(watchdog.fired()) << "the dialog closed only once the server went on";
            delete dialog;
            dialog = nullptr;
            // The answer comes after the dialog is gone.
            ASSERT_TRUE(g_cups->resume());
            EXPECT_TRUE(serverCallsEnded());
            EXPECT_EQ(GetPrintSettings().printer, saved);
            break;
        }
        case Then::Ok:
            QTimer::singleShot(0, dialog, [dialog] { button(*dialog, QDialogButtonBox::Ok)->click(); });
            EXPECT_EQ(dialog->exec(), QDialog::Accepted);
            EXPECT_FALSE(watchdog.fired()) << "OK waited for the server";
            EXPECT_EQ(GetPrintSettings().printer, saved);
            EXPECT_EQ(GetPrintSettings().target, CPrintSettings::ToPrinter);
            break;
        case Then::Bound: {
            const QString silent = QStringLiteral("Print server %1: no answer in 0.3 s.").arg(g_cups->socket());
            ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->serverState() == silent; }, 30000))
                << dialog->serverState().toStdString();
            EXPECT_FALSE(watchdog.fired());
            EXPECT_EQ(dialog->nameCombo()->currentText(), g_cups->queue()) << "the saved printer stays chosen";
            button(*dialog, QDialogButtonBox::Ok)->click();
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            EXPECT_EQ(GetPrintSettings().printer, saved);
            ASSERT_TRUE(g_cups->resume());
            EXPECT_TRUE(serverCallsEnded());
            EXPECT_EQ(dialog->serverState(), silent) << "the late list lands on nothing";
            break;
        }
        case Then::GoesOn:
            ASSERT_TRUE(g_cups->resume());
            ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->serverState().isEmpty(); }, 30000))
                << dialog->serverState().toStdString();
            EXPECT_EQ(dialog->entries().size(), QPrinterInfo::availablePrinterNames().size());
            EXPECT_EQ(dialog->nameCombo()->currentText(), g_cups->queue());
            ASSERT_GE(dialog->nameCombo()->currentIndex(), 0);
            EXPECT_EQ(dialog->entries()[std::size_t(dialog->nameCombo()->currentIndex())].printer, saved);
            EXPECT_TRUE(dialog->propertiesButton()->isEnabled());
            break;
        }
        delete dialog;
        g_cups->resume();
        EXPECT_TRUE(serverCallsEnded());
    }
}

// The print server stops as the user asks for a printer's properties: the dialog waits for it
// without holding the event loop, Properties greyed; the bound ends the wait with a box naming
// the printer and the server; closing the dialog meanwhile leaves the late answer nothing to
// touch; a server going on opens the printer's page setup.
TEST_F(PrintSetupServerTest, PropertiesOfAPrinterOnAStoppedServerWaitWithoutHoldingTheWindow)
{
    enum class Then { Bound, Close, GoesOn };
    const struct {
        const char* name;
        Then then;
    } cases[] = {
        {"the server silent past the bound", Then::Bound},
        {"the dialog closed while it waits", Then::Close},
        {"the server going on", Then::GoesOn},
    };
    // The page setup a found printer opens is closed as soon as it shows.
    int pageSetups = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* setup = qobject_cast<QPageSetupDialog*>(QApplication::activeModalWidget())) {
            ++pageSetups;
            setup->reject();
        }
    });
    closer.start(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompt.clearRecords();
        pageSetups = 0;
        GetPrintSettings().printer = saved;
        SetPrintServerBound(std::chrono::milliseconds(120000));
        auto* dialog = new CPrintSetupDlg;
        dialog->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->serverState().isEmpty(); }, 30000));
        ASSERT_TRUE(dialog->propertiesButton()->isEnabled());

        if (c.then == Then::Bound)
            SetPrintServerBound(std::chrono::milliseconds(300));
        ASSERT_TRUE(g_cups->pause());
        {
            const ResumeWhenStuck watchdog(*g_cups);
            const QString forWhat = QStringLiteral("to find printer \"%1\"").arg(g_cups->queue());
            const Turns turns([shown = QPointer(dialog), forWhat] { return shown && waiting(shown, forWhat); });
            dialog->propertiesButton()->click();
            EXPECT_FALSE(dialog->propertiesButton()->isEnabled());
            (void)QTest::qWaitFor([&] { return turns.count() >= 20 || !dialog->serverState().startsWith(kWaiting); },
                                  30000);
            ASSERT_GE(turns.count(), c.then == Then::Bound ? 1 : 20) << "the event loop turned while Properties waited";
            switch (c.then) {
            case Then::Bound: {
                ASSERT_TRUE(QTest::qWaitFor([&] { return !prompt.messages().empty(); }, 30000));
                EXPECT_FALSE(watchdog.fired());
                ASSERT_EQ(prompt.messages().size(), 1u);
                EXPECT_EQ(prompt.messages()[0].text,
                          QStringLiteral("Printer \"%1\" on print server %2: no answer in 0.3 s.")
                              .arg(g_cups->queue(), g_cups->socket()));
                EXPECT_TRUE(dialog->serverState().isEmpty());
                EXPECT_TRUE(dialog->propertiesButton()->isEnabled());
                break;
            }
            case Then::Close:
                button(*dialog, QDialogButtonBox::Cancel)->click();
                EXPECT_FALSE(dialog->isVisible());
                delete dialog;
                dialog = nullptr;
                ASSERT_TRUE(g_cups->resume());
                EXPECT_TRUE(serverCallsEnded());
                EXPECT_FALSE(watchdog.fired());
                break;
            case Then::GoesOn:
                ASSERT_TRUE(g_cups->resume());
                EXPECT_TRUE(QTest::qWaitFor([&] { return pageSetups == 1; }, 30000));
                EXPECT_FALSE(watchdog.fired());
                EXPECT_TRUE(dialog->propertiesButton()->isEnabled());
                break;
            }
        }
        EXPECT_EQ(pageSetups, c.then == Then::GoesOn ? 1 : 0);
        EXPECT_EQ(prompt.messages().size(), c.then == Then::Bound ? 1u : 0u);
        delete dialog;
        g_cups->resume();
        EXPECT_TRUE(serverCallsEnded());
    }
}

} // namespace
