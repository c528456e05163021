// The shell on a real X server, driven by the Xvfb tests through its standard input. It starts the
// application without its splash and answers one line per command:
//   mode N        switches to mode N                         -> "mode N"
//   mode          the mode shown now                          -> "mode N"
//   shoot FILE    the root window at a quarter of its size    -> "shot" or "noshot"
//   edit          a line edit in the status bar, focused, empty -> "edit"
//   text          the edit's text                             -> "text <text>"
//   save          a save of the job, slowed by a prompt hook  -> "saved <ok>"
//   sample FILE   writes the sample template (10 x 8 in, two fills) -> "sample <ok>"
//   opendesign FILE  opens a template in the designer (for the screenshot script) -> "opened <ok>"
//   design        the designer's state: "design <open> <dirty> <undo> <redo> <x> <cx> <cy>":
//                 the first object's frame centre x (inches) and its centre on the screen
//   rect PART     a part of the main mode on the screen        -> "rect x y w h" or "rect none";
//                 PART is "folder N" (the label of the N-th folder below the job's row, from 1,
//                 in the tree's order), "subject N" (the subject column of the N-th subject row of
//                 the queue view, from 1, folder rows not counted; scrolled into view) or "preview"
//   subjects      the keys of the queue view's subject rows   -> "subjects K1 K2 ..."
//   selected      the keys of the subjects the controller has selected -> "selected K1 K2 ..."
//   preview       whether the preview has work (or a design look) waiting -> "preview busy" or "preview done"
//   boxes         the message boxes shown: "boxes N <text of the first, its lines joined by |>"
//   answer        presses the first message box's default button -> "answered <ok>"
//   displayprofile  the display's profile in use: "displayprofile <origin> <name>" (origin 0 sRGB,
//                 1 the setting, 2 the desktop's)
//   focus         the active window and its focus widget: "focus <object name or -> <title>",
//                 a check box's name followed by ":1" when checked, ":0" when not
//   focustext     the text of the focused line edit              -> "focustext <text>"
//   quit          exits                                       -> (the status)
// and reports on its own:
//   "scan <class> <data>"  a barcode event
//   "slash <ms>"           a "/" reached the edit, ms after its key was pressed
//   "busy <ms>"            the save's busy message began, on the steady clock in ms
#include "app/MainFrame.h"
#include "app/TolviApp.h"
#include "colour/IcmCache.h"
#include "designer/DesignFrame.h"
#include "designer/DesignImageView.h"
#include "designs/Design.h"
#include "designs/DesignCollection.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "document/Document.h"
#include "foundation/ApplicationEvents.h"
#include "platform/ui/UserPrompt.h"
#include "vintrel/Vintrel.h"
#include "vintrel/ui/VintrelFoldersView.h"
#include "vintrel/ui/VintrelFrame.h"
#include "vintrel/ui/VintrelPreviewView.h"
#include "vintrel/ui/VintrelQueueView.h"

#include "ProbeCommands.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QThread>

#include <chrono>
#include <typeinfo>

using namespace xprobe;

namespace {

// The monotonic clock every process shares, so the tests can compare times with their own.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class ScanSink : public EventSink {
public:
    ScanSink() { GetApplicationEventSource().Subscribe(this); }
    ~ScanSink() override { GetApplicationEventSource().Unsubscribe(this); }
    int OnEvent(EventSource*, Event* event) override
    {
        if (auto* scan = dynamic_cast<BCEvent*>(event)) {
            QString name = QString::fromLatin1(typeid(*scan).name());
            name.remove(QRegularExpression(QStringLiteral("^[0-9]+")));
            say(QStringLiteral("scan %1 %2").arg(name, scan->data));
        }
        return 0;
    }
};

