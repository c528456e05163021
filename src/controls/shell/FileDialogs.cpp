#include "controls/shell/FileDialogs.h"

#include "platform/ui/StringTable.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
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
