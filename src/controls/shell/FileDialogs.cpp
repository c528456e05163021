#include "controls/shell/FileDialogs.h"

#include "platform/storage/RegularFile.h"
#include "platform/ui/StringTable.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileSystemModel>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>

namespace {

void setUpOpenDialog(QFileDialog& dialog, const QString& filter)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(filter);
}

// Qt's own file dialog lays itself out on a grid: the extra controls go below it, across.
void addBelow(QFileDialog& dialog, QWidget* extra)
{
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        grid->addWidget(extra, grid->rowCount(), 0, 1, grid->columnCount());
        return;
    }
    if (QLayout* layout = dialog.layout())
        layout->addWidget(extra);
}

QString filterEntry(int stringId, const char* patterns)
{
    return ui::loadString(stringId) + QStringLiteral(" (") + QLatin1String(patterns) + QLatin1Char(')');
}

} // namespace

GraphicOpenChoices& LastGraphicOpenChoices()
{
    static GraphicOpenChoices choices;
    return choices;
}

// --- CFileGraphicOpenDlg ---

CFileGraphicOpenDlg::CFileGraphicOpenDlg(const QString& title, const QString& folder, QWidget* parent)
    : QFileDialog(parent, title, folder)
{
    setUpOpenDialog(*this, filterText());

    auto* extra = new QWidget(this);
    m_reference = new QCheckBox(tr("For graphic files open as a &reference only, when printing access &original file"), extra);
    m_reference->setObjectName(QStringLiteral("check1827"));
    m_remember = new QRadioButton(tr("&Remember the actual path of the file"), extra);
    m_remember->setObjectName(QStringLiteral("radio3154"));
    m_discard = new QRadioButton(tr("&Discard the path and search for the file when required"), extra);
    m_discard->setObjectName(QStringLiteral("radio3155"));
    m_searchText = new QLabel(tr("(set the search path(s) for files in File, Options, Paths, Graphics or Images)"), extra);
    m_searchText->setObjectName(QStringLiteral("text3156"));
    auto* group = new QButtonGroup(extra);
    group->addButton(m_remember, 0);
    group->addButton(m_discard, 1);
    auto* layout = new QVBoxLayout(extra);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_reference);
    layout->addWidget(m_remember);
    layout->addWidget(m_discard);
    layout->addWidget(m_searchText);
    addBelow(*this, extra);

    const GraphicOpenChoices& last = LastGraphicOpenChoices();
    m_reference->setChecked(last.openAsReference);
    (last.rememberPath ? m_remember : m_discard)->setChecked(true);
    updateEnabling();
    connect(m_reference, &QCheckBox::toggled, this, &CFileGraphicOpenDlg::updateEnabling);
}

QString CFileGraphicOpenDlg::filterText()
{
    return QStringList{filterEntry(579, "*.bmp *.png *.jpg *.tif *.wmf *.emf"), filterEntry(580, "*.bmp *.png *.jpg *.tif"),
                       filterEntry(581, "*.wmf *.emf"), filterEntry(576, "*")}
        .join(QStringLiteral(";;"));
}

void CFileGraphicOpenDlg::updateEnabling()
{
    const bool on = m_reference->isChecked();
    m_remember->setEnabled(on);
    m_discard->setEnabled(on);
    m_searchText->setEnabled(on);
}

void CFileGraphicOpenDlg::done(int result)
{
    // Cancelled or not, the choices stand for the next time.
    GraphicOpenChoices& last = LastGraphicOpenChoices();
    last.openAsReference = m_reference->isChecked();
    last.rememberPath = m_remember->isChecked();
    QFileDialog::done(result);
}

// --- CFileImportOpenDlg ---

CFileImportOpenDlg::CFileImportOpenDlg(const QString& title, const QString& folder, QWidget* parent,
                                       std::function<void()> setup)
    : QFileDialog(parent, title, folder), m_setupAction(std::move(setup))
{
    setUpOpenDialog(*this, filterText());

    auto* extra = new QWidget(this);
    m_setup = new QPushButton(tr("&Setup"), extra);
    m_setup->setObjectName(QStringLiteral("button1507"));
    m_setup->setAutoDefault(false);
    auto* hint = new QLabel(tr("Press Setup to edit text import parameters"), extra);
    auto* layout = new QHBoxLayout(extra);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_setup);
    layout->addWidget(hint, 1);
    addBelow(*this, extra);
    connect(m_setup, &QPushButton::clicked, this, [this] {
        Setup();
        // Back to where the user types the file's name, not on the button just used.
        if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setFocus(Qt::OtherFocusReason);
    });
}

QString CFileImportOpenDlg::filterText()
{
    return filterEntry(577, "*.txt *.csv") + QStringLiteral(";;") + filterEntry(576, "*");
}

void CFileImportOpenDlg::Setup()
{
    if (m_setupAction)
        m_setupAction();
}

