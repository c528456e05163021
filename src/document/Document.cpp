#include "document/Document.h"

#include "foundation/Exceptions.h"
#include "foundation/Options.h"
#include "foundation/PathHelpers.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <optional>
#include <cstdlib>
#include <unistd.h>

namespace {

enum StringId : int {
    IDS_APP_NAME = 101,
    IDS_FILTER_JOBS = 560,
    IDS_NEW_FILE = 561,
    IDS_OPEN_FILE = 562,
    IDS_READ_ONLY_OPENED = 564,
    IDS_SAVE_PROMPT = 565,
    IDS_CANNOT_CREATE = 567,
    IDS_CANNOT_SAVE = 568,
    IDS_CANNOT_OPEN = 569,
    IDS_CANNOT_OPEN_IN_USE = 570,
    IDS_FILTER_ALL = 576,
    IDS_SAVING = 900,
    IDS_COMPACTING = 899,
    IDS_ERROR = 1346,
    IDS_UNTITLED = 1391,
    IDS_READ_ONLY_SAVE = 1392,
};

void registerDocumentStrings()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    ui::addStrings({
        {IDS_FILTER_JOBS, "Brackmoor Yar Job Files"},
        {IDS_NEW_FILE, "New file"},
        {IDS_OPEN_FILE, "Open file"},
        {IDS_READ_ONLY_OPENED, "This file is read only. You can perform any function except import or edit images.\n"
                               "Any changes that you make, however, cannot be saved."},
        {IDS_SAVE_PROMPT, "Job file has not been saved. Save it now?"},
        {IDS_CANNOT_CREATE, "Cannot create file."},
        {IDS_CANNOT_SAVE, "Cannot save file."},
        {IDS_CANNOT_OPEN, "Cannot open file."},
        {IDS_CANNOT_OPEN_IN_USE, "Cannot open file as it is in use."},
        {572, "Cannot open file as it is invalid."},
        {573, "Cannot open file as it was created in a more recent version of the application."},
        {IDS_FILTER_ALL, "All Files"},
        {IDS_SAVING, "Saving file ... please wait."},
        {IDS_COMPACTING, "Compacting file ... please wait."},
        {IDS_ERROR, "Error"},
        {IDS_READ_ONLY_SAVE, "This job was opened read-only, so its changes cannot be saved to its file.\n"
                             "Save it under another name?"},
        {1809, "Unable to read the color space information from this file. Color management has been temporarily "
               "disabled. Please go to File - Color Management and set the color space."},
        {1810, "An error occurred reading the default color space information. Color management has been temporarily "
               "disabled. Please go to File - Color Management and set the color space."},
    });
}

constexpr HRESULT E_CANNOT_SAVE_FILE = makeHResult(0x80080202);

// " Error: " and the system's text for the failure.
QString systemErrorSuffix(HRESULT hr)
{
    QString text = hresultText(hr);
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return QLatin1Char(' ') + ui::loadString(IDS_ERROR) + QStringLiteral(": ") + text;
}

QString fileFilter()
{
    return ui::loadString(IDS_FILTER_JOBS) + QStringLiteral("  (*.qrx);;") + ui::loadString(IDS_FILTER_ALL)
        + QStringLiteral(" (*)");
}

void makeFolderCurrent(const QString& path)
{
    if (path.isEmpty())
        return;
    QDir::setCurrent(QFileInfo(path).absolutePath());
}

// Ends a busy message and the wait cursor however the operation leaves.
class BusyScope {
public:
    explicit BusyScope(int stringId) : m_ticket(ui::userPrompt().beginBusyMessage(ui::loadString(stringId), 0))
    {
        ui::userPrompt().setWaitCursor(true);
    }
    ~BusyScope()
    {
        ui::userPrompt().endBusyMessage(m_ticket);
        ui::userPrompt().setWaitCursor(false);
    }

private:
    ui::BusyTicket m_ticket;
};

constexpr std::uint32_t kModeCreate = storage::STGM_TRANSACTED | storage::STGM_CREATE | storage::STGM_SHARE_EXCLUSIVE
    | storage::STGM_READWRITE;                                                                        // 0x11012
