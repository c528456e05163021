// Helpers of the shell's tests: a clean profile for each test, job files made in code, and the
// application started offscreen without its splash.
#pragma once

#include "app/TolviApp.h"
#include "app/WindowState.h"
#include "document/Document.h"
#include "foundation/ApplicationEvents.h"
#include "foundation/Options.h"
#include "foundation/SearchPaths.h"
#include "platform/settings/Settings.h"
#include "platform/ui/UserPrompt.h"
#include "print/IndexLine.h"
#include "print/PrintSettings.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace shelltest {

// Forgets everything the profile and the process-wide settings objects hold.
inline void clearProfile()
{
    settings::RegistryKey::deleteKey(settings::Root::CurrentUser, QStringLiteral("Software\\Brackmoor"));
    settings::flush();
    GetOptions() = COptions();
    GetSearchPaths() = SearchPaths();
    GetWindowState() = WindowState();
    GetPrintSettings() = CPrintSettings();
    GetIndexLineSettings() = IndexLineSettings();
}

// A sink on the application's event source that records what it is given.
class Recorder : public EventSink {
public:
    Recorder() { GetApplicationEventSource().Subscribe(this); }
    int OnEvent(EventSource*, Event* event) override
    {
        if (onEvent)
            onEvent(event);
        return 0;
    }
    std::function<void(Event*)> onEvent;
};

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearProfile();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        if (app)
            app->ExitInstance();
        app.reset();
        clearProfile();
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // A job file with these notes, made through the document as a user would.
    QString makeJob(const QString& name, const QString& notes = QString())
    {
        ui::ScriptedPrompt scripted;
        CTheDocument doc;
        EXPECT_TRUE(doc.NewJob());
        if (!notes.isEmpty())
            doc.SetNotes(notes);
        scripted.queueFile(path(name));
        EXPECT_TRUE(doc.SaveJobAs());
        doc.CloseJob();
        return path(name);
    }

    bool start(const QStringList& arguments = {}, QSize screen = QSize(1280, 1024))
    {
        app = std::make_unique<CTolviEXE>();
        app->SetBoxesForTest(&prompt);
        app->SetSplashAllowed(false);
        app->SetScreenSizeForTest(screen);
        app->SetBitmapChannelForTest(path("HalvernBitmap"));
        return app->InitInstance(arguments);
    }

    void stop()
    {
        if (app)
            app->ExitInstance();
        app.reset();
    }

    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
    std::unique_ptr<CTolviEXE> app;
};

} // namespace shelltest
