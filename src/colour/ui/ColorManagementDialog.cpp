/*
 * Builds the colour-management dialog from three pages that keep the user's edits to themselves
 * until OK. The dialog's constructor loads the pages from the stored settings, the print target
 * and the profile cache; apply reads them back, checks them, stores the target's profile, then the
 * other settings, and has the manager apply them. The printer page keeps a vector of entries in
 * step with its combo box, while the display page keeps file names in the items' data. Both raise
 * a flag around their own changes to the list, so that the index-changed handler ignores them.
 * Cancel stores nothing.
 */
#include "colour/ui/ColorManagementDialog.h"

#include "colour/IccUtilities.h"
#include "controls/shell/ElidedText.h"
#include "platform/settings/Settings.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QPainter>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <lcms2.h>

namespace colour {

namespace {

// The intent list holds perceptual, saturation, relative, absolute: positions 1 and 2 swap.
int intentOfPosition(int position) { return position == 1 ? 2 : position == 2 ? 1 : std::max(position, 0); }
// Inverse of intentOfPosition: the same swap undoes itself, so intent 2 (saturation) gives
// position 1 and position 1 gives intent 2. A negative intent passes through and leaves the list
// without a selection, which intentOfPosition then reads as 0, perceptual.
int positionOfIntent(int intent) { return intent == 1 ? 2 : intent == 2 ? 1 : intent; }

void exclaim(int stringId) { ui::messageBox(stringId, ui::Buttons::Ok, ui::Icon::Warning); }

// The file chooser for a profile, starting in a folder; empty when cancelled.
QString BrowseForColorProfile(const QString& folder)
{
    ui::FileDialogRequest request;
    request.title = QStringLiteral("Browse for Color Profile");
    request.filter = QStringLiteral("Color Profiles (*.icm *.icc)");
    request.folder = folder;
    request.mustExist = true;
    return ui::userPrompt().chooseFile(request);
}

} // namespace

void addColorManagementStrings()
{
    // The %1 in 1605 takes the target's name and the one in 1617 the reason a profile failed, so a
    // reworded text must keep its marker.
    ui::addStrings({
        {1601, "Sorry, that doesn't look like a valid printer profile."},
        {1602, "Color Management"},
        {1605, "Printing to %1"},
        {1606, "Select the color profile to use for output to the selected printer."},
        {1607, "Printing to a Brackmoor Print Job file"},
        {1608, "For output to a Brackmoor Print Job file, a color profile is used for proofing purposes. However, note that "
               "this profile is not stored in the job file; the onscreen display will only reflect accurate output if the "
               "same profile is selected in Jobrelay."},
        {1609, "Printing to bitmap file"},
        {1610, "Select the color profile to use for output to bitmap files."},
        {1611, "A printer profile is required when color management is enabled."},
        {1612, "Load..."},
        {1614, "Sorry, that is not a valid ICC color profile."},
        {1615, "Sorry, a problem occurred accessing that file."},
        {1616, "Sorry, that is not an RGB display profile."},
        {1617, "Sorry, that display profile cannot be used.\n\n%1."},
    });
}

// --- ElidedLabel ---

void ElidedLabel::setFullText(const QString& text)
{
    // Kept apart from QLabel's own text, so a long path does not widen the label's size hint and
    // with it the page. QLabel therefore sees no change, and the repaint has to be asked for.
    m_full = text;
    setToolTip(text);
    update();
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The text is shortened on each paint from the current width, so a resize needs no handling of
    // its own.
    const QRect area = contentsRect();
    painter.drawText(area, int(Qt::AlignLeft | Qt::AlignVCenter), elidedtext::elided(fontMetrics(), m_full, m_mode, area.width()));
}

// --- Basics ---

CColorManagementBasicsPpg::CColorManagementBasicsPpg(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    m_enabled = new QCheckBox(QStringLiteral("&Enable Color Management"), this);
    m_proofOff = new QRadioButton(
        QStringLiteral("&View the most faithful image reproduction possible on the monitor, without regard to the printer"), this);
    m_proofOn = new QRadioButton(QStringLiteral("View images on the monitor as they will appear when printed ('soft &proofing')"), this);
    m_intent = new QComboBox(this);
    // The order here is what intentOfPosition and positionOfIntent translate; moving an item means
    // changing both.
    m_intent->addItems({QStringLiteral("Perceptual (recommended)"), QStringLiteral("Saturation"),
                        QStringLiteral("Relative Colorimetric"), QStringLiteral("Absolute Colorimetric")});
    auto* intentLabel = new QLabel(QStringLiteral("Rendering &intent:"), this);
    intentLabel->setBuddy(m_intent);
    layout->addWidget(m_enabled);
    layout->addWidget(m_proofOff);
    layout->addWidget(m_proofOn);
    layout->addWidget(intentLabel);
    layout->addWidget(m_intent);
    layout->addStretch();
    QObject::connect(m_enabled, &QCheckBox::toggled, this, [this] { updateEnabling(); });
    // The box starts unchecked and connecting emits nothing, so the first greying is done by hand.
    updateEnabling();
}

void CColorManagementBasicsPpg::load(const ColorManagementSettings& settings)
{
    m_enabled->setChecked(settings.enabled);
    (settings.softProofing ? m_proofOn : m_proofOff)->setChecked(true);
    m_intent->setCurrentIndex(positionOfIntent(settings.intent));
    // toggled fires only when the box changes state, so the controls are brought into line here in
    // either case.
    updateEnabling();
}

ColorManagementSettings CColorManagementBasicsPpg::values() const
{
    // Filled by position, so the order must follow the struct's fields; the first two are both
    // flags, and swapping them would still compile. Disabled controls still report their state, so
    // the proofing and intent choices survive switching colour management off.
    return {m_enabled->isChecked(), m_proofOn->isChecked(), intentOfPosition(m_intent->currentIndex())};
}

void CColorManagementBasicsPpg::updateEnabling()
{
    const bool on = m_enabled->isChecked();
    m_proofOff->setEnabled(on);
    m_proofOn->setEnabled(on);
    m_intent->setEnabled(on);
}

// --- Printer ---

CColorManagementPrinterPpg::CColorManagementPrinterPpg(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    m_title = new QLabel(this);
    m_list = new QComboBox(this);
    m_copyright = new ElidedLabel(Qt::ElideRight, this);
    m_path = new ElidedLabel(Qt::ElideMiddle, this);
    m_explanation = new QLabel(this);
    m_explanation->setWordWrap(true);
    layout->addWidget(m_title);
    layout->addWidget(new QLabel(QStringLiteral("Use the following color profile for this printer:"), this));
    layout->addWidget(m_list);
    layout->addWidget(m_copyright);
    layout->addWidget(m_path);
    layout->addWidget(m_explanation);
    layout->addStretch();
    // rebuildList and select change the current row themselves; without the flag each would come
    // back here as if the user had chosen, and landing on "Load..." would open the file chooser.
    QObject::connect(m_list, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_rebuilding)
            selectIndex(index);
    });
}