constexpr std::uint32_t kModeOpen = storage::STGM_TRANSACTED | storage::STGM_SHARE_DENY_WRITE | storage::STGM_READWRITE; // 0x10022
constexpr std::uint32_t kModeOpenRead = storage::STGM_TRANSACTED | storage::STGM_SHARE_DENY_WRITE | storage::STGM_READ;  // 0x10020
constexpr std::uint32_t kModeReadOnly = storage::STGM_SHARE_DENY_WRITE | storage::STGM_READ;                             // 0x20
constexpr std::uint32_t kModeCompactSource = storage::STGM_SHARE_EXCLUSIVE | storage::STGM_READ;                          // 0x10

DesignRescanFunction& designRescan()
{
    static DesignRescanFunction function;
    return function;
}

// Moves a file, falling back to copy and delete across file systems.
bool moveFile(const QString& from, const QString& to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return false;
    QFile::remove(from);
    return true;
}

} // namespace

void SetDesignRescanFunction(DesignRescanFunction function) { designRescan() = std::move(function); }

void RescanDesignsAndNotify(const QString& templateFolder)
{
    if (designRescan())
        designRescan()(templateFolder);
}

// ---- construction and queries ----

CTheDocument::CTheDocument()
{
    registerDocumentStrings();
    const COptions& options = GetOptions();
    m_primaryIsFirst = options.PrimaryIsFirst;
    m_draftSize = options.DefaultDraftSize;
    m_aspectRatios = ApplicationAspectRatios();
}

CTheDocument::~CTheDocument()
{
    try {
        if (m_jobOpen)
            ClearAllSections();
    } catch (...) {
        // The document is going away; the transacted file keeps its last committed state.
    }
}

QString CTheDocument::GetDisplayPathName() const
{
    if (!m_jobOpen)
        return {};
    if (GetOptions().FileOnNew || !m_jobPath.isEmpty())
        return m_jobPath;
    return ui::loadString(IDS_UNTITLED);
}

QString CTheDocument::GetJobTitle() const
{
    if (m_jobPath.isEmpty())
        return ui::loadString(IDS_UNTITLED);
    return GetFileTitleOfPath(GetFileNameOfPath(m_jobPath));
}

void CTheDocument::UpdateTitle() const
{
    QString title = ui::loadString(IDS_APP_NAME);
    QString path = GetDisplayPathName();
    if (!path.isEmpty())
        title += QStringLiteral(" - ") + path;
    ui::userPrompt().setMainWindowTitle(title);
}

void CTheDocument::Freeze()
{
    if (++m_freezeCount == 1) {
        FileFreezeEvent event;
        Fire(&event);
    }
}

bool CTheDocument::Unfreeze()
{
    if (m_freezeCount == 0)
        return false; // one release more than takes changes nothing
    if (--m_freezeCount == 0) {
        FileUnfreezeEvent event;
        Fire(&event);
        return true;
    }
    return false;
}

void CTheDocument::OnPostPrint()
{
    PostPrintEvent event;
    Fire(&event);
}

CTheDocumentUser::CTheDocumentUser(CTheDocument* document) : m_document(document)
{
    if (m_document)
        m_document->Subscribe(this);
}

CTheDocumentUser::~CTheDocumentUser()
{
    if (m_document)
        m_document->Unsubscribe(this);
}

// ---- commands ----

bool CTheDocument::IsCommandEnabled(int command) const
{
    switch (command) {
    case ID_FILE_NEW: case ID_FILE_NEW_FROM_FILE: case ID_FILE_OPEN: case ID_EDIT_PACKS:
        return true;
    case ID_FILE_CLOSE_COMPACT:
        // Compacting replaces the job's own file: a job without a name has none.
        return m_jobOpen && !m_jobPath.isEmpty() && !m_readOnly;
    case ID_FILE_SAVE: case ID_FILE_SAVE_AS: case ID_FILE_CLOSE: case ID_FILE_PRINT: case ID_EDIT_QUEUES:
    case ID_QUEUE_IMPORT: case ID_QUEUE_STATISTICS: case ID_FILE_NOTES: case ID_IMAGE_GUIDES: case ID_FILE_PROPERTIES:
    case ID_EXPORT_IMAGES: case ID_PURGE_IMAGES: case ID_FILE_MERGE: case ID_SETUP_FIELDS:
        return m_jobOpen;
    default:
        return false;
    }
}

