/*
 * Checks how prompts are answered with nobody at the screen and how string numbers turn into text.
 * A ScriptedPrompt becomes what userPrompt() returns while it lives, so each test constructs it
 * first, queues answers, and then opens boxes through the ordinary calls. Answers and files are
 * used up in order, and the requests stay in the prompt for the test to inspect.
 */
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"

#include <gtest/gtest.h>

using namespace ui;

TEST(UserPrompt, DefaultButtonsAnswerHeadlessBoxes)
{
    struct Case {
        Buttons buttons;
        int defaultButton;
        std::uint32_t flags;
        Answer expected;
    };
    // The default button counts from 0, and the MB_DEFBUTTON flags can choose it too:
    // MB_DEFBUTTON2 with index 0 gives No. Index 5 is past the two buttons of OkCancel and falls
    // back to the first.
    const Case cases[] = {
        {Buttons::Ok, 0, 0, Answer::Ok},
        {Buttons::YesNoCancel, 0, 0, Answer::Yes},
        {Buttons::YesNoCancel, 2, 0, Answer::Cancel},
        {Buttons::YesNo, 0, MB_DEFBUTTON2, Answer::No},
        {Buttons::AbortRetryIgnore, 0, MB_DEFBUTTON3, Answer::Ignore},
        {Buttons::OkCancel, 5, 0, Answer::Ok},
    };
    for (const Case& c : cases) {
        MessageBoxRequest request;
        request.buttons = c.buttons;
        request.defaultButton = c.defaultButton;
        request.flags = c.flags;
        EXPECT_EQ(defaultAnswer(request), c.expected);
    }
}

TEST(UserPrompt, ScriptedPromptAnswersInOrderAndRecords)
{
    {
        ScriptedPrompt prompt;
        EXPECT_EQ(&userPrompt(), &prompt);
        prompt.queueAnswer(Answer::No);
        prompt.queueFile("/tmp/job.qrx");
        EXPECT_EQ(messageBox("Save changes?", Buttons::YesNoCancel), Answer::No);
        EXPECT_EQ(messageBox(1282), Answer::Ok); // script exhausted: the default button
        FileDialogRequest open;
        EXPECT_EQ(userPrompt().chooseFile(open), "/tmp/job.qrx");
        // The one queued file is used up, so this dialog gets an empty path.
        EXPECT_EQ(userPrompt().chooseFile(open), "");
        BusyTicket ticket = userPrompt().beginBusyMessage(loadString(900), 0);
        EXPECT_EQ(prompt.openBusyCount(), 1);
        userPrompt().endBusyMessage(ticket);
        EXPECT_EQ(prompt.openBusyCount(), 0);
        ASSERT_EQ(prompt.messages().size(), 2u);
        EXPECT_EQ(prompt.messages()[1].text, "An unexpected error occurred");
        EXPECT_EQ(prompt.messages()[0].title, applicationName());
    }
    // The closing brace destroyed the scripted prompt, which hands userPrompt() back to the
    // headless one.
    EXPECT_NE(dynamic_cast<HeadlessPrompt*>(&userPrompt()), nullptr);
}

// The import's set-up action travels with the request: a scripted run can press Setup through it.
TEST(UserPrompt, ScriptedPromptRecordsTheSetupAction)
{
    ScriptedPrompt prompt;
    int setups = 0;
    FileDialogRequest import;
    import.setup = [&setups] { ++setups; };
    // With nothing queued the path is empty, yet the request is still recorded along with its
    // callback.
    EXPECT_EQ(userPrompt().chooseFile(import), "");
    ASSERT_EQ(prompt.fileDialogs().size(), 1u);
    ASSERT_TRUE(prompt.fileDialogs()[0].setup);
    prompt.fileDialogs()[0].setup();
    EXPECT_EQ(setups, 1);
}

TEST(StringTable, KnownAndAddedStrings)
{
    EXPECT_EQ(loadString(576), "All Files");
    EXPECT_EQ(loadString(577), "Text Files");
    EXPECT_EQ(loadString(579), "Graphic Files");
    EXPECT_EQ(loadString(580), "Bitmap Files");
    EXPECT_EQ(loadString(581), "Vector Files");
    EXPECT_EQ(loadString(1391), "<untitled>");
    EXPECT_TRUE(loadString(-5).isEmpty());
    addStrings({{-5, "added"}});
    EXPECT_EQ(loadString(-5), "added");
}
