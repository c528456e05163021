/*
 * Lets the user edit how the designer spaces its two grids, through a one-page dialog over the
 * shared designer settings. The page builds two groups of the same controls, fills them from the
 * settings and greys what automatic spacing makes irrelevant. OK first asks the page to read both
 * groups back; the settings change only when both read well, and otherwise the dialog stays open.
 * Cancel leaves the settings as they were, since nothing is written before OK.
 */
#include "designer/DesignOptionsDlg.h"

#include "designer/DesignerSettings.h"
#include "designer/FieldPrompt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include <limits>

using designer::DesignerSettings;

namespace {

// These two labels caption the form rows and also name the field in the invalid-value prompt, so
// the user finds the prompt's words on the page.
const QString kOptionsSpacingLabel = QStringLiteral("Gridline every:");
const QString kOptionsSubdivisionsLabel = QStringLiteral("Subdivisions:");

} // namespace

CDesignOptionsGridPpg::CDesignOptionsGridPpg(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Grid"));
    // "Inch(es)": the unit reads as it should; nothing stores this text.
    m_absolute = makeGroup(tr("Layouts"), {tr("Inch(es)"), tr("Cm"), tr("Percent")});
    m_abstract = makeGroup(tr("Designs/Items"), {tr("Units"), tr("Percent")});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_absolute.box);
    layout->addWidget(m_abstract.box);
    layout->addStretch(1);

    const DesignerSettings& s = DesignerSettings::current();
    showValues(m_absolute, {s.gridAbsoluteAuto, s.gridAbsoluteSpacing, s.gridAbsoluteUnits, s.gridAbsoluteSubdivisions});
    showValues(m_abstract, {s.gridAbstractAuto, s.gridAbstractSpacing, s.gridAbstractUnits, s.gridAbstractSubdivisions});
    // setChecked does not raise clicked, so the greying has to be worked out once by hand, and
    // only after both groups exist, because UpdateControls goes through both.
    UpdateControls();
}

CDesignOptionsGridPpg::Group CDesignOptionsGridPpg::makeGroup(const QString& title, const QStringList& units)
{
    Group group;
    group.box = new QGroupBox(title, this);
    group.automatic = new QCheckBox(tr("Automatic spacing"), group.box);
    group.spacing = new QLineEdit(group.box);
    group.units = new QComboBox(group.box);
    group.units->addItems(units);
    group.subdivisions = new QLineEdit(group.box);
    auto* form = new QFormLayout(group.box);
    form->addRow(group.automatic);
    auto* spacingRow = new QHBoxLayout;
    spacingRow->addWidget(group.spacing);
    spacingRow->addWidget(group.units);
    form->addRow(kOptionsSpacingLabel, spacingRow);
    form->addRow(kOptionsSubdivisionsLabel, group.subdivisions);
    connect(group.automatic, &QCheckBox::clicked, this, &CDesignOptionsGridPpg::UpdateControls);
    return group;
}

void CDesignOptionsGridPpg::showValues(const Group& group, const Values& values)
{
    group.automatic->setChecked(values.automatic);
    group.spacing->setText(designer::FormatSettingNumber(values.spacing));
    // A stored unit outside the list selects nothing: with three units, 0 to 2 select an entry,
    // while 3 or -2 leave the box empty.
    group.units->setCurrentIndex(values.units >= 0 && values.units < group.units->count() ? values.units : -1);
    group.subdivisions->setText(QString::number(values.subdivisions));
}

void CDesignOptionsGridPpg::UpdateControls()
{
    for (const Group* group : {&m_absolute, &m_abstract}) {
        const bool manual = !group->automatic->isChecked();
        group->spacing->setEnabled(manual);
        group->units->setEnabled(manual);
        group->subdivisions->setEnabled(manual);
    }
}

bool CDesignOptionsGridPpg::readValues(const Group& group, Values* values)
{
    values->automatic = group.automatic->isChecked();
    values->units = group.units->currentIndex();
    // Greyed fields are not used while the spacing is automatic: a text left in one that does
    // not read keeps the stored value rather than trapping the focus in a field the user cannot
    // reach.
    const bool manual = !values->automatic;
    // A number that reads is taken even while the spacing is automatic, so a value typed before
    // the box was ticked is still stored.
    if (const auto spacing = designer::ParseFieldNumber(group.spacing->text()))
        values->spacing = float(*spacing);
    else if (manual) {
        designer::PromptInvalidField(group.spacing, kOptionsSpacingLabel, tr("a number"));
        return false;
    }
    // The upper limit is the largest std::uint32_t, so the cast below cannot cut a value off.
    const auto subdivisions =
        designer::ParseFieldInteger(group.subdivisions->text(), 0, std::numeric_limits<std::uint32_t>::max());
    if (subdivisions)
        values->subdivisions = std::uint32_t(*subdivisions);
    else if (manual) {
        designer::PromptInvalidField(group.subdivisions, kOptionsSubdivisionsLabel, tr("a positive integer"));
        return false;
    }
    return true;
}

bool CDesignOptionsGridPpg::OnOK()
{
    DesignerSettings& s = DesignerSettings::current();
    // The copies start from the stored settings, which is what a field keeps when readValues
    // leaves it alone.
    Values absolute{s.gridAbsoluteAuto, s.gridAbsoluteSpacing, s.gridAbsoluteUnits, s.gridAbsoluteSubdivisions};
    Values abstract{s.gridAbstractAuto, s.gridAbstractSpacing, s.gridAbstractUnits, s.gridAbstractSubdivisions};
    // The || stops at the first group that fails, so the user gets one prompt at a time, and no
    // setting is written until both groups have been read.
    if (!readValues(m_absolute, &absolute) || !readValues(m_abstract, &abstract))
        return false;
    s.gridAbsoluteAuto = absolute.automatic;
    s.gridAbsoluteSpacing = absolute.spacing;
    s.gridAbsoluteUnits = absolute.units;
    s.gridAbsoluteSubdivisions = absolute.subdivisions;
    s.gridAbstractAuto = abstract.automatic;
    s.gridAbstractSpacing = abstract.spacing;
    s.gridAbstractUnits = abstract.units;
    s.gridAbstractSubdivisions = abstract.subdivisions;
    return true;
}

CDesignOptionsDlg::CDesignOptionsDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Options"));
    m_pages = new QTabWidget(this);
    m_grid = new CDesignOptionsGridPpg(m_pages);
    m_pages->addTab(m_grid, tr("Grid"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept is virtual, so this connection ends in the override below, which checks the page
    // first.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pages);
    layout->addWidget(buttons);
}

void CDesignOptionsDlg::accept()
{
    if (!m_grid->OnOK()) {
        // Brings the page with the bad field to the front and returns without closing, so exec
        // keeps running.
        m_pages->setCurrentWidget(m_grid);
        return;
    }
    QDialog::accept();
}

bool ShowDesignerOptions(QWidget* parent)
{
    CDesignOptionsDlg dialog(parent);
    return dialog.exec() == QDialog::Accepted;
}