void CTheDocument::OnCommand(int command)
{
    try {
        RunCommand(command);
    } catch (const ComError& error) {
        ShowComError(error);
    } catch (const std::exception& error) {
        ReportException(error);
    } catch (...) {
        ShowUnexpectedError();
    }
    UpdateTitle();
}

QString CTheDocument::ChooseFile(bool save, int titleId)
{
    COptions& options = GetOptions();
    ui::FileDialogRequest request;
    request.save = save;
    request.title = ui::loadString(titleId);
    request.folder = options.FilesPath;
    request.filter = fileFilter();
    request.defaultSuffix = QStringLiteral("qrx");
    request.overwritePrompt = save;
    request.mustExist = !save;
    QString path = ui::userPrompt().chooseFile(request);
    if (!path.isEmpty())
        options.FilesPath = QFileInfo(path).absolutePath() + QLatin1Char('/');
    return path;
}

void CTheDocument::RunCommand(int command)
{
    switch (command) {
    case ID_FILE_NEW:
        if (!PromptSaveModified() || !NewJob())
            return;
        makeFolderCurrent(m_jobPath);
        if (!m_jobPath.isEmpty())
            ui::userPrompt().addRecentFile(m_jobPath);
        return;
    case ID_FILE_NEW_FROM_FILE: {
        if (!PromptSaveModified())
            return;
        QString source = ChooseFile(false, IDS_NEW_FILE);
        if (source.isEmpty())
            return;
        if (NewJobFromFile(source))
            makeFolderCurrent(source);
        return;
    }
    case ID_FILE_OPEN: {
        if (!PromptSaveModified())
            return;
        QString path = ChooseFile(false, IDS_OPEN_FILE);
        if (path.isEmpty())
            return;
        if (m_jobOpen && QString::compare(path, GetDisplayPathName(), Qt::CaseInsensitive) == 0)
            return;
        if (!CloseJob())
            return;
        OpenJobFile(path, false);
        makeFolderCurrent(path);
        if (m_readOnly)
            ui::messageBox(IDS_READ_ONLY_OPENED, ui::Buttons::Ok, ui::Icon::Information);
        ui::userPrompt().addRecentFile(path);
        return;
    }
    case ID_FILE_SAVE:
        if (SaveJob() && !m_jobPath.isEmpty())
            ui::userPrompt().addRecentFile(m_jobPath);
        return;
    case ID_FILE_SAVE_AS:
        if (SaveJobAs()) {
            makeFolderCurrent(m_jobPath);
            ui::userPrompt().addRecentFile(m_jobPath);
        }
        return;
    case ID_FILE_CLOSE:
        if (PromptSaveModified())
            CloseJob();
        return;
    case ID_FILE_CLOSE_COMPACT:
        if (PromptSaveModified())
            CompactJobFile();
        return;
    case ID_FILE_NOTES:
        OnNotes();
        return;
    case ID_QUEUE_IMPORT:
        OnImportQueueFile();
        return;
    default:
        return;
    }
}

// ---- the job file ----

QString CTheDocument::MakeTemporaryJobPath() const
{
    QStringList folders;
    const QString filesPath = GetOptions().FilesPath;
    if (!filesPath.isEmpty())
        folders << filesPath;
    folders << QDir::tempPath();
    for (const QString& folder : folders) {
        QByteArray pattern = QFile::encodeName(QDir(folder).filePath(QStringLiteral("~xoXXXXXX")));
        int fd = ::mkstemp(pattern.data());
        if (fd >= 0) {
            ::close(fd);
            return QFile::decodeName(pattern);
        }
    }
    throw CMyException(hresultFromWin32(std::uint32_t(errno)), "HRESULT_FROM_WIN32(GetLastError())", __FILE__, __LINE__);
}

void CTheDocument::SelectCurrentQueue()
{
    // A job without queues gets a default one; a current queue that names none falls back to
    // the first; the pack set follows the current queue.
    m_queues.SelectCurrentQueue();
    m_selectedQueue = m_queues.GetCurrentQueueId();
    m_selectedPackSet = m_queues.GetCurrentPackSetId();
}