void CColorManagementPrinterPpg::SetPrinter(int kind, const QString& name, const QString& profile)
{
    // Only records the target: the list and labels stay as they are until fill reads these
    // members. Until then the cleared selection makes profile() answer an empty name.
    m_profile = profile;
    m_name = name;
    m_kind = kind;
    m_selection = -1;
}

int CColorManagementPrinterPpg::addEntry(int position, const QString& fileName, bool fromUser, bool keepOnError)
{
    // Entries from this position on move down by one, but m_selection is not adjusted, so the
    // callers select the returned index next.
    const int index = insertEntry(position, fileName, fromUser, keepOnError);
    if (index >= 0)
        rebuildList();
    return index;
}

int CColorManagementPrinterPpg::insertEntry(int position, const QString& fileName, bool fromUser, bool keepOnError)
{
    // Answers the new entry's position or a negative AddResult. With keepOnError nothing is turned
    // down: a file that cannot be read becomes an entry with a file name only, which shown() then
    // falls back to.
    QString absolute = fileName;
    Entry entry;
    const bool pathOk = MakeProfilePathAbsolute(absolute);
    ProfileTexts texts;
    if (!fromUser && !keepOnError)
        texts.classes = printerProfileClasses();
    const int rc = pathOk ? ReadProfileTextsFromFile(absolute, texts) : IccFileSource::kFailed;
    if (rc >= 0) {
        // A profile that does not suit the target is turned down by either test below. The first
        // also catches one that suits but was refused before a description was seen; refused with
        // a description seen, it is still listed.
        const bool suits = TargetAcceptsProfile(m_kind, texts.profileClass, texts.colourSpace);
        if ((texts.refused || !suits) && !texts.seen[ProfileTexts::Description] && !keepOnError)
            return NotPrinterProfile;
        if (!suits && !keepOnError)
            return NotPrinterProfile;
        entry.description = texts.texts[ProfileTexts::Description];
        entry.manufacturer = texts.texts[ProfileTexts::Manufacturer];
        entry.model = texts.texts[ProfileTexts::Model];
        entry.copyright = texts.texts[ProfileTexts::Copyright];
    } else if (!keepOnError) {
        // Damaged data and files that are no profile share one answer, which selectIndex reports
        // with 1614; CannotRead leads to 1615.
        return rc == vek::iccReader::Malformed || rc == vek::iccReader::NotAProfile ? NotIccProfile : CannotRead;
    }
    // Stored in the relative form, which fill and selectIndex also give the name they look for, so
    // that the comparisons match.
    entry.fileName = absolute;
    MakeProfilePathRelative(entry.fileName);
    // A position outside the list appends: with five entries, -1 becomes 5.
    if (position < 0 || position > int(m_entries.size()))
        position = int(m_entries.size());
    m_entries.insert(m_entries.begin() + position, entry);
    return position;
}