// The shell's prompt with a slow save: the save's first progress call keeps the operation going
// for four seconds, calling the shell's own progress as a long write does.
class SlowSavePrompt : public ui::UserPrompt {
public:
    explicit SlowSavePrompt(ui::UserPrompt* shell) : m_shell(shell) {}
    ui::Answer messageBox(const ui::MessageBoxRequest& request) override { return m_shell->messageBox(request); }
    QString chooseFile(const ui::FileDialogRequest& request) override { return m_shell->chooseFile(request); }
    QString browseForFolder(const QString& title, const QString& folder) override { return m_shell->browseForFolder(title, folder); }
    ui::BusyTicket beginBusyMessage(const QString& text, int delayMs) override
    {
        m_begun = steadyMs();
        m_slowed = false;
        say(QStringLiteral("busy %1").arg(m_begun));
        return m_shell->beginBusyMessage(text, delayMs);
    }
    void endBusyMessage(ui::BusyTicket ticket) override { m_shell->endBusyMessage(ticket); }
    void setWaitCursor(bool on) override { m_shell->setWaitCursor(on); }
    void setMainWindowTitle(const QString& title) override { m_shell->setMainWindowTitle(title); }
    void addRecentFile(const QString& path) override { m_shell->addRecentFile(path); }
    bool editNotes(QString* text, bool editable) override { return m_shell->editNotes(text, editable); }
    bool busyCancelled() const override { return m_shell->busyCancelled(); }
    void busyProgress() override
    {
        if (!m_slowed && m_begun) {
            m_slowed = true;
            while (steadyMs() - m_begun < 4000) {
                QThread::msleep(20);
                m_shell->busyProgress();
            }
        }
        m_shell->busyProgress();
    }

private:
    ui::UserPrompt* m_shell;
    qint64 m_begun = 0;
    bool m_slowed = false;
};