// --- FileDialogStateOffShares ---

namespace {

// Where Qt keeps its file dialog's state, the keys it reads as a dialog is made, and where what is
// held back from it waits, in the same file so that one write both holds and keeps it.
constexpr const char* kQtSettings = "QtProject";
constexpr const char* kDialogGroup = "FileDialog";
constexpr const char* kHeldGroup = "FileDialogHeldOffShares";

// The holds of this run whose dialogs have not gone: the held group is theirs until the last goes.
int& liveHolds()
{
    static int holds = 0;
    return holds;
}

// The folder the last dialog let go was in: Qt's dialogs go there next, and one still waiting for
// its listing has not yet written it to Qt's settings.
QString& lastDialogFolder()
{
    static QString folder;
    return folder;
}

QString localFolder(const QString& url)
{
    const QUrl parsed(url);
    return parsed.isLocalFile() ? QDir::cleanPath(parsed.toLocalFile()) : QString();
}

// The folders held go back to their places among those the dialog wrote, if it wrote any.
void mergeBack(QSettings& settings, const QString& key, const QStringList& was, const QStringList& held)
{
    if (!settings.contains(key)) {
        settings.setValue(key, was);
        return;
    }
    if (held.isEmpty())
        return;
    const QStringList written = settings.value(key).toStringList();
    QStringList merged;
    for (const QString& url : was) {
        if (held.contains(url) || written.contains(url))
            merged << url;
    }
    for (const QString& url : written) {
        if (!merged.contains(url))
            merged << url;
    }
    settings.setValue(key, merged);
}

void putBack(QSettings& settings, const FileDialogStateOffShares::Held& held)
{
    settings.beginGroup(QLatin1String(kDialogGroup));
    for (const auto& [key, value] : held.was) {
        if (key == QLatin1String("shortcuts"))
            mergeBack(settings, key, value.toStringList(), held.sidebarOffShares);
        else if (key == QLatin1String("history"))
            mergeBack(settings, key, value.toStringList(), held.historyOffShares);
        // A dialog that went wrote the folder it was in last, which stands; one made without the
        // view and layout wrote Qt's, not the user's.
        else if (key != QLatin1String("lastVisited") || !settings.contains(key))
            settings.setValue(key, value);
    }
    settings.endGroup();
}

FileDialogStateOffShares::Held readHeld(QSettings& settings)
{
    FileDialogStateOffShares::Held held;
    settings.beginGroup(QLatin1String(kHeldGroup));
    held.sidebarOffShares = settings.value(QStringLiteral("shortcutsOffShares")).toStringList();
    held.historyOffShares = settings.value(QStringLiteral("historyOffShares")).toStringList();
    settings.beginGroup(QStringLiteral("was"));
    for (const QString& key : settings.childKeys())
        held.was[key] = settings.value(key);
    settings.endGroup();
    settings.endGroup();
    return held;
}

void writeHeld(QSettings& settings, const FileDialogStateOffShares::Held& held)
{
    settings.beginGroup(QLatin1String(kHeldGroup));
    settings.setValue(QStringLiteral("shortcutsOffShares"), held.sidebarOffShares);
    settings.setValue(QStringLiteral("historyOffShares"), held.historyOffShares);
    for (const auto& [key, value] : held.was)
        settings.setValue(QStringLiteral("was/") + key, value);
    settings.endGroup();
}

void putBackAndRelease(const FileDialogStateOffShares::Held& held)
{
    QSettings settings(QSettings::UserScope, QLatin1String(kQtSettings));
    putBack(settings, held);
    // Another dialog of this run still open keeps the group, which holds its folders too.
    if (--liveHolds() == 0)
        settings.remove(QLatin1String(kHeldGroup));
    settings.sync();
}

} // namespace