bool CColorManagementPrinterPpg::fill()
{
    // Reset together with the entries, because rebuildList sets the combo box to m_selection and
    // an old index would point at some other profile in the new list.
    m_selection = -1;
    m_entries.clear();
    switch (m_kind) {
    case TargetPrinter:
    case TargetBmpDump:
        m_title->setText(ui::loadString(1605).arg(m_name) + QLatin1Char(' '));
        m_explanation->setText(ui::loadString(1606));
        break;
    case TargetPrintJobFile:
        m_title->setText(ui::loadString(1607) + QLatin1Char(' '));
        m_explanation->setText(ui::loadString(1608));
        break;
    case TargetBitmapFiles:
        m_title->setText(ui::loadString(1609) + QLatin1Char(' '));
        m_explanation->setText(ui::loadString(1610));
        break;
    default:
        break;
    }
    ui::userPrompt().setWaitCursor(true);
    // Printers have no profiles of their own here: every installed profile is offered. The list
    // is filled once, below, rather than again after each profile.
    int added = 0;
    for (const QString& path : EnumColorProfiles())
        if (insertEntry(-1, path, false, false) >= 0)
            ++added;
    // The separator is added only below at least one profile. Three profiles take rows 0 to 2, the
    // separator 3 and "Load..." 4; with none, "Load..." stands alone at row 0.
    if (added > 0) {
        Entry separator;
        separator.isSeparator = true;
        m_entries.push_back(separator);
    }
    Entry load;
    load.isLoad = true;
    load.description = ui::loadString(1612).isEmpty() ? QStringLiteral("...") : ui::loadString(1612);
    m_entries.push_back(load);
    rebuildList();
    ui::userPrompt().setWaitCursor(false);

    if (!m_profile.isEmpty()) {
        QString current = m_profile;
        // Brought into the entries' form before comparing. The loop does not stop at a match, so
        // the last of several equal names is taken.
        MakeProfilePathRelative(current);
        int found = -1;
        for (int i = 0; i < int(m_entries.size()); ++i)
            if (!m_entries[std::size_t(i)].isLoad && !m_entries[std::size_t(i)].isSeparator
                && m_entries[std::size_t(i)].fileName.compare(current, Qt::CaseInsensitive) == 0)
                found = i;
        // A profile that is no longer there (or no longer suits) still shows, by its file name.
        if (found < 0)
            found = addEntry(int(m_entries.size()) - 1, m_profile, false, true);
        // The index is valid here, as keepOnError rules out a negative answer. With three profiles
        // a kept one goes in at 4, between the separator and "Load...", which moves to 5.
        select(found);
    }
    return true;
}