void CTheDocument::ResetJobDefaults()
{
    const COptions& options = GetOptions();
    m_attributeTexts = {};
    m_imageImport = false;
    m_attributesValue = 0;
    m_draftSize = options.DefaultDraftSize;
    m_primaryIsFirst = options.PrimaryIsFirst;
    m_aspectRatios = ApplicationAspectRatios();
}

void CTheDocument::FireOpenedEvents(bool isNew, const QString& packSetBefore, const QString& templateFolderBefore)
{
    if (isNew) {
        FileNewEvent event;
        Fire(&event);
    } else {
        FileOpenEvent event;
        Fire(&event);
    }
    QueuesSelectedEvent queues(m_selectedQueue);
    Fire(&queues);
    if (m_selectedPackSet != packSetBefore) {
        PackSetSelectedEvent packSet(m_selectedPackSet);
        Fire(&packSet);
    }
    if (GetTemplateFolder() != templateFolderBefore) {
        TemplateFolderEvent folder(GetTemplateFolder());
        Fire(&folder);
    }
}

bool CTheDocument::NewJob()
{
    const COptions& options = GetOptions();
    QString path;
    if (options.FileOnNew) {
        path = ChooseFile(true, IDS_NEW_FILE);
        if (path.isEmpty())
            return false;
    } else {
        path = MakeTemporaryJobPath();
    }
    if (m_jobOpen && !CloseJob()) {
        if (!options.FileOnNew)
            QFile::remove(path);
        return false;
    }

    storage::StoragePtr root;
    HRESULT hr = storage::createDocfile(path, kModeCreate, &root);
    if (FAILED(hr)) {
        if (!options.FileOnNew)
            QFile::remove(path);
        throw CMyException(E_CANNOT_CREATE_FILE, ui::loadString(IDS_CANNOT_CREATE) + systemErrorSuffix(hr));
    }
    m_root = root;
    m_sectionMemos.clear(); // a new file holds no sections yet

    const QString templateBefore = GetTemplateFolder();
    const QString packSetBefore = m_selectedPackSet;
    RescanDesignsAndNotify(QString());

    ResetJobDefaults();
    SetDetailsDefinitions(GetDefaultDetails());
    SelectCurrentQueue();
    if (options.MatchTableLocked)
        m_match.SetFlag(true);

    m_headerText.clear();
    m_jobId = QUuid::createUuid();
    m_creation.Clear();
    m_lastSave.Clear();
    m_openCounter = 1;
    m_jobOpen = true;
    m_readOnly = false;
    if (options.FileOnNew) {
        m_jobPath = path;
        m_workingFilePath.clear();
    } else {
        m_jobPath.clear();
        m_workingFilePath = path;
    }
    if (options.FileOnNew)
        SaveJob();
    SetDirty(false);
    FireOpenedEvents(true, packSetBefore, templateBefore);
    return true;
}

bool CTheDocument::NewJobFromFile(const QString& sourcePath, const QString& chosenTarget)
{
    const COptions& options = GetOptions();
    QString target = chosenTarget;
    if (target.isEmpty()) {
        if (options.FileOnNew) {
            target = ChooseFile(true, IDS_NEW_FILE);
            if (target.isEmpty())
                return false;
        } else {
            target = MakeTemporaryJobPath();
        }
    }
    if (!CloseJob())
        return false;
    QFile::remove(target);
    if (!QFile::copy(sourcePath, target))
        throw CMyException(hresultFromWin32(2), "HRESULT_FROM_WIN32(GetLastError())", __FILE__, __LINE__);
    try {
        OpenJobFile(target, false);
    } catch (...) {
        if (!options.FileOnNew)
            QFile::remove(target);
        throw;
    }
    if (!options.FileOnNew) {
        m_workingFilePath = target;
        m_jobPath.clear();
    }
    return true;
}

