#include "app/QtUserPrompt.h"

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

#include <cstdio>
#include <functional>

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

} // namespace

// The designer's File, Open through the program's own prompt, Qt's own file dialog, while the design
// share does not answer (its server asleep; here the tests' own FUSE share stopped with SIGSTOP),
// the design folder itself on a local disk, so that the dialog opens there and says nothing. What
// Qt's dialog remembers may still lie on the share: the folder its last dialog was in (kept in Qt's
// settings from an earlier run, or this run's), a folder on its sidebar; and the folder it lists
// may hold a link to the share. The window's thread never waits on the share while the dialog is
// made or as it goes, and what Qt remembers is kept for the next dialog.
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
    QStringList boxes;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            shown = dialog->directory().absolutePath();
            last = dialog;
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.remember();
        const QStringList sidebar = qtDialogSettings().value(QStringLiteral("FileDialog/shortcuts")).toStringList();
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