void CColorManagementPrinterPpg::rebuildList()
{
    m_rebuilding = true;
    m_list->clear();
    for (const Entry& entry : m_entries) {
        // A separator takes up a row of the combo box too, so row numbers and indexes into
        // m_entries stay the same. Leaving it out would shift each row below it.
        if (entry.isSeparator)
            m_list->insertSeparator(m_list->count());
        else
            m_list->addItem(entry.shown());
    }
    // QComboBox makes the first item added to an empty list current, so the index is set again
    // even when it is -1.
    m_list->setCurrentIndex(m_selection);
    m_rebuilding = false;
}

void CColorManagementPrinterPpg::select(int index)
{
    // Takes the index without checking what kind of entry it is; selectIndex has already passed
    // over separators and dealt with "Load...". An index outside the list leaves no selection and
    // clears both labels.
    m_selection = index;
    m_rebuilding = true;
    m_list->setCurrentIndex(index);
    m_rebuilding = false;
    if (index < 0 || index >= int(m_entries.size())) {
        m_copyright->setFullText(QString());
        m_path->setFullText(QString());
        return;
    }
    const Entry& entry = m_entries[std::size_t(index)];
    m_copyright->setFullText(entry.copyright);
    QString path = entry.fileName;
    MakeProfilePathAbsolute(path);
    m_path->setFullText(path);
}

void CColorManagementPrinterPpg::selectIndex(int index)
{
    const int old = m_selection;
    if (index < 0 || index >= int(m_entries.size())) {
        select(-1);
        return;
    }
    // From row 2 a move to a separator at 3 goes on to 4; from row 4 the same separator leads back
    // to 2.
    const int step = index > old ? 1 : -1;
    while (index >= 0 && index < int(m_entries.size()) && m_entries[std::size_t(index)].isSeparator)
        index += step;
    // The steps ran off the list without finding an entry, so the previous selection is put back.
    if (index < 0 || index >= int(m_entries.size())) {
        select(old);
        return;
    }
    if (!m_entries[std::size_t(index)].isLoad) {
        select(index);
        return;
    }
    // An entry outside the colour directory keeps its absolute path, and browsing starts in its
    // folder: /a/b/c.icc starts in /a/b. Relative names and an empty selection start in the colour
    // directory.
    QString start = old >= 0 && old < int(m_entries.size()) ? m_entries[std::size_t(old)].fileName : QString();
    const QString chosen = BrowseForColorProfile(
        start.isEmpty() || !start.startsWith(QLatin1Char('/')) ? GetColorDirectory() : QFileInfo(start).path());
    if (chosen.isEmpty()) {
        // The combo box already shows "Load..." as current, so the old row has to be set again,
        // here and after a failed load.
        select(old);
        return;
    }
    QString relative = chosen;
    MakeProfilePathRelative(relative);
    for (int i = 0; i < int(m_entries.size()); ++i)
        if (!m_entries[std::size_t(i)].isLoad && m_entries[std::size_t(i)].fileName == relative) {
            // The file is already listed, so its row is chosen rather than a second one added.
            select(i);
            return;
        }
    // The new entry takes the place of "Load...", which moves down one row and stays last. As the
    // file comes from the user, the reading is not limited to the printer classes.
    const int added = addEntry(index, chosen, true, false);
    if (added < 0) {
        exclaim(added == NotPrinterProfile ? 1601 : added == NotIccProfile ? 1614 : 1615);
        select(old);
        return;
    }
    select(added);
}

QString CColorManagementPrinterPpg::profile() const
{
    // No selection gives an empty name, which apply refuses while colour management is enabled.
    if (m_selection < 0 || m_selection >= int(m_entries.size()))
        return {};
    const Entry& entry = m_entries[std::size_t(m_selection)];
    return entry.isLoad || entry.isSeparator ? QString() : entry.fileName;
}

// --- Display ---

namespace {

// kFileRole holds the file name in relative form, empty for the desktop's row; kLoadRole is true
// on the "Load..." row alone.
constexpr int kFileRole = Qt::UserRole;
constexpr int kLoadRole = Qt::UserRole + 1;

bool isDisplayProfile(const ProfileTexts& texts)
{
    return texts.colourSpace == cmsSigRgbData
           && (texts.profileClass == cmsSigDisplayClass || texts.profileClass == cmsSigColorSpaceClass);
}

QString describeInUse(const DisplayProfileInUse& info)
{
    switch (info.origin) {
    case DisplayProfileInUse::Setting:
        // Without a name the note stands alone, as there is no profile to call "chosen below".
        return info.name.isEmpty() ? info.note : QStringLiteral("%1 (chosen below)").arg(info.name);
    case DisplayProfileInUse::Desktop:
        return QStringLiteral("%1 (from %2)").arg(info.name, info.from);
    case DisplayProfileInUse::SRGB:
        break;
    }
    // A note takes the place of the usual reason: the name is followed by the note in brackets
    // when there is one, otherwise by the remark about the desktop.
    const QString text = QStringLiteral("%1 (the desktop sets no profile)").arg(info.name);
    return info.note.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(info.name, info.note);
}

} // namespace

