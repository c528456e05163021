#include "controls/shell/FileDialogs.h"

#include "platform/storage/RegularFile.h"
#include "platform/ui/StringTable.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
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
    // The folder given was looked at by its caller; the last one was not.
    const QString last = localFolder(settings.value(QStringLiteral("lastVisited")).toString());
    bool hold = last != QDir::cleanPath(startFolder) && mayStop(last);
    m_sidebar = settings.value(QStringLiteral("shortcuts")).toStringList();
    for (const QString& url : std::as_const(m_sidebar)) {
        if (mayStop(localFolder(url)))
            m_sidebarOffShares << url;
    }
    const QStringList history = settings.value(QStringLiteral("history")).toStringList();
    for (const QString& url : history) {
        if (mayStop(localFolder(url)))
            m_historyOffShares << url;
    }
    if (!hold && m_sidebarOffShares.isEmpty() && m_historyOffShares.isEmpty())
        return;
    for (const QString& key : settings.childKeys())
        m_held[key] = settings.value(key);
    // Without the group Qt's dialog reads nothing, not even the folder its last one was in.
    settings.endGroup();
    settings.remove(QLatin1String(kDialogGroup));
    settings.sync();
}

FileDialogStateOffShares::~FileDialogStateOffShares()
{
    if (m_held.empty())
        return;
    QSettings settings(QSettings::UserScope, QLatin1String(kQtSettings));
    settings.beginGroup(QLatin1String(kDialogGroup));
    if (!settings.contains(QStringLiteral("lastVisited"))) {
        // No dialog wrote its state: the settings are as they were.
        for (const auto& [key, value] : m_held)
            settings.setValue(key, value);
        return;
    }
    // The dialog wrote its folder, history and view; its sidebar gets back the folders left out,
    // in their places, and the layout it was made without is the user's again.
    const QStringList written = settings.value(QStringLiteral("shortcuts")).toStringList();
    QStringList sidebar;
    for (const QString& url : std::as_const(m_sidebar)) {
        if (m_sidebarOffShares.contains(url) || written.contains(url))
            sidebar << url;
    }
    for (const QString& url : written) {
        if (!sidebar.contains(url))
            sidebar << url;
    }
    if (m_held.count(QStringLiteral("shortcuts")))
        settings.setValue(QStringLiteral("shortcuts"), sidebar);
    for (const char* key : {"sidebarWidth", "treeViewHeader"}) {
        if (const auto found = m_held.find(QLatin1String(key)); found != m_held.end())
            settings.setValue(found->first, found->second);
    }
}

void FileDialogStateOffShares::restoreInto(QFileDialog& dialog) const
{
    if (m_held.empty())
        return;
    if (m_held.count(QStringLiteral("shortcuts"))) {
        QList<QUrl> sidebar;
        for (const QString& url : m_sidebar) {
            if (!m_sidebarOffShares.contains(url))
                sidebar << QUrl(url);
        }
        dialog.setSidebarUrls(sidebar);
    }
    if (const auto found = m_held.find(QStringLiteral("history")); found != m_held.end()) {
        QStringList history;
        for (const QString& url : found->second.toStringList()) {
            if (!m_historyOffShares.contains(url) && !localFolder(url).isEmpty())
                history << localFolder(url);
        }
        dialog.setHistory(history);
    }
    if (const auto found = m_held.find(QStringLiteral("viewMode")); found != m_held.end())
        dialog.setViewMode(found->second.toString() == QLatin1String("Detail") ? QFileDialog::Detail : QFileDialog::List);
}
