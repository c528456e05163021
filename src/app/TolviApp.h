// The application object: start-up (screen check, command line, settings, the document, the main
// window, the job named on the command line), the message-loop hooks (splash, barcode wedge, the
// main window's character rule, idle passes) and the exit that saves every settings group.
// It is a plain object over the one QApplication, so that start-up and exit can run again.
#pragma once

#include "foundation/ApplicationEvents.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <set>
#include <vector>

class CTheDocument;
class CMainFrame_Vintrel;
class CChildFrame;
class QWidget;
class CShellPrompt;
class CBarcodeWedge;
class CBitmapDevice;
class CVintrelQueueImportWindows;
class HeapWarmUp;
class QKeyEvent;
namespace ui {
class UserPrompt;
}

// One step of loading or saving the settings, by name.
struct SettingsStep {
    const char* name;
    std::function<void()> run;
};

// The command line as the program reads it: the first plain argument is the job; a switch
// starts with "-", or with "/" when the rest holds no "/" and names no file.
struct CommandLine {
    QString job;
    QStringList switches;   // without their "-" or "/"
    bool showSplash = true; // "Embedding" and "Automation" hide it

    static CommandLine parse(const QStringList& arguments);
};

class CTolviEXE : public QObject {
    Q_OBJECT
public:
    CTolviEXE();
    ~CTolviEXE() override;

    // The object between InitInstance and ExitInstance (null otherwise).
    static CTolviEXE* instance();

    // arguments: the command line without the program's name.
    bool InitInstance(const QStringList& arguments);
    // Closes and deletes the document and the window, saves every settings group; the status.
    int ExitInstance();
    // InitInstance, the loop, ExitInstance.
    int Run(const QStringList& arguments);

    CTheDocument* GetDocument() const { return m_document.get(); }
    CMainFrame_Vintrel* GetMainFrame() const;
    void FireEvent(Event* event);

    // The settings groups, in the orders of loading and saving (tests record or replace steps).
    std::vector<SettingsStep>& LoadSteps() { return m_loadSteps; }
    std::vector<SettingsStep>& SaveSteps() { return m_saveSteps; }
    void LoadAllSettings();
    void SaveAllSettings();

    // The recently used job files, newest first (at most four).
    QStringList RecentFiles() const { return m_recent; }
    void AddRecentFile(const QString& path);
    void OpenRecentFile(int index);

    // For tests: the primary screen's size as start-up sees it, and whether the splash may show.
    void SetScreenSizeForTest(QSize size) { m_screenForTest = size; }
    void SetSplashAllowed(bool allowed) { m_splashAllowed = allowed; }
    // For tests: the prompt that answers message boxes and file dialogs.
    void SetBoxesForTest(ui::UserPrompt* prompt) { m_boxesForTest = prompt; }
    // For tests: where the bitmap device's channel listens.
    void SetBitmapChannelForTest(const QString& path) { m_bitmapChannel = path; }

    // For tests: what opens the job named on the command line (the document's open by default).
    void SetJobOpenerForTest(std::function<bool(CTheDocument&, const QString&)> open) { m_openJobForTest = std::move(open); }

    // For tests: the folders the bitmap-dump servers are loaded from (the program's by default).
    void SetPluginFoldersForTest(const QStringList& folders) { m_pluginFolders = folders; }

    // True while idle work and the design watcher's rescans wait: a print run is under way or
    // the main window is disabled.
    bool IsIdleHeld() const;
    // The idle pass: restarts the main window's 100 ms timer and fires IdleTimeEvent.
    void RunIdlePass();
    int IdlePassCount() const { return m_idlePasses; }
    // For tests: the barcode wedge of the application's event filter (null before start-up).
    CBarcodeWedge* WedgeForTest() const { return m_wedge.get(); }
    // True from start-up until the work that waits for the main window's first exposure (the
    // bitmap device's channel) has run.
    bool IsAfterExposeWorkPending() const { return m_afterExposePending; }
    // For tests: the outside bitmap device (null until the window has been exposed).
    CBitmapDevice* BitmapDeviceForTest() const { return m_bitmapDevice.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildSettingsSteps();
    void loadRecentFiles();
    void saveRecentFiles() const;
    void aboutToBlock();
    bool characterRule(QObject* watched, QKeyEvent* event);
    void onIdleTimer();
    void runAfterExpose();
    // Tells the reason the display stands in sRGB for the chosen profile, the first time it is met.
    void tellDisplayFallback(const QString& text);

    std::unique_ptr<CTheDocument> m_document;
    // Gives the heap's freed pages back after a job's open or close.
    std::unique_ptr<EventSink> m_memoryRelease;
    // The pages a start's job fills its views with, written while it loads.
    std::unique_ptr<HeapWarmUp> m_heapWarmUp;
    QPointer<CMainFrame_Vintrel> m_frame;
    // The mode-frame factory found at start, given back at exit.
    std::function<CChildFrame*(int, CTheDocument*, QWidget*)> m_previousFrameFactory;
    std::unique_ptr<CShellPrompt> m_prompt;
    std::unique_ptr<CBarcodeWedge> m_wedge;
    std::unique_ptr<CBitmapDevice> m_bitmapDevice;
    std::unique_ptr<CVintrelQueueImportWindows> m_importWindows;
    std::vector<SettingsStep> m_loadSteps;
    std::vector<SettingsStep> m_saveSteps;
    QStringList m_recent;
    QSize m_screenForTest;
    ui::UserPrompt* m_boxesForTest = nullptr;
    QString m_bitmapChannel;
    QStringList m_pluginFolders;
    std::function<bool(CTheDocument&, const QString&)> m_openJobForTest;
    ui::UserPrompt* m_previousPrompt = nullptr;
    bool m_splashAllowed = true;
    bool m_started = false;
    bool m_settingsLoaded = false;
    // The design folders wait for the open of the job named on the command line, which scans them.
    bool m_designScanAtOpen = false;
    std::set<QString> m_displayFallbacksTold;
    QTimer m_passTimer;
    bool m_eventSeen = false;
    bool m_eventBesideTick = false; // an event other than the idle timer's own tick
    bool m_passScheduled = false;
    int m_idlePasses = 0;
    QMetaObject::Connection m_blockConnection;
    QTimer m_afterExposeTimer;
    bool m_afterExposePending = false;
};

// The strings of the shell, added to the string table at start-up.
void AddShellStrings();