CColorManagementDisplayPpg::CColorManagementDisplayPpg(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    m_inUse = new QLabel(this);
    m_inUse->setWordWrap(true);
    m_inUse->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_list = new QComboBox(this);
    auto* listLabel = new QLabel(QStringLiteral("&Display profile:"), this);
    listLabel->setBuddy(m_list);
    layout->addWidget(new QLabel(QStringLiteral("The display's colour profile in use:"), this));
    layout->addWidget(m_inUse);
    layout->addWidget(listLabel);
    layout->addWidget(m_list);
    layout->addStretch();
    QObject::connect(m_list, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_filling)
            selectIndex(index);
    });
}

int CColorManagementDisplayPpg::indexOf(const QString& fileName, bool addUnreadable)
{
    // Going to the absolute form and back gives one spelling for either kind of input, so a stored
    // setting and an enumerated path find the same row.
    QString absolute = fileName;
    MakeProfilePathAbsolute(absolute);
    QString relative = absolute;
    MakeProfilePathRelative(relative);
    // Row 0 is the desktop's and has no file name, so the search starts at 1. A file already
    // listed is answered without being read again.
    for (int i = 1; i < m_list->count(); ++i)
        if (m_list->itemData(i, kFileRole).toString().compare(relative, Qt::CaseInsensitive) == 0)
            return i;
    ProfileTexts texts;
    const int rc = ReadProfileTextsFromFile(absolute, texts);
    const bool display = rc >= 0 && isDisplayProfile(texts);
    if (!display && !addUnreadable)
        return -1;
    // Before "Load...", which stays last.
    const int at = m_list->count() > 1 ? m_list->count() - 1 : m_list->count();
    const QString shown = rc >= 0 && !texts.description().isEmpty() ? texts.description() : relative;
    // Inserting above the current row moves that row and emits currentIndexChanged. While the user
    // is on "Load..." this would run selectIndex again and ask for a second file. m_selection
    // stays right, since it never holds the "Load..." row, the only one that moves.
    m_filling = true;
    m_list->insertItem(at, shown, relative);
    m_list->setItemData(at, absolute, Qt::ToolTipRole);
    m_filling = false;
    return at;
}

void CColorManagementDisplayPpg::load(const QString& setting)
{
    m_inUse->setText(describeInUse(IcmCache::instance().DisplayProfileInfo()));
    m_filling = true;
    m_list->clear();
    // Both fixed rows go in before any file, because indexOf places each new one just above the
    // last row. The empty name here is what setting() answers for the desktop's profile.
    m_list->addItem(QStringLiteral("The desktop's profile (sRGB where it sets none)"), QString());
    m_list->addItem(ui::loadString(1612).isEmpty() ? QStringLiteral("...") : ui::loadString(1612));
    m_list->setItemData(1, true, kLoadRole);
    m_filling = false;
    for (const QString& path : EnumColorProfiles())
        indexOf(path, false);
    // A chosen profile that is gone or no longer suits still shows, by its file name.
    m_selection = setting.isEmpty() ? 0 : indexOf(setting, true);
    // The current row is set last, once the insertions that could move it are done.
    m_filling = true;
    m_list->setCurrentIndex(m_selection);
    m_filling = false;
}

bool CColorManagementDisplayPpg::refuseUnusable(const QString& file)
{
    // Read as the display will read it: a display profile that is damaged (cut short by a copy,
    // say) is refused for its damage, not for being another kind of profile.
    IcmSpace space;
    QString error;
    if (SUCCEEDED(IcmCache::ReadDisplayProfile(file, space, error)))
        return false;
    ProfileTexts texts;
    // Reached only when the display could not use the file. The kind is blamed only if the texts
    // can be read and name another kind; otherwise the reader's own error is shown.
    if (ReadProfileTextsFromFile(file, texts) >= 0 && !isDisplayProfile(texts))
        exclaim(1616);
    else
        ui::messageBox(ui::loadString(1617).arg(error), ui::Buttons::Ok, ui::Icon::Warning);
    return true;
}

