#include "app/QtUserPrompt.h"
#include "controls/shell/FileDialogs.h"

#include "designs/Design.h"
#include "foundation/SearchPaths.h"
#include "platform/ui/UserPrompt.h"

#include "PrivateMounts.h"
#include "ShareMount.h"
#include "ShareWaitWatch.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Where Qt keeps what its file dialogs remember between runs.
QSettings qtDialogSettings()
{
    return QSettings(QSettings::UserScope, QStringLiteral("QtProject"));
}

QString urlOf(const QString& folder)
{
    return QUrl::fromLocalFile(folder).toString();
}

// A group of Qt's settings as the file on disk holds it, not as this run's settings cache it.
std::map<QString, QVariant> groupOnDisk(const QString& copyPath, const QString& name)
{
    QFile::remove(copyPath);
    std::map<QString, QVariant> group;
    if (!QFile::copy(qtDialogSettings().fileName(), copyPath))
        return group;
    QSettings disk(copyPath, QSettings::IniFormat);
    disk.beginGroup(name);
    for (const QString& key : disk.childKeys())
        group[key] = disk.value(key);
    return group;
}

// A value as the file writes it, whether it was read from it or not yet.
QString textOf(const QVariant& value)
{
    return value.typeId() == QMetaType::QStringList ? value.toStringList().join(QStringLiteral(", ")) : value.toString();
}

std::map<QString, QVariant> dialogGroup()
{
    QSettings settings = qtDialogSettings();
    settings.beginGroup(QStringLiteral("FileDialog"));
    std::map<QString, QVariant> group;
    for (const QString& key : settings.childKeys())
        group[key] = settings.value(key);
    return group;
}

} // namespace

