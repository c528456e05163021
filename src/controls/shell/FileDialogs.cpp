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

// Where Qt keeps its file dialog's state, and the keys it reads as a dialog is made.
constexpr const char* kQtSettings = "QtProject";
constexpr const char* kDialogGroup = "FileDialog";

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

} // namespace

FileDialogStateOffShares::FileDialogStateOffShares(const QString& startFolder)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    const QByteArray mounts = table.open(QIODevice::ReadOnly) ? table.readAll() : QByteArray();
    // Without such a share mounted nothing can wait: the dialog is made as Qt makes it.
    if (mounts.isEmpty() || !storage::anyMayStopAnswering(mounts))
        return;
    QSettings settings(QSettings::UserScope, QLatin1String(kQtSettings));
    settings.beginGroup(QLatin1String(kDialogGroup));
    const auto mayStop = [&mounts](const QString& folder) {
        return !folder.isEmpty() && storage::mayStopAnswering(mounts, folder);
    };
    auto held = std::make_shared<Held>();
    // The folder given was looked at by its caller; the last one was not.
    const QString start = QDir::cleanPath(startFolder);
    const QString last = localFolder(settings.value(QStringLiteral("lastVisited")).toString());
    const bool lastMayStop = (last != start && mayStop(last))
                             || (lastDialogFolder() != start && mayStop(lastDialogFolder()));
    held->sidebar = settings.value(QStringLiteral("shortcuts")).toStringList();
    for (const QString& url : std::as_const(held->sidebar)) {
        if (mayStop(localFolder(url)))
            held->sidebarOffShares << url;
    }
    for (const QString& url : settings.value(QStringLiteral("history")).toStringList()) {
        if (mayStop(localFolder(url)))
            held->historyOffShares << url;
    }
    if (!lastMayStop && held->sidebarOffShares.isEmpty() && held->historyOffShares.isEmpty())
        return;
    for (const QString& key : settings.childKeys())
        held->group[key] = settings.value(key);
    // Without the group Qt's dialog reads nothing, not even the folder its last one was in.
    settings.endGroup();
    settings.remove(QLatin1String(kDialogGroup));
    settings.sync();
    m_held = std::move(held);
}

namespace {

void putBack(const FileDialogStateOffShares::Held& held)
{
    QSettings settings(QSettings::UserScope, QLatin1String(kQtSettings));
    settings.beginGroup(QLatin1String(kDialogGroup));
    if (!settings.contains(QStringLiteral("lastVisited"))) {
        // No dialog wrote its state: the settings are as they were.
        for (const auto& [key, value] : held.group)
            settings.setValue(key, value);
        return;
    }
    // The dialog wrote its folder, history and view; its sidebar gets back the folders left out,
    // in their places, and the layout it was made without is the user's again.
    const QStringList written = settings.value(QStringLiteral("shortcuts")).toStringList();
    QStringList sidebar;
    for (const QString& url : held.sidebar) {
        if (held.sidebarOffShares.contains(url) || written.contains(url))
            sidebar << url;
    }
    for (const QString& url : written) {
        if (!sidebar.contains(url))
            sidebar << url;
    }
    if (held.group.count(QStringLiteral("shortcuts")))
        settings.setValue(QStringLiteral("shortcuts"), sidebar);
    for (const char* key : {"sidebarWidth", "treeViewHeader"}) {
        if (const auto found = held.group.find(QLatin1String(key)); found != held.group.end())
            settings.setValue(found->first, found->second);
    }
}

} // namespace

FileDialogStateOffShares::~FileDialogStateOffShares()
{
    if (m_held && !m_given)
        putBack(*m_held);
}

void FileDialogStateOffShares::giveTo(QFileDialog& dialog)
{
    if (!m_held)
        return;
    const Held& held = *m_held;
    if (held.group.count(QStringLiteral("shortcuts"))) {
        QList<QUrl> sidebar;
        for (const QString& url : held.sidebar) {
            if (!held.sidebarOffShares.contains(url))
                sidebar << QUrl(url);
        }
        dialog.setSidebarUrls(sidebar);
    }
    if (const auto found = held.group.find(QStringLiteral("history")); found != held.group.end()) {
        QStringList history;
        for (const QString& url : found->second.toStringList()) {
            if (!held.historyOffShares.contains(url) && !localFolder(url).isEmpty())
                history << localFolder(url);
        }
        dialog.setHistory(history);
    }
    if (const auto found = held.group.find(QStringLiteral("viewMode")); found != held.group.end())
        dialog.setViewMode(found->second.toString() == QLatin1String("Detail") ? QFileDialog::Detail : QFileDialog::List);
    // The dialog writes its own state as it goes, which may be later than this.
    QObject::connect(&dialog, &QObject::destroyed, [held = m_held] { putBack(*held); });
    m_given = true;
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
