/*
 * Hands files to an external editor and finds out afterwards which ones changed by comparing
 * modification times. AddFile and AddImage fill the entry list, Edit records the times, starts the
 * editor and waits for the user, and GetEditedImage loads a changed entry by its position in the
 * order of adding. The calls have to come in that order and before Clear, which deletes the
 * temporary files that GetEditedImage reads.
 */
#include "controls/pictures/EditImage.h"

#include "foundation/Options.h"
#include "foundation/PathHelpers.h"
#include "platform/ui/UserPrompt.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryFile>
#include <QVBoxLayout>

namespace {

// The error_code overload reports failure without throwing, so a missing file gives nullopt.
std::optional<std::filesystem::file_time_type> modificationTime(const QString& path)
{
    std::error_code error;
    const auto time = std::filesystem::last_write_time(std::filesystem::path(path.toStdString()), error);
    if (error)
        return std::nullopt;
    return time;
}

class WaitCursor {
public:
    WaitCursor() { ui::userPrompt().setWaitCursor(true); }
    ~WaitCursor() { ui::userPrompt().setWaitCursor(false); }
};

} // namespace

void TempFileList::Clear()
{
    for (const Entry& entry : m_entries)
        if (entry.owned && !entry.path.isEmpty())
            QFile::remove(entry.path);
    m_entries.clear();
}

CEditImage::CWaitDlg::CWaitDlg(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint)
{
    setObjectName(QStringLiteral("waitDialog680"));
    auto* text = new QLabel(tr("Editing image(s) ... when finished click on Continue"), this);
    m_continue = new QPushButton(tr("Continue"), this);
    m_continue->setDefault(true);
    connect(m_continue, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(m_continue, 0, Qt::AlignHCenter);
}

CEditImage::~CEditImage()
{
    Clear();
}

void CEditImage::AddFile(const QString& path)
{
    m_entries.push_back({false, path, std::nullopt, std::nullopt});
}

bool CEditImage::AddImage(vekImage::IBitmap& image)
{
    // Made exclusively under a name nobody can foresee, and kept until Clear: a fixed name in a
    // shared folder could be taken over by another user's file or link first.
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/~xoXXXXXX.tif"));
    // Otherwise the file would vanish when this QTemporaryFile goes out of scope, before the
    // editor could open it.
    file.setAutoRemove(false);
    if (!file.open()) {
        m_saveFailed = true;
        ui::messageBox(QStringLiteral("A temporary file for the picture cannot be made:\n%1").arg(file.errorString()),
                       ui::Buttons::Ok, ui::Icon::Error);
        return false;
    }
    const QString path = file.fileName();
    file.close();
    // Listed before the save, so Clear removes the file even when writing it fails.
    m_entries.push_back({true, path, std::nullopt, std::nullopt});

    HRESULT hr = E_FAIL;
    QString reason;
    {
        WaitCursor wait;
        vekImage::FileSaveOptions options;
        options.format = vekImage::FileFormat::Tiff;
        hr = image.saveFile(path, options);
        reason = image.errorText();
    }
    // Any other code counts as failure, success codes such as S_FALSE included.
    if (hr != S_OK) {
        // The editor would only be handed an empty file and its "changes" taken back.
        m_saveFailed = true;
        ui::messageBox(QStringLiteral("The picture cannot be written to %1 for editing.%2")
                           .arg(QDir::toNativeSeparators(path), reason.isEmpty() ? QString() : QStringLiteral("\n") + reason),
                       ui::Buttons::Ok, ui::Icon::Error);
        return false;
    }
    return true;
}

bool CEditImage::Edit(QWidget* parent)
{
    // One failed AddImage blocks the whole list, entries from AddFile included.
    if (m_saveFailed)
        return false;
    // Read after AddImage has written its files, so that writing does not count as an edit.
    for (Entry& entry : m_entries)
        entry.before = modificationTime(entry.path);

    QStringList paths;
    for (const Entry& entry : m_entries)
        paths << entry.path;
    const QString editor = GetOptions().EditImageEXE;
    // An argument list, not a command line: blanks, quotes and any letters reach the editor as
    // they are.
    QProcess process;
    process.setProgram(editor);
    process.setArguments(paths);
    process.setWorkingDirectory(GetModuleFolder());
    // The editor runs detached and its exit is not observed, hence the dialog below. The empty
    // name is tested first, so nothing is started without one.
    if (editor.isEmpty() || !process.startDetached()) {
        const QString error = editor.isEmpty() ? QStringLiteral("No image editor is set in the options.") : process.errorString();
        ui::messageBox(QStringLiteral("Application: %1\nError: %2").arg(editor, error), ui::Buttons::Ok, ui::Icon::Error);
        return false;
    }

    {
        CWaitDlg wait(parent);
        wait.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        // The result is not used: leaving with Escape goes on just like Continue.
        wait.exec();
    }
    if (parent) {
        parent->activateWindow();
        parent->raise();
        parent->update();
    }

    for (Entry& entry : m_entries)
        entry.after = modificationTime(entry.path);
    return true;
}

vekImage::BitmapPtr CEditImage::GetEditedImage(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    const Entry& edited = entry(index);
    // Any difference counts, not just a later time: 10:00 before and 10:05 after loads the file,
    // 10:00 twice gives null. A file with no time before but one after also counts as changed,
    // while one that is gone afterwards gives null.
    if (!edited.after || edited.before == edited.after)
        return nullptr;
    auto bitmap = vekImage::Bitmap::create();
    // In full: the caller takes the editor's work back, not a draft of it.
    bitmap->setDraftLimit(0);
    if (bitmap->loadFile(edited.path) != S_OK)
        return nullptr;
    return bitmap;
}