// Notes when a real "/" key is pressed, and how long it takes to reach the edit.
class SlashWatch : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && event->spontaneous()
            && static_cast<QKeyEvent*>(event)->text() == QLatin1String("/"))
            pressed.start();
        return false;
    }
    QElapsedTimer pressed;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();

    CTolviEXE shell;
    shell.SetSplashAllowed(false);
    if (!shell.InitInstance(arguments))
        return 2;
    CMainFrame_Vintrel* frame = shell.GetMainFrame();
    ScanSink scans;
    SlashWatch slash;
    application.installEventFilter(&slash); // after the shell's: it sees each key first
    QLineEdit* edit = nullptr;

    CommandReader reader;
    reader.commands["mode"] = [&](const QString& argument) {
        if (!argument.isEmpty()) {
            frame->SwitchMode(argument.toInt());
            settle(800);
        }
        say(QStringLiteral("mode %1").arg(frame->CurrentMode()));
    };
    reader.commands["focus"] = [&](const QString&) {
        const QWidget* active = QApplication::activeWindow();
        const QWidget* focus = QApplication::focusWidget();
        QString name = focus && !focus->objectName().isEmpty() ? focus->objectName() : QStringLiteral("-");
        if (const auto* box = qobject_cast<const QAbstractButton*>(focus); box && box->isCheckable())
            name += box->isChecked() ? QStringLiteral(":1") : QStringLiteral(":0");
        say(QStringLiteral("focus %1 %2").arg(name, active ? active->windowTitle() : QString()));
    };
    reader.commands["focustext"] = [&](const QString&) {
        const auto* edit = qobject_cast<const QLineEdit*>(QApplication::focusWidget());
        say(QStringLiteral("focustext %1").arg(edit ? edit->text() : QString()));
    };
    reader.commands["shoot"] = [&](const QString& argument) {
        settle(300);
        say(shootScreen(argument, {}, 4) ? QStringLiteral("shot") : QStringLiteral("noshot"));
    };
    reader.commands["edit"] = [&](const QString&) {
        if (!edit) {
            edit = new QLineEdit(frame);
            edit->setObjectName(QStringLiteral("probeEdit"));
            frame->statusBar()->addPermanentWidget(edit);
            QObject::connect(edit, &QLineEdit::textChanged, [&](const QString& text) {
                if (text.contains(QLatin1Char('/')) && slash.pressed.isValid()) {
                    say(QStringLiteral("slash %1").arg(slash.pressed.elapsed()));
                    slash.pressed.invalidate();
                }
            });
        }
        edit->clear();
        frame->activateWindow();
        edit->setFocus();
        settle(300);
        say(QStringLiteral("edit"));
    };
    reader.commands["text"] = [&](const QString&) { say(QStringLiteral("text %1").arg(edit ? edit->text() : QString())); };
    reader.commands["save"] = [&](const QString&) {
        SlowSavePrompt slow(&ui::userPrompt());
        ui::UserPrompt* previous = ui::setUserPrompt(&slow);
        CTheDocument* document = shell.GetDocument();
        document->SetNotes(QStringLiteral("slow save %1").arg(steadyMs()));
        const bool saved = document->SaveJob();
        ui::setUserPrompt(previous);
        say(QStringLiteral("saved %1").arg(saved ? 1 : 0));
    };
    reader.commands["sample"] = [&](const QString& argument) {
        DesignTemplatePtr design = CreateNewDesign(5);
        bool ok = false;
        if (design) {
            CompositePtr page = design->GetImage(true);
            page->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 10.0, 8.0));
            const std::pair<QColor, vekImage::TVekFrame> fills[] = {
                {QColor(40, 90, 200), vekImage::TVekFrame(vekImage::VekUnitInch, 3.5, 4.0, 4.0, 3.0)},
                {QColor(220, 120, 30), vekImage::TVekFrame(vekImage::VekUnitInch, 7.5, 2.5, 2.0, 2.0, 0.125)},
            };
            for (const auto& [colour, box] : fills) {
                auto fill = std::make_shared<vekImage::Fill>();
                fill->setColors(vekImage::colorRefFromColour(colour), vekImage::colorRefFromColour(colour));
                page->Add(com::Variant(), QString(), box, vekImage::ContentPlacement::fillsItem(), fill);
            }
            ok = design->SaveAsPath(argument);
        }
        say(QStringLiteral("sample %1").arg(ok ? 1 : 0));
    };
    const auto designFrame = [&] { return qobject_cast<CDesignFrame*>(frame->ModeFrame(2)); };
    reader.commands["opendesign"] = [&](const QString& argument) {
        CDesignFrame* designer = designFrame();
        bool ok = false;
        if (designer) {
            try {
                designer->ReplaceDesign(LoadDesignFile(1, argument, true));
                ok = designer->Design() != nullptr;
            } catch (...) {
            }
        }
        settle(500);
        say(QStringLiteral("opened %1").arg(ok ? 1 : 0));
    };
    reader.commands["design"] = [&](const QString&) {
        CDesignFrame* designer = designFrame();
        CDesignTemplate* design = designer ? designer->Design() : nullptr;
        if (!design) {
            say(QStringLiteral("design 0 0 0 0 0 0 0"));
            return;
        }
        CDesignImageView* view = designer->View();
        designer::CImageCompositeCtrl& canvas = view->Canvas();
        const auto& items = canvas.canvasItems();
        double x = 0;
        QPoint centre;
        if (items.size() > 1) {
            const CompositePtr page = view->Composite();
            x = page->GetItemFrame(com::Variant::fromUnknown(items[1]->object())).x;
            const vekImage::TVekFrame pixels = items[1]->pixelFrame();
            // Pixel frames are in the canvas's own coordinates.
            centre = canvas.mapToGlobal(QPointF(pixels.x, pixels.y).toPoint());
        }
        say(QStringLiteral("design %1 %2 %3 %4 %5 %6 %7")
                .arg(int(design->IsFileOpen()))
                .arg(int(design->IsDirty()))
                .arg(int(view->Undo().CanUndo()))
                .arg(int(view->Undo().CanRedo()))
                .arg(x, 0, 'f', 4)
                .arg(centre.x())
                .arg(centre.y()));
    };
    const auto mainMode = [&] { return dynamic_cast<CVintrelFrame*>(frame->ModeFrame(1)); };
    reader.commands["rect"] = [&](const QString& argument) {
        QRect global;
        if (CVintrelFrame* mode = mainMode()) {
            if (argument.startsWith(QLatin1String("folder "))) {
                CVintrelFoldersTree* tree = mode->FoldersView()->Tree();
                int wanted = argument.section(' ', 1).toInt();
                QTreeWidgetItem* item = nullptr;
                for (QTreeWidgetItemIterator it(tree); *it && wanted > 0; ++it)
                    if ((*it)->parent() && --wanted == 0)
                        item = *it;
                if (item) {
                    QRect label = tree->visualItemRect(item);
                    label.setLeft(tree->TickRect(item).right() + 1);
                    global = QRect(tree->viewport()->mapToGlobal(label.topLeft()), label.size());
                }
            } else if (argument.startsWith(QLatin1String("subject "))) {
                auto* queue = qobject_cast<CVintrelQueueView*>(mode->QueuePane());
                CGridCtrl* grid = queue ? queue->Grid() : nullptr;
                int wanted = argument.section(' ', 1).toInt();
                for (int row = grid ? grid->GetFixedRowCount() : 0; grid && row < grid->GetRowCount() && wanted > 0; ++row) {
                    // Subject rows carry their key; folder rows carry nothing.
                    if (grid->GetRowData(row).isEmpty() || --wanted > 0)
                        continue;
                    grid->EnsureVisible(row, 1);
                    const QRect cell = grid->CellRect(row, 1);
                    global = QRect(grid->viewport()->mapToGlobal(cell.topLeft()), cell.size());
                }
            } else if (argument == QLatin1String("preview")) {
                QWidget* preview = mode->PreviewView();
                global = QRect(preview->mapToGlobal(QPoint(0, 0)), preview->size());
            }
        }
        say(global.isEmpty() ? QStringLiteral("rect none") : QStringLiteral("rect ") + rectText(global));
    };
    reader.commands["subjects"] = [&](const QString&) {
        QStringList keys;
        CVintrelFrame* mode = mainMode();
        auto* queue = mode ? qobject_cast<CVintrelQueueView*>(mode->QueuePane()) : nullptr;
        for (int row = queue ? queue->Grid()->GetFixedRowCount() : 0; queue && row < queue->Grid()->GetRowCount(); ++row)
            if (!queue->Grid()->GetRowData(row).isEmpty())
                keys << queue->Grid()->GetRowData(row).toString();
        say(QStringLiteral("subjects") + (keys.isEmpty() ? QString() : QLatin1Char(' ') + keys.join(' ')));
    };
    reader.commands["selected"] = [&](const QString&) {
        QStringList keys;
        if (CVintrel* controller = frame->Vintrel())
            for (const QString& key : controller->GetSelectedSubjects())
                keys << key;
        say(QStringLiteral("selected") + (keys.isEmpty() ? QString() : QLatin1Char(' ') + keys.join(' ')));
    };
    reader.commands["displayprofile"] = [&](const QString&) {
        const colour::DisplayProfileInUse info = colour::IcmCache::instance().DisplayProfileInfo();
        say(QStringLiteral("displayprofile %1 %2").arg(int(info.origin)).arg(info.name));
    };
    reader.commands["layouthole"] = [&](const QString& argument) {
        // The frame of the pack layout's first hole, as the design collection gives it to a page.
        QString answer = QStringLiteral("layouthole none");
        try {
            const CompositePtr layout = DesignCollection::instance().PackLayouts().GetDesign(argument);
            for (int i = 0; i < layout->Count(); ++i) {
                const com::Variant key = com::Variant::fromI4(i);
                if (!std::dynamic_pointer_cast<vekImage::IImageHole>(layout->GetItem(key)))
                    continue;
                const vekImage::TVekFrame f = layout->GetItemFrame(key);
                answer = QStringLiteral("layouthole %1 %2 %3 %4").arg(f.x, 0, 'f', 3).arg(f.y, 0, 'f', 3).arg(f.width, 0, 'f', 3).arg(f.height, 0, 'f', 3);
                break;
            }
        } catch (...) {
        }
        say(answer);
    };
    reader.commands["preview"] = [&](const QString&) {
        CVintrelFrame* mode = mainMode();
        // A look at the design folders under way may still change what the preview shows (its
        // pages, or the note on a folder looked at slowly).
        const bool done =
            mode && !mode->PreviewView()->IsWorkScheduled() && !DesignCollection::instance().IsLookingAgain();
        say(done ? QStringLiteral("preview done") : QStringLiteral("preview busy"));
    };
    const auto shownBoxes = [] {
        QList<QMessageBox*> boxes;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                boxes << box;
        return boxes;
    };
    reader.commands["boxes"] = [&](const QString&) {
        const QList<QMessageBox*> boxes = shownBoxes();
        QString first = boxes.isEmpty() ? QString() : boxes.front()->text();
        first.replace(QLatin1Char('\n'), QLatin1Char('|'));
        say(QStringLiteral("boxes %1 %2").arg(boxes.size()).arg(first).trimmed());
    };
    reader.commands["answer"] = [&](const QString&) {
        const QList<QMessageBox*> boxes = shownBoxes();
        QAbstractButton* button = boxes.isEmpty() ? nullptr : boxes.front()->defaultButton();
        say(QStringLiteral("answered %1").arg(int(button != nullptr)));
        // After the answer is out: the box's loop ends with the click.
        if (button)
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    };
    if (frame->windowHandle())
        waitExposed(frame);
    settle(300);
    say(QStringLiteral("ready"));
    const int status = QCoreApplication::exec();
    const int exitStatus = shell.ExitInstance();
    return status ? status : exitStatus;
}