bool CTheDocument::OpenJobFile(const QString& path, bool readOnlyRequested)
{
    storage::StoragePtr root;
    HRESULT hr;
    bool readOnly = readOnlyRequested;
    if (readOnlyRequested) {
        hr = storage::openStorage(path, kModeReadOnly, &root);
    } else {
        hr = storage::openStorage(path, kModeOpen, &root);
        if (hr == STG_E_ACCESSDENIED) {
            hr = storage::openStorage(path, kModeOpenRead, &root);
            readOnly = true;
        }
    }
    if (FAILED(hr)) {
        int message = hr == STG_E_LOCKVIOLATION || hr == STG_E_SHAREVIOLATION ? IDS_CANNOT_OPEN_IN_USE : IDS_CANNOT_OPEN;
        QString text = ui::loadString(message);
        if (message == IDS_CANNOT_OPEN)
            text += systemErrorSuffix(hr);
        throw CMyException(E_CANNOT_OPEN_FILE, text);
    }

    ui::userPrompt().setWaitCursor(true);
    const QString templateBefore = GetTemplateFolder();
    const QString packSetBefore = m_selectedPackSet;
    m_root = root;
    m_readOnly = readOnly;
    m_jobPath = path; // sections that resolve paths against the job need it while they load
    try {
        ResetJobDefaults();
        LoadAllSections();
    } catch (...) {
        ClearAllSections();
        ui::userPrompt().setWaitCursor(false);
        throw;
    }
    ++m_openCounter;
    SelectCurrentQueue();

    QFileInfo info(path);
    QString templates = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("#templates");
    RescanDesignsAndNotify(QFileInfo(templates).isDir() ? templates : QString());

    m_jobOpen = true;
    SetDirty(false);
    FireOpenedEvents(false, packSetBefore, templateBefore);
    ui::userPrompt().setWaitCursor(false);
    return true;
}

CTheDocument* CTheDocument::OpenDocumentFile(const QString& path)
{
    try {
        if (m_jobOpen && QString::compare(path, GetDisplayPathName(), Qt::CaseInsensitive) == 0)
            return this;
        if (!GetOptions().FileOnNew && !PromptSaveModified())
            return nullptr;
        if (!CloseJob())
            return nullptr;
        OpenJobFile(path, false);
        makeFolderCurrent(path);
        ui::userPrompt().addRecentFile(path);
    } catch (const ComError& error) {
        ShowComError(error);
        UpdateTitle();
        return nullptr;
    } catch (const std::exception& error) {
        ReportException(error);
        UpdateTitle();
        return nullptr;
    }
    UpdateTitle();
    return this;
}

bool CTheDocument::SaveJob()
{
    if (!m_jobOpen)
        return true;
    if (m_readOnly) {
        // Nothing can be written to a file opened for reading: say so and offer another name,
        // rather than report a save that did not happen.
        if (ui::messageBox(IDS_READ_ONLY_SAVE, ui::Buttons::YesNo, ui::Icon::Warning) == ui::Answer::Yes)
            return SaveJobAs();
        return false;
    }
    if (m_jobPath.isEmpty() && !m_workingFilePath.isEmpty())
        return SaveJobAs(); // a job without a name gets one, so it is never lost with its temporary file

    FileFreezeGuard freeze(*this);
    FileSavingEvent saving;
    Fire(&saving);
    BusyScope busy(IDS_SAVING);
    try {
        SaveAllSections();
    } catch (...) {
        if (m_root)
            m_root->revert();
        throw;
    }
    SetDirty(false);
    FileSavedEvent saved;
    Fire(&saved);
    return true;
}

bool CTheDocument::SaveJobAs()
{
    if (!m_jobOpen)
        return false;
    QString path = ChooseFile(true, IDS_NEW_FILE);
    if (path.isEmpty())
        return false;
    return SaveJobAsTo(path);
}