// Reads the row from m_selection, not the combo box's current one, which may be "Load..." while
// the user is choosing a file.
QString CColorManagementDisplayPpg::setting() const { return m_list->itemData(m_selection, kFileRole).toString(); }

void CColorManagementDisplayPpg::selectIndex(int index)
{
    // From here on -1 means that nothing was chosen, whether cancelled, refused or of the wrong
    // kind. If "Load..." is row 4, a new file takes row 4 and "Load..." moves to 5.
    if (index >= 0 && m_list->itemData(index, kLoadRole).toBool()) {
        const QString chosen = BrowseForColorProfile(GetColorDirectory());
        if (chosen.isEmpty() || refuseUnusable(chosen))
            index = -1;
        else if ((index = indexOf(chosen, false)) < 0)
            exclaim(1616);
    }
    if (index >= 0)
        m_selection = index;
    // Needed in both cases: it moves the list to the new file's row, or from "Load..." back to the
    // old choice.
    m_filling = true;
    m_list->setCurrentIndex(m_selection);
    m_filling = false;
}

// --- The dialog ---

CColorManagementDlg::CColorManagementDlg(QWidget* parent) : QDialog(parent)
{
    // Has to come before the pages are filled, as they look up their texts by number.
    addColorManagementStrings();
    setWindowTitle(ui::loadString(1602));
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_basics = new CColorManagementBasicsPpg(m_tabs);
    m_printer = new CColorManagementPrinterPpg(m_tabs);
    m_tabs->addTab(m_basics, QStringLiteral("Basics"));
    m_display = new CColorManagementDisplayPpg(m_tabs);
    m_tabs->addTab(m_printer, QStringLiteral("Printer"));
    m_tabs->addTab(m_display, QStringLiteral("Display"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);
    // accept is virtual, so OK arrives in CColorManagementDlg::accept and passes through apply
    // before the dialog closes.
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    m_basics->load(GetColorManagementSettings());
    IcmPrintTarget& target = PrintTarget();
    // SetPrinter comes before fill, which takes the titles, the suitability test and the profile
    // to select from what it recorded.
    m_printer->SetPrinter(target.TargetKind(), target.TargetName(), target.GetTargetIcmProfile());
    m_printer->fill();
    m_display->load(settings::getProfileString(QStringLiteral("Color Management"), QStringLiteral("DisplayProfile")));
}

bool CColorManagementDlg::apply()
{
    const ColorManagementSettings values = m_basics->values();
    const QString profile = m_printer->profile();
    // Checked before anything is stored; the printer page is brought to the front so that the user
    // sees where the choice is missing. With colour management off, an empty profile is accepted.
    if (values.enabled && profile.isEmpty()) {
        exclaim(1611);
        m_tabs->setCurrentWidget(m_printer);
        return false;
    }
    // The profile first: an apply that cannot store it says so and changes nothing.
    QString error;
    if (!PrintTarget().SetTargetIcmProfile(profile, &error)) {
        ui::messageBox(error.isEmpty() ? ui::loadString(1615) : error, ui::Buttons::Ok, ui::Icon::Warning);
        return false;
    }
    // Assigns through the returned reference, so the program's current settings change here. This
    // and the display setting are in place before ApplySettings runs.
    GetColorManagementSettings() = values;
    settings::writeProfileString(QStringLiteral("Color Management"), QStringLiteral("DisplayProfile"), m_display->setting());
    // Once per OK: the caller repaints but does not apply again.
    IcmManager::Instance().ApplySettings();
    return true;
}

void CColorManagementDlg::accept()
{
    // When apply answers false the base class is not called, so the dialog stays open with the
    // user's edits intact.
    if (apply())
        QDialog::accept();
}

bool ShowColorManagementDialog(QWidget* parent)
{
    CColorManagementDlg dialog(parent);
    // exec blocks until the dialog closes, so on true apply has already succeeded and the caller
    // has only to repaint.
    return dialog.exec() == QDialog::Accepted;
}

} // namespace colour