FileDialogStateOffShares::FileDialogStateOffShares(const QString& startFolder)
{
    QSettings settings(QSettings::UserScope, QLatin1String(kQtSettings));
    // What a killed run, or a dialog of this run still open, held is the user's again before any
    // is held anew: the group then holds the folders of every dialog not yet gone.
    if (settings.childGroups().contains(QLatin1String(kHeldGroup))) {
        putBack(settings, readHeld(settings));
        settings.remove(QLatin1String(kHeldGroup));
    }
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    const QByteArray mounts = table.open(QIODevice::ReadOnly) ? table.readAll() : QByteArray();
    // Without such a share mounted nothing can wait: the dialog is made as Qt makes it.
    if (mounts.isEmpty() || !storage::anyMayStopAnswering(mounts))
        return;
    settings.beginGroup(QLatin1String(kDialogGroup));
    const auto mayStop = [&mounts](const QString& folder) {
        return !folder.isEmpty() && storage::mayStopAnswering(mounts, folder);
    };
    auto held = std::make_shared<Held>();
    // The folder given was looked at by its caller; the last one was not. Qt goes to this run's
    // last one, which it keeps itself, whenever it finds its group: then the whole group is held.
    const QString start = QDir::cleanPath(startFolder);
    const bool wholeGroup = lastDialogFolder() != start && mayStop(lastDialogFolder());
    const QString last = localFolder(settings.value(QStringLiteral("lastVisited")).toString());
    const QStringList keys = wholeGroup ? settings.childKeys() : QStringList{QStringLiteral("lastVisited"), QStringLiteral("shortcuts"), QStringLiteral("history")};
    for (const QString& key : keys) {
        if (!settings.contains(key))
            continue;
        const QVariant value = settings.value(key);
        QStringList kept;
        if (key == QLatin1String("shortcuts") || key == QLatin1String("history")) {
            QStringList& off = key == QLatin1String("shortcuts") ? held->sidebarOffShares : held->historyOffShares;
            for (const QString& url : value.toStringList())
                (mayStop(localFolder(url)) ? off : kept) << url;
            if (off.isEmpty() && !wholeGroup)
                continue;
        } else if (!wholeGroup && (last == start || !mayStop(last))) {
            continue;
        }
        held->was[key] = value;
        // Every other key stays for Qt to read: the view, the layout, the local folders.
        if (wholeGroup || key == QLatin1String("lastVisited"))
            settings.remove(key);
        else
            settings.setValue(key, kept);
    }
    settings.endGroup();
    if (held->was.empty())
        return;
    writeHeld(settings, *held);
    // One write, a new file renamed over the old: a kill leaves the one or the other, never a
    // folder lost.
    settings.sync();
    ++liveHolds();
    held->wholeGroup = wholeGroup;
    m_held = std::move(held);
}

FileDialogStateOffShares::~FileDialogStateOffShares()
{
    if (m_held && !m_handedOn)
        putBackAndRelease(*m_held);
}

void FileDialogStateOffShares::putBackWhenGone(QFileDialog& dialog)
{
    if (!m_held)
        return;
    if (m_held->wholeGroup) {
        // Made without its group, the dialog is given what of it may not stop answering.
        const auto was = [this](const char* key) {
            const auto found = m_held->was.find(QLatin1String(key));
            return found == m_held->was.end() ? QVariant() : found->second;
        };
        QList<QUrl> sidebar;
        for (const QString& url : was("shortcuts").toStringList()) {
            if (!m_held->sidebarOffShares.contains(url))
                sidebar << QUrl(url);
        }
        if (!sidebar.isEmpty())
            dialog.setSidebarUrls(sidebar);
        QStringList history;
        for (const QString& url : was("history").toStringList()) {
            if (!m_held->historyOffShares.contains(url) && !localFolder(url).isEmpty())
                history << localFolder(url);
        }
        dialog.setHistory(history);
        if (was("viewMode").toString() == QLatin1String("Detail"))
            dialog.setViewMode(QFileDialog::Detail);
    }
    QObject::connect(&dialog, &QObject::destroyed, [held = m_held] { putBackAndRelease(*held); });
    m_handedOn = true;
}

// --- letting a file dialog go ---

namespace {

constexpr const char* kListingWatch = "brackmoor_listing_watch";

// The folders the dialog's model has listed to the end.
class ListingWatch : public QObject {
public:
    ListingWatch(QFileDialog& dialog, QFileSystemModel& model) : QObject(&dialog), m_model(model)
    {
        setObjectName(QLatin1String(kListingWatch));
        connect(&model, &QFileSystemModel::directoryLoaded, this,
                [this](const QString& path) { m_listed.insert(QDir::cleanPath(path)); });
    }
    bool listed() const { return m_listed.contains(QDir::cleanPath(m_model.rootPath())); }
    QFileSystemModel& model() const { return m_model; }

private:
    QFileSystemModel& m_model;
    QSet<QString> m_listed;
};

} // namespace

void watchFileDialogListing(QFileDialog& dialog)
{
    // Its listing answers through the event loop, which has not turned since it began.
    if (auto* model = dialog.findChild<QFileSystemModel*>())
        new ListingWatch(dialog, *model);
}

void letFileDialogGo(std::unique_ptr<QFileDialog> dialog)
{
    lastDialogFolder() = QDir::cleanPath(dialog->directory().absolutePath());
    auto* watch = static_cast<ListingWatch*>(dialog->findChild<QObject*>(QLatin1String(kListingWatch), Qt::FindDirectChildrenOnly));
    // The computer's own list (no folder) is the root's, never a share's.
    if (!watch || watch->listed() || watch->model().rootPath().isEmpty())
        return;
    dialog->hide();
    QFileDialog* waiting = dialog.release();
    QObject::connect(&watch->model(), &QFileSystemModel::directoryLoaded, waiting, [waiting, watch] {
        if (watch->listed())
            waiting->deleteLater();
    });
}