bool CTheDocument::SaveJobAsTo(const QString& path)
{
    if (!m_jobPath.isEmpty() && QString::compare(path, m_jobPath, Qt::CaseInsensitive) == 0 && !m_readOnly) {
        m_jobPath = path;
        return SaveJob();
    }
    FileFreezeGuard freeze(*this);
    {
        FileSavingAsEvent event;
        Fire(&event);
    }
    std::optional<BusyScope> busy(std::in_place, IDS_SAVING);
    HRESULT failure = S_OK;

    if (m_jobPath.isEmpty() && !m_workingFilePath.isEmpty()) {
        SaveAllSections();
        m_root.reset();
        storage::StoragePtr reopened;
        HRESULT hr = moveFile(m_workingFilePath, path) ? S_OK : STG_E_WRITEFAULT;
        if (SUCCEEDED(hr)) {
            hr = storage::openStorage(path, kModeOpen, &reopened);
            if (FAILED(hr))
                moveFile(path, m_workingFilePath); // keep the job on its working file
        }
        if (SUCCEEDED(hr)) {
            m_workingFilePath.clear();
            m_root = reopened;
            m_jobPath = path;
        } else {
            failure = hr;
            storage::openStorage(m_workingFilePath, kModeOpen, &m_root);
        }
    } else {
        storage::StoragePtr target;
        HRESULT hr = storage::createDocfile(path, kModeCreate, &target);
        if (SUCCEEDED(hr))
            hr = m_root->copyTo(*target);
        if (SUCCEEDED(hr))
            hr = target->commit(storage::STGC_DEFAULT);
        if (FAILED(hr)) {
            target.reset();
            QFile::remove(path);
            failure = hr;
        } else {
            m_root = target;
            m_jobPath = path;
            m_readOnly = false;
            try {
                SaveAllSections();
            } catch (...) {
                m_root->revert();
                throw;
            }
        }
    }
    busy.reset();
    if (FAILED(failure))
        throw CMyException(E_CANNOT_SAVE_FILE, ui::loadString(IDS_CANNOT_SAVE) + systemErrorSuffix(failure));
    SetDirty(false);
    FileSavingAsEvent event;
    Fire(&event);
    return true;
}

bool CTheDocument::PromptSaveModified()
{
    if (!m_jobOpen)
        return true;
    FileFreezeGuard freeze(*this);
    if (IsDirty() && !GetOptions().FileOnNew) {
        switch (ui::messageBox(IDS_SAVE_PROMPT, ui::Buttons::YesNoCancel, ui::Icon::Question)) {
        case ui::Answer::Yes: return SaveJob();
        case ui::Answer::No: return true;
        default: return false;
        }
    }
    return true;
}

bool CTheDocument::CloseJob()
{
    if (!m_jobOpen)
        return true;
    FileFreezeGuard freeze(*this);
    if (GetOptions().FileOnNew && IsDirty() && !m_readOnly && !SaveJob())
        return false;
    FileClosingEvent closing;
    Fire(&closing);
    m_queues.WarnUnsavedQueueChanges();
    ClearAllSections();
    FileCloseEvent closed;
    Fire(&closed);
    return true;
}

bool CTheDocument::CompactJobFile()
{
    const QString path = m_jobPath;
    if (!m_jobOpen || path.isEmpty())
        return false;
    if (!CloseJob())
        return false;

    BusyScope busy(IDS_COMPACTING);
    const QString compacted = path + QStringLiteral(".cmp");
    // Whatever fails below, the original stays and no ".cmp" file is left behind.
    auto fail = [&](HRESULT hr, const char* codeName, int line) {
        QFile::remove(compacted);
        throw CMyException(hr, codeName, __FILE__, line);
    };
    storage::StoragePtr source;
    if (FAILED(storage::openStorage(path, kModeCompactSource, &source)))
        fail(E_CANNOT_OPEN_FILE, "E_CANNOT_OPEN_FILE", __LINE__);
    storage::StoragePtr target;
    if (FAILED(storage::createDocfile(compacted, kModeCreate, &target)))
        fail(E_CANNOT_CREATE_FILE, "E_CANNOT_CREATE_FILE", __LINE__);
    HRESULT hr = source->copyTo(*target);
    if (SUCCEEDED(hr))
        hr = target->commit(storage::STGC_DEFAULT);
    target.reset();
    source.reset();
    if (FAILED(hr))
        fail(hr, "hr", __LINE__);
    if (std::rename(QFile::encodeName(compacted).constData(), QFile::encodeName(path).constData()) != 0)
        fail(hresultFromWin32(std::uint32_t(errno)), "HRESULT_FROM_WIN32(GetLastError())", __LINE__);
    return true;
}
