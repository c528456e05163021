/*
 * Answers the program's prompt requests with Qt dialogs, by translating between the ui enums and
 * Qt's. The dialogs are modal: a call returns when the user has answered. Busy notes and the wait
 * cursor come in begin and end pairs, tracked by ticket and by depth, and the destructor undoes
 * what is still open. The main window is held by a guarded pointer and may be missing; dialogs
 * then have no parent and a title change does nothing.
 */
#include "app/QtUserPrompt.h"

#include "controls/shell/FileDialogs.h"
#include "controls/shell/NotesDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// The same number as the command ids from ID_FILE_MRU_FIRST to ID_FILE_MRU_LAST, 57616 to 57619.
constexpr int kRecentFiles = 4;

QMessageBox::StandardButtons buttonsOf(ui::Buttons buttons)
{
    switch (buttons) {
    case ui::Buttons::Ok: return QMessageBox::Ok;
    case ui::Buttons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case ui::Buttons::AbortRetryIgnore: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case ui::Buttons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case ui::Buttons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case ui::Buttons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

QMessageBox::StandardButton standardButton(ui::Answer answer)
{
    switch (answer) {
    case ui::Answer::Ok: return QMessageBox::Ok;
    case ui::Answer::Cancel: return QMessageBox::Cancel;
    case ui::Answer::Abort: return QMessageBox::Abort;
    case ui::Answer::Retry: return QMessageBox::Retry;
    case ui::Answer::Ignore: return QMessageBox::Ignore;
    case ui::Answer::Yes: return QMessageBox::Yes;
    case ui::Answer::No: return QMessageBox::No;
    default: return QMessageBox::NoButton;
    }
}

// Takes the int that exec() returns. A result outside the list counts as Cancel.
ui::Answer answerOf(int button)
{
    switch (button) {
    case QMessageBox::Ok: return ui::Answer::Ok;
    case QMessageBox::Cancel: return ui::Answer::Cancel;
    case QMessageBox::Abort: return ui::Answer::Abort;
    case QMessageBox::Retry: return ui::Answer::Retry;
    case QMessageBox::Ignore: return ui::Answer::Ignore;
    case QMessageBox::Yes: return ui::Answer::Yes;
    case QMessageBox::No: return ui::Answer::No;
    default: return ui::Answer::Cancel;
    }
}

QMessageBox::Icon iconOf(ui::Icon icon)
{
    switch (icon) {
    case ui::Icon::Error: return QMessageBox::Critical;
    case ui::Icon::Question: return QMessageBox::Question;
    case ui::Icon::Warning: return QMessageBox::Warning;
    case ui::Icon::Information: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

} // namespace

QtUserPrompt::QtUserPrompt(QWidget* mainWindow) : m_mainWindow(mainWindow) {}

QtUserPrompt::~QtUserPrompt()
{
    // A label is a child of the main window and may have been deleted with it; the guarded pointer
    // is then null and delete does nothing.
    for (auto& [ticket, label] : m_busy)
        delete label.data();
    // Override cursors form a stack in Qt, so each one still pushed needs its own restore.
    while (m_waitDepth-- > 0)
        QApplication::restoreOverrideCursor();
}

ui::Answer QtUserPrompt::messageBox(const ui::MessageBoxRequest& request)
{
    QMessageBox box(iconOf(request.icon), request.title.isEmpty() ? ui::applicationName() : request.title,
                    request.text, buttonsOf(request.buttons), m_mainWindow);
    // Qt's own texts of these three carry no letter: Alt and the letter would press nothing.
    for (const auto& [button, text] : {std::pair{QMessageBox::Abort, "&Abort"}, std::pair{QMessageBox::Retry, "&Retry"},
                                       std::pair{QMessageBox::Ignore, "&Ignore"}})
        if (QAbstractButton* shown = box.button(button))
            shown->setText(QString::fromLatin1(text));
    if (!request.detailedText.isEmpty())
        box.setDetailedText(request.detailedText);
    // Must follow the creation of the buttons, since Qt looks the default up among those the box
    // has.
    box.setDefaultButton(standardButton(ui::defaultAnswer(request)));
    return answerOf(box.exec());
}

QString QtUserPrompt::chooseFile(const ui::FileDialogRequest& request)
{
    // Qt's dialog, as it is made, looks at the folders it remembers: none that may lie on a share.
    FileDialogStateOffShares offShares(request.folder);
    // A request with a set-up action is the import's: its dialog carries the Setup button.
    std::unique_ptr<QFileDialog> owned;
    // A set-up action on a save request is ignored: the plain dialog is used.
    if (request.setup && !request.save)
        owned = std::make_unique<CFileImportOpenDlg>(request.title, request.folder, m_mainWindow, request.setup);
    else
        owned = std::make_unique<QFileDialog>(m_mainWindow, request.title, request.folder);
    QFileDialog& dialog = *owned;
    offShares.putBackWhenGone(dialog);
    watchFileDialogListing(dialog);
    if (!request.filter.isEmpty())
        dialog.setNameFilter(request.filter);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving has to accept a name that does not exist yet, so mustExist counts for opening alone.
    dialog.setFileMode(request.mustExist && !request.save ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.overwritePrompt)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    // Read back from the dialog, which splits the filter string into entries; the request's index
    // counts these. Index 0 is the first entry anyway, and one past the end is ignored.
    const QStringList filters = dialog.nameFilters();
    if (request.filterIndex > 0 && request.filterIndex < filters.size())
        dialog.selectNameFilter(filters[request.filterIndex]);
    QString chosen;
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        // Written on acceptance only. A filter not found gives -1, which becomes 0.
        if (request.chosenFilterIndex)
            *request.chosenFilterIndex = std::max(0, int(filters.indexOf(dialog.selectedNameFilter())));
        chosen = dialog.selectedFiles().constFirst();
    }
    // Reached on Cancel too. Ownership goes away here, so the chosen path is copied out before and
    // dialog must not be used after.
    letFileDialogGo(std::move(owned));
    return chosen;
}

// Cancel gives back initialFolder, so a caller cannot tell it from choosing the same folder again.
QString QtUserPrompt::browseForFolder(const QString& title, const QString& initialFolder)
{
    QString folder = QFileDialog::getExistingDirectory(m_mainWindow, title, initialFolder);
    return folder.isEmpty() ? initialFolder : folder;
}

ui::BusyTicket QtUserPrompt::beginBusyMessage(const QString& text, int)
{
    // A frameless note over the main window; the long operation repaints it, no event loop runs.
    auto* label = new QLabel(text, m_mainWindow, Qt::Tool | Qt::FramelessWindowHint);
    label->setMargin(16);
    label->setFrameStyle(QFrame::Box);
    label->adjustSize();
    if (m_mainWindow)
        label->move(m_mainWindow->geometry().center() - label->rect().center());
    label->show();
    // Draws the note at once, as no event loop may run before the long operation starts.
    label->repaint();
    // Counted up before use, so the first ticket is 1. Several notes may be open and can end in
    // any order.
    m_busy[++m_lastTicket] = label;
    return m_lastTicket;
}

void QtUserPrompt::endBusyMessage(ui::BusyTicket ticket)
{
    // An unknown or already ended ticket is ignored.
    auto it = m_busy.find(ticket);
    if (it == m_busy.end())
        return;
    delete it->second.data();
    m_busy.erase(it);
}

// Calls nest: on, on, off still shows the wait cursor. An off without an on is ignored, so it
// cannot remove an override cursor set elsewhere.
void QtUserPrompt::setWaitCursor(bool on)
{
    if (on) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ++m_waitDepth;
    } else if (m_waitDepth > 0) {
        QApplication::restoreOverrideCursor();
        --m_waitDepth;
    }
}

void QtUserPrompt::setMainWindowTitle(const QString& title)
{
    if (m_mainWindow)
        m_mainWindow->setWindowTitle(title);
}

void QtUserPrompt::addRecentFile(const QString& path)
{
    // Removing first moves a known path to the front instead of listing it twice: with A, B, C, D,
    // adding C gives C, A, B, D, and adding E then drops D.
    m_recent.removeAll(path);
    m_recent.prepend(path);
    while (m_recent.size() > kRecentFiles)
        m_recent.removeLast();
}

// text must not be null. It is both the starting text and the result, and is written on OK alone.
bool QtUserPrompt::editNotes(QString* text, bool editable)
{
    CNotesDlg dialog(*text, editable, m_mainWindow);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *text = dialog.text();
    return true;
}
