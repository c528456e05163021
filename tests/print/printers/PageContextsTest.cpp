// Making the printer for the print settings' queue: a queue that is not there is named, with why.
#include "print/printers/PageContexts.h"

#include "platform/ui/UserPrompt.h"
#include "print/PrintSettings.h"

#include <gtest/gtest.h>

namespace {

TEST(PageContexts, AQueueThatIsNotThereIsNamedWithWhy)
{
    ui::ScriptedPrompt prompt;
    GetPrintSettings() = CPrintSettings();
    GetPrintSettings().printer.name = QStringLiteral("No queue of this name 92");
    CDefaultPgContext context;
    EXPECT_FALSE(context.CreateDC());
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_TRUE(prompt.messages().front().text.startsWith(
        QStringLiteral("Cannot open printer \"No queue of this name 92\": this computer has no print queue")))
        << prompt.messages().front().text.toStdString();
    GetPrintSettings() = CPrintSettings();
}

} // namespace