// The designer's File, Open through the program's own prompt, Qt's own file dialog, while the design
// share does not answer (its server asleep; here the tests' own FUSE share stopped with SIGSTOP),
// the design folder itself on a local disk, so that the dialog opens there and says nothing. What
// Qt's dialog remembers may still lie on the share: the folder its last dialog was in (kept in Qt's
// settings from an earlier run, or this run's), a folder on its sidebar; and the folder it lists
// may hold a link to the share. The window's thread never waits on the share while the dialog is
// made or as it goes, and what Qt remembers is kept for the next dialog: while the dialog is open
// the settings file holds all of it but the folders on the share, and a run killed then leaves
// those to the next dialog.
TEST(DesignOpenDialog, TheWindowNeverWaitsOnAShareQtsDialogRemembers)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString server = dir.filePath(QStringLiteral("server"));
    const QString share = dir.filePath(QStringLiteral("share"));
    const QString local = dir.filePath(QStringLiteral("local/designs"));
    ASSERT_TRUE(QDir().mkpath(server + QStringLiteral("/designs/chosen")) && QDir().mkpath(local));
    ShareMount fuse;
    QString why;
    if (!fuse.mount(server, share, ShareMount::designServer(), &why))
        GTEST_SKIP() << why.toStdString();
    const QString onShare = share + QStringLiteral("/designs/chosen");
    // A folder that holds a link to the share, as a desktop links a server's folder into the home
    // folder: Qt's dialog looks at the link's target as it lists the folder.
    const QString linking = dir.filePath(QStringLiteral("linking"));
    ASSERT_TRUE(QDir().mkpath(linking) && QFile::link(share, linking + QStringLiteral("/Server")));
    AddDesignStrings();
    QtUserPrompt prompt;
    ui::UserPrompt* const before = ui::setUserPrompt(&prompt);
    SearchPaths& paths = GetSearchPaths();
    const SearchPaths saved = paths;
    const auto restore = qScopeGuard([&] {
        paths = saved;
        ui::setUserPrompt(before);
    });

    // Each dialog is cancelled once it shows, the folder it shows told; a box is closed and told.
    QString shown;
    QPointer<QFileDialog> last;
    const QString diskCopy = dir.filePath(QStringLiteral("settings-on-disk.conf"));
    std::map<QString, QVariant> whileOpen;
    bool lastOnShare = false;
    QStringList boxes;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            shown = dialog->directory().absolutePath();
            last = dialog;
            // Qt goes to its own last folder of this run whenever it finds its group: where that was on
            // the share, the whole group waits beside it.
            whileOpen = groupOnDisk(diskCopy, lastOnShare ? QStringLiteral("FileDialogHeldOffShares/was") : QStringLiteral("FileDialog"));
            dialog->reject();
        } else if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << box->text();
            box->reject();
        }
    });
    closer.start();
    const auto open = [&](const QString& designFolder, const QString& lastChosen = {}) {
        shown.clear();
        paths.designFiles = lastChosen;
        paths.designs.folders = {designFolder};
        QString path;
        EXPECT_FALSE(ChooseDesignFile(QStringLiteral("Open"), -1, false, &path));
        return shown;
    };

    struct Case {
        const char* name;
        std::function<void()> remember; // what Qt's dialog remembers, made while the share answers
        QString designFolder;           // where the dialog must open, when it is there and answers
        QString lastChosen;             // the folder of the file chosen last
        QString notAnswering;           // the folder the user is told does not answer; the dialog opens elsewhere
        bool killedWhileOpen = false;   // a run made what remembers, then was killed with its dialog open
    };
    const Case cases[] = {
        // First, while no dialog of this run has been made.
        {"the last folder of an earlier run on the share",
         [&] {
             QSettings settings = qtDialogSettings();
             settings.beginGroup(QStringLiteral("FileDialog"));
             settings.setValue(QStringLiteral("lastVisited"), urlOf(onShare));
             settings.setValue(QStringLiteral("history"), QStringList{urlOf(local), urlOf(onShare)});
         },
         local, {}, {}},
        {"the last dialog of this run on the share", [&] { ASSERT_EQ(open(onShare), onShare); }, local, {}, {}},
        {"a folder on the sidebar on the share",
         [&] {
             ASSERT_EQ(open(local), local);
             QSettings settings = qtDialogSettings();
             settings.beginGroup(QStringLiteral("FileDialog"));
             settings.setValue(QStringLiteral("shortcuts"), QStringList{QStringLiteral("file:"), urlOf(onShare)});
             // Qt puts its sidebar back only with the width it was left at.
             settings.setValue(QStringLiteral("sidebarWidth"), 140);
         },
         local, {}, {}},
        // Qt's dialog given no folder, or one that is gone, opens where its last one was.
        {"the design folder gone, the last dialog on the share", [&] { ASSERT_EQ(open(onShare), onShare); },
         dir.filePath(QStringLiteral("gone")), {}, {}},
        // The window does not wait for the dialog's look at the link as the dialog goes.
        {"the design folder holding a link to the share", [] {}, linking, {}, {}},
        // The design folder's own look, on a thread of its own, follows the link.
        {"the design folder on the share through a link", [] {}, linking + QStringLiteral("/Server/designs"), {},
         linking + QStringLiteral("/Server/designs")},
        // Looked at first, on a thread of its own.
        {"the folder of the file chosen last on the share", [] {}, local, onShare, onShare},
        {"a run killed while its dialog was open",
         [&] {
             QSettings settings = qtDialogSettings();
             settings.beginGroup(QStringLiteral("FileDialog"));
             settings.setValue(QStringLiteral("lastVisited"), urlOf(onShare));
             settings.setValue(QStringLiteral("shortcuts"), QStringList{QStringLiteral("file:"), urlOf(onShare), urlOf(local)});
             settings.setValue(QStringLiteral("history"), QStringList{urlOf(onShare), urlOf(local)});
             settings.setValue(QStringLiteral("sidebarWidth"), 150);
             settings.setValue(QStringLiteral("viewMode"), QStringLiteral("Detail"));
         },
         local, {}, {}, true},
    };
    const auto onTheShare = [&](const QString& url) { return url.startsWith(urlOf(share)); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.remember();
        // A dialog still waiting for its listing writes Qt's state as it goes: what it remembers is
        // told once none is left.
        EXPECT_TRUE(QTest::qWaitFor([] {
            const QWidgetList windows = QApplication::topLevelWidgets();
            return std::none_of(windows.begin(), windows.end(), [](QWidget* w) { return qobject_cast<QFileDialog*>(w); });
        }, 60000)) << "a dialog is kept";
        const QStringList sidebar = qtDialogSettings().value(QStringLiteral("FileDialog/shortcuts")).toStringList();
        const std::map<QString, QVariant> remembered = dialogGroup();
        if (c.killedWhileOpen) {
            // Killed once what the dialog must not see is held back, as the prompt holds it
            // before it makes its dialog: nothing is put back.
            const pid_t child = ::fork();
            if (child == 0) {
                FileDialogStateOffShares held(c.designFolder);
                ::raise(SIGKILL);
                ::_exit(1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            // The next dialog finds them as the user left them: made and gone with no dialog
            // writing, the settings are as they were.
            { FileDialogStateOffShares next(c.designFolder); }
            const std::map<QString, QVariant> found = dialogGroup();
            for (const auto& [key, value] : remembered) {
                const auto at = found.find(key);
                EXPECT_EQ(at == found.end() ? QStringLiteral("(gone)") : textOf(at->second), textOf(value))
                    << key.toStdString() << " is not as the user left it";
            }
        }
        whileOpen.clear();
        lastOnShare = shown.startsWith(share);
        // Long enough for a wait to be seen; the watch ends it should the window wait.
        boxes.clear();
        fuse.pause(8000);
        LoopTurns turns;
        const QString opened = open(c.designFolder, c.lastChosen);
        fuse.resume();
        EXPECT_FALSE(fuse.resumedByWatch()) << "the dialog waited for the share";
        EXPECT_EQ(turns.waitsOnShare(fuse.pausedMs()), 0) << "the window's thread waited on the share: " << turns.said();
        EXPECT_FALSE(opened.isEmpty()) << "the dialog shows";
        EXPECT_FALSE(opened.startsWith(share)) << opened.toStdString();
        if (c.notAnswering.isEmpty()) {
            EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
        } else {
            EXPECT_EQ(boxes.size(), 1) << boxes.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(boxes.join(QString()).contains(c.notAnswering)) << boxes.join(QLatin1Char('\n')).toStdString();
        }
        if (c.designFolder != c.notAnswering && QFileInfo(c.designFolder).isDir()) {
            EXPECT_EQ(opened.toStdString(), c.designFolder.toStdString());
        } else {
            EXPECT_NE(opened.toStdString(), c.designFolder.toStdString());
        }
        // While the dialog was open the file kept all the user set but the folders on the share.
        for (const auto& [key, value] : remembered) {
            const auto kept = whileOpen.find(key);
            const bool listed = key == QLatin1String("shortcuts") || key == QLatin1String("history");
            if (listed) {
                for (const QString& url : value.toStringList()) {
                    EXPECT_TRUE(onTheShare(url) || (kept != whileOpen.end() && kept->second.toStringList().contains(url)))
                        << key.toStdString() << ": " << url.toStdString() << " left the file while the dialog was open";
                }
            } else if (lastOnShare || !onTheShare(value.toString())) {
                EXPECT_EQ(kept == whileOpen.end() ? QStringLiteral("(gone)") : textOf(kept->second), textOf(value))
                    << key.toStdString() << " left the file while the dialog was open";
            }
        }
        // A dialog that had to wait for its listing goes once the share answers.
        EXPECT_TRUE(QTest::qWaitFor([&] { return last.isNull(); }, 60000)) << "the dialog is kept";
        // The sidebar's folders on the share are the user's still once it has gone.
        const QStringList after = qtDialogSettings().value(QStringLiteral("FileDialog/shortcuts")).toStringList();
        for (const QString& url : sidebar)
            EXPECT_TRUE(after.contains(url)) << url.toStdString() << " left the sidebar";
        std::printf("[ share    ] design file dialog, %s: the event loop's longest wait %lld ms\n", c.name,
                    static_cast<long long>(turns.longestMs()));
    }
}
