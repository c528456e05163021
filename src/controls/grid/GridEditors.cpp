#include "controls/grid/GridEditors.h"

#include "controls/LocaleText.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <limits>

namespace {

// The grid's key numbers of the keys that end an edit and move the focus on.
int gridEditNavigationKey(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_PageUp: return GEK_PAGEUP;
    case Qt::Key_PageDown: return GEK_PAGEDOWN;
    case Qt::Key_End: return GEK_END;
    case Qt::Key_Home: return GEK_HOME;
    case Qt::Key_Left: return GEK_LEFT;
    case Qt::Key_Up: return GEK_UP;
    case Qt::Key_Right: return GEK_RIGHT;
    case Qt::Key_Down: return GEK_DOWN;
    default: return 0;
    }
}

// The keys an editor handles itself: no shortcut or dialog button may take them first.
bool gridEditorWantsKey(const QKeyEvent& event)
{
    switch (event.key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return true;
    default:
        return gridEditNavigationKey(event.key()) != 0 && !(event.modifiers() & Qt::AltModifier);
    }
}

// The editors' share of event(): the keys they end with are theirs before any shortcut's, and Tab
// ends the edit instead of moving the focus along the dialog. True when the event was taken.
template <class KeyPress>
bool gridEditorTakesEvent(QEvent* event, KeyPress keyPress)
{
    if (event->type() == QEvent::ShortcutOverride && gridEditorWantsKey(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab)
        return false;
    keyPress(key);
    return true;
}

// The ending key of Enter: Ctrl+Enter is the line feed.
int gridEnterKey(Qt::KeyboardModifiers modifiers)
{
    return (modifiers & Qt::ControlModifier) ? GEK_LINEFEED : GEK_ENTER;
}

QString gridPilcrowsFromLineBreaks(QString text)
{
    return text.replace(QChar(u'\r'), kGridPilcrow);
}

QString gridLineBreaksFromPilcrows(QString text)
{
    return text.replace(kGridPilcrow, QChar(u'\r'));
}

bool gridFilterAccepts(CGridTextEdit::Filter filter, QChar c)
{
    if (filter == CGridTextEdit::AnyText)
        return true;
    if (c.isDigit() && c.unicode() < 128)
        return true;
    if (c == u'-' || c == u'+')
        return true;
    return filter == CGridTextEdit::Decimal && (c == u'.' || c == u',');
}

// The initial text of the currency and date editors: the cell value in the locale's format; an
// empty value gives an empty text, a value of no such type the cell's own text.
QString gridCurrencyStartText(const GridEditStart& start)
{
    if (start.value.isEmpty() || start.value.isNull())
        return {};
    com::Variant amount;
    if (FAILED(start.value.changeType(com::VT_CY, &amount)))
        return start.text;
    return FormatCurrency(amount.cyVal());
}

QString gridDateStartText(const GridEditStart& start)
{
    if (start.value.isEmpty() || start.value.isNull())
        return {};
    com::Variant date;
    if (FAILED(start.value.changeType(com::VT_DATE, &date)) || !com::isValidOleDate(date.date()))
        return start.text;
    return FormatDateShort(com::dateTimeFromOleDate(date.date()));
}

} // namespace

GridEditorHost::~GridEditorHost() = default;

void GridEditorHost::EditorBeep()
{
    QApplication::beep();
}

bool GridTextIsValueOf(int cellType, const QString& text)
{
    // The model's own conversion decides, so an editor never reports a text the cell would refuse.
    // One probe serves every call: a paste asks this of each of its cells.
    static GridModel* const probe = [] {
        auto* model = new GridModel;
        model->SetRowCount(1);
        model->SetColumnCount(1);
        return model;
    }();
    probe->SetItemType(0, 0, cellType);
    return probe->SetItemText(0, 0, text);
}

// ---- the shared core ------------------------------------------------------------------------

GridEditorCore::GridEditorCore(QWidget& widget, GridEditorHost& host, const GridEditStart& start)
    : m_widget(widget), m_host(host), m_start(start), m_arrowsLeave(start.startKey != GEK_MOUSE)
{
}

GridEditorCore::~GridEditorCore() = default;

void GridEditorCore::EndNow()
{
    LeaveWithKey(GEK_PROGRAM, {});
}

void GridEditorCore::LeaveWithKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (m_ended)
        return;
    m_endingKey = key;
    m_endingModifiers = modifiers;
    if (m_widget.windowType() == Qt::Popup) {
        // Closing the pop-up gives the focus back to the grid.
        Finish();
        return;
    }
    QPointer<QWidget> alive(&m_widget);
    if (QWidget* target = m_host.EditorFocusTarget())
        target->setFocus(Qt::OtherFocusReason);
    // In a window that is not active the focus moves without a focus event: end here instead.
    if (alive && !m_ended)
        Finish();
}

void GridEditorCore::Finish()
{
    if (m_ended)
        return;
    m_ended = true;
    GridEditEnd report;
    report.item.row = m_start.row;
    report.item.col = m_start.col;
    report.item.userValue = m_endingKey;
    report.modifiers = m_endingModifiers;
    FillReport(report.item);

    QPointer<QWidget> alive(&m_widget);
    m_widget.hide();
    // The grid may start the next edit, or go, inside the report.
    m_host.EditorEnded(report);
    if (alive)
        m_widget.deleteLater();
}

bool GridEditorCore::DeferToHostPress(const QFocusEvent* event)
{
    // A click on the grid takes the focus before the grid sees the press: the grid reports the
    // press first and then ends the edit itself. Should the press go elsewhere, the edit ends
    // once this event is done.
    if (event->reason() != Qt::MouseFocusReason || QApplication::focusWidget() != m_host.EditorFocusTarget())
        return false;
    QMetaObject::invokeMethod(&m_widget, [this] { Finish(); }, Qt::QueuedConnection);
    return true;
}

bool EndGridEditor(QWidget* editor)
{
    auto* core = dynamic_cast<GridEditorCore*>(editor);
    if (!core || core->HasEnded())
        return false;
    core->EndNow();
    return true;
}

// ---- the one-line editors ---------------------------------------------------------------------

CGridLineEdit::CGridLineEdit(GridEditorHost& host, const GridEditStart& start)
    : QLineEdit(host.EditorParent()), GridEditorCore(*this, host, start)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    // A line edit cuts its text at 32767 characters by default: a cell's longer note would lose
    // its end just by being clicked.
    setMaxLength(std::numeric_limits<int>::max());
}

void CGridLineEdit::Open(const QString& initialText)
{
    m_initialText = initialText;
    setFont(m_start.font);
    setAlignment(m_start.alignment | Qt::AlignVCenter);
    setGeometry(m_start.cellRect);
    setText(initialText);
    show();
    setFocus(Qt::OtherFocusReason);
    switch (m_start.startKey) {
    case GEK_BACKSPACE:
        end(false);
        backspace();
        break;
    case GEK_ENTER:
        end(false);
        break;
    case GEK_CHARACTER:
        selectAll();
        if (!m_start.typedText.isEmpty() && m_start.typedText.front().unicode() >= 32)
            TakeCharacter(m_start.typedText);
        break;
    default: // the mouse, the program, Tab, Space and the navigation keys
        selectAll();
        break;
    }
}

bool CGridLineEdit::event(QEvent* event)
{
    return gridEditorTakesEvent(event, [this](QKeyEvent* key) { keyPressEvent(key); }) || QLineEdit::event(event);
}

void CGridLineEdit::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    event->accept();
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        LeaveWithKey(GEK_TAB, modifiers);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        LeaveWithKey(gridEnterKey(modifiers), modifiers);
        return;
    case Qt::Key_Escape:
        setText(m_initialText);
        LeaveWithKey(GEK_ESCAPE, modifiers);
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Up:
    case Qt::Key_Down:
        LeaveWithKey(gridEditNavigationKey(event->key()), modifiers);
        return;
    case Qt::Key_Home:
    case Qt::Key_End:
        m_arrowsLeave = false;
        QLineEdit::keyPressEvent(event);
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (m_arrowsLeave)
            LeaveWithKey(gridEditNavigationKey(event->key()), modifiers);
        else
            QLineEdit::keyPressEvent(event);
        return;
    default:
        break;
    }
    const QString text = event->text();
    if (modifiers & Qt::AltModifier)
        return; // menu mnemonics do not reach the cell
    if (!text.isEmpty() && text.front().unicode() >= 32 && !(modifiers & Qt::ControlModifier)) {
        TakeCharacter(text);
        return;
    }
    QLineEdit::keyPressEvent(event);
    // A key the line edit leaves (Shift, Ctrl, F-keys) would travel on to the grid, which would
    // report it as its own key press: the editor keeps every key it is given.
    event->accept();
}

void CGridLineEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // A context menu borrows the focus and gives it back.
    if (event->reason() == Qt::PopupFocusReason)
        return;
    if (DeferToHostPress(event))
        return;
    Finish();
}

void CGridLineEdit::FillTextReport(GridItem& item, const QString& text) const
{
    item.mask = GVIF_TEXT | GVIF_TYPE | GVIF_PARAM;
    item.type = m_start.cellType;
    item.typeParam = m_start.typeParam;
    // Never a null text: the grid would take it for no text at all.
    item.text = text.isNull() ? QStringLiteral("") : text;
    item.textIsNull = false;
}

bool CGridLineEdit::TakeCharacter(const QString& character)
{
    insert(character);
    m_arrowsLeave = false;
    AfterCharacter();
    return true;
}

// ---- the text editor ----------------------------------------------------------------------------

CGridTextEdit::CGridTextEdit(GridEditorHost& host, const GridEditStart& start, Filter filter, bool lineBreaks)
    : CGridLineEdit(host, start), m_filter(filter), m_lineBreaks(lineBreaks)
{
}

void CGridTextEdit::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool keypad = event->key() == Qt::Key_Enter;
    if (enter && m_lineBreaks && (keypad || (event->modifiers() & Qt::ShiftModifier))) {
        event->accept();
        m_lineBreakPending = true;
        CGridLineEdit::TakeCharacter(QString(kGridPilcrow));
        return;
    }
    CGridLineEdit::keyPressEvent(event);
}

void CGridTextEdit::keyReleaseEvent(QKeyEvent* event)
{
    if (m_lineBreakPending && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        m_lineBreakPending = false;
        event->accept();
        return;
    }
    QLineEdit::keyReleaseEvent(event);
}

bool CGridTextEdit::TakeCharacter(const QString& character)
{
    for (QChar c : character)
        if (!gridFilterAccepts(m_filter, c)) {
            m_host.EditorBeep();
            return false;
        }
    return CGridLineEdit::TakeCharacter(character);
}

void CGridTextEdit::AfterCharacter()
{
    Grow();
}

void CGridTextEdit::Grow()
{
    const int wanted = QFontMetrics(font()).horizontalAdvance(text() + QStringLiteral("  "));
    if (wanted <= width())
        return;
    int right = x() + wanted;
    if (QWidget* parent = parentWidget())
        right = std::min(right, parent->width());
    if (right > x() + width())
        resize(right - x(), height());
}

void CGridTextEdit::FillReport(GridItem& item)
{
    QString text = m_endingKey == GEK_ESCAPE ? m_initialText : this->text();
    if (m_filter != AnyText && !GridTextIsValueOf(m_start.cellType, gridLineBreaksFromPilcrows(text))) {
        // A number that does not parse keeps the cell's text: a typo never wipes a value.
        m_host.EditorBeep();
        text = m_initialText;
    }
    FillTextReport(item, gridLineBreaksFromPilcrows(text));
}

// ---- the currency and date editors ----------------------------------------------------------------

CGridCurrencyEdit::CGridCurrencyEdit(GridEditorHost& host, const GridEditStart& start) : CGridLineEdit(host, start) {}

void CGridCurrencyEdit::FillReport(GridItem& item)
{
    QString result = m_initialText;
    if (m_endingKey != GEK_ESCAPE) {
        const LocaleCurrency amount = ParseCurrencyText(text().trimmed());
        if (amount.status == LocaleCurrency::Null)
            result = QString();
        else if (amount.isValid())
            result = FormatCurrency(amount);
        else
            m_host.EditorBeep(); // a typo keeps the amount
    }
    FillTextReport(item, result);
}

CGridDateEdit::CGridDateEdit(GridEditorHost& host, const GridEditStart& start) : CGridLineEdit(host, start) {}

void CGridDateEdit::FillReport(GridItem& item)
{
    QString result = m_initialText;
    const QString typed = text().trimmed();
    if (m_endingKey != GEK_ESCAPE) {
        const QDate date = ParseDateText(typed);
        if (typed.isEmpty())
            result = QString();
        else if (date.isValid())
            result = FormatDateShort(date);
        else
            m_host.EditorBeep(); // no such date: the cell keeps its own
    }
    FillTextReport(item, result);
}

// ---- the list editors -------------------------------------------------------------------------------

QRect GridListPopupRect(const QRect& cell, const QSize& size, const QRect& screen)
{
    QRect list(QPoint(cell.left(), cell.bottom() + 1), size);
    if (screen.isEmpty())
        return list;
    // As a combo box's list does: under the cell, else above it, else where there is more room.
    const int roomBelow = screen.bottom() - cell.bottom();
    const int roomAbove = cell.top() - screen.top();
    if (size.height() > roomBelow) {
        if (size.height() <= roomAbove || roomAbove > roomBelow) {
            list.setHeight(std::min(size.height(), roomAbove));
            list.moveBottom(cell.top() - 1);
        } else {
            list.setHeight(std::max(0, roomBelow));
        }
    }
    if (list.right() > screen.right())
        list.moveRight(screen.right());
    if (list.left() < screen.left())
        list.moveLeft(screen.left());
    return list;
}

CGridListEdit::CGridListEdit(GridEditorHost& host, const GridEditStart& start, ListKind kind)
    : CPickListCtl(host.EditorParent(), HoverSelection | Border, Qt::Popup), GridEditorCore(*this, host, start),
      m_kind(kind)
{
}

void CGridListEdit::Open()
{
    setFont(m_start.font);
    SetRedraw(false);
    const QFontMetrics metrics(m_start.font);
    int widest = 0;
    for (const GridPickEntry& entry : m_start.pickList) {
        const int index = AddString(entry.text);
        SetItemValue(index, m_kind == ValueList ? entry.value : com::Variant::fromBstr(entry.text));
        widest = std::max(widest, metrics.horizontalAdvance(entry.text));
        if (m_initialIndex >= 0 || IsSeparator(index))
            continue;
        if (m_kind == ValueList ? entry.value == m_start.value : entry.text == m_start.text)
            m_initialIndex = index;
    }
    SetRedraw(true);

    const int listWidth = widest + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) +
                          2 * metrics.horizontalAdvance(QChar(u' '));
    QRect cell = m_start.cellRect;
    QWidget* parent = m_host.EditorParent();
    if (parent)
        cell.moveTopLeft(parent->mapToGlobal(cell.topLeft()));
    QScreen* screen = parent ? parent->screen() : nullptr;
    if (screen && !screen->geometry().contains(cell.center()))
        screen = QGuiApplication::screenAt(cell.center());
    const QRect area = screen ? screen->availableGeometry() : QRect();
    const QSize size(std::max(cell.width(), listWidth), 4 * cell.height()); // the border inside
    setGeometry(GridListPopupRect(cell, size, area));
    show();
    setFocus(Qt::PopupFocusReason);
    if (m_initialIndex >= 0) {
        SetCurSel(m_initialIndex);
        EnsureVisible(m_initialIndex);
    }
}

void CGridListEdit::ItemClicked(int index)
{
    (void)index;
    LeaveWithKey(GEK_ENTER, {});
}

bool CGridListEdit::event(QEvent* event)
{
    return gridEditorTakesEvent(event, [this](QKeyEvent* key) { keyPressEvent(key); }) || CPickListCtl::event(event);
}

void CGridListEdit::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const int key = event->key();
    event->accept();
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        LeaveWithKey(gridEditNavigationKey(key), modifiers);
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (modifiers & Qt::ControlModifier)
            LeaveWithKey(gridEditNavigationKey(key), modifiers);
        else
            CPickListCtl::keyPressEvent(event);
        return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        LeaveWithKey(GEK_TAB, modifiers);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        LeaveWithKey(gridEnterKey(modifiers), modifiers);
        return;
    case Qt::Key_Escape:
        m_escaped = true;
        if (m_initialIndex >= 0)
            SetCurSel(m_initialIndex);
        LeaveWithKey(GEK_ESCAPE, modifiers);
        return;
    default:
        CPickListCtl::keyPressEvent(event);
        return;
    }
}

void CGridListEdit::focusOutEvent(QFocusEvent* event)
{
    CPickListCtl::focusOutEvent(event);
    Finish();
}

void CGridListEdit::hideEvent(QHideEvent* event)
{
    CPickListCtl::hideEvent(event);
    // A click outside closes the pop-up: that commits the current item.
    Finish();
}

void CGridListEdit::FillReport(GridItem& item)
{
    // Escape, or an end with no item current, keeps what the cell held: nothing chosen never
    // empties the cell.
    const int current = GetCurSel();
    const bool keep = m_escaped || current < 0;
    if (m_kind == ValueList) {
        item.mask = GVIF_VALUE | GVIF_PARAM;
        item.value = keep ? m_start.value : GetItemValue(current);
        return;
    }
    item.mask = GVIF_TEXT | GVIF_PARAM;
    item.text = keep ? m_start.text : GetItemValue(current).toString();
    item.textIsNull = item.text.isNull();
}

// ---- the factory -----------------------------------------------------------------------------------

QWidget* CreateGridEditor(GridEditorHost& host, const GridEditStart& start)
{
    const int type = start.cellType;
    const bool clickOrSpace = start.startKey == GEK_MOUSE || start.startKey == GEK_SPACE;
    if (type == GCT_LIST) {
        if (!clickOrSpace)
            return nullptr;
        auto* list = new CGridListEdit(host, start, CGridListEdit::ValueList);
        list->Open();
        return list;
    }
    // The grid toggles check boxes, buttons and plus/minus cells itself.
    if (type == GCT_CHECK || type == GCT_BUTTON || type == GCT_PLUSMINUS)
        return nullptr;
    const bool textual = type == GCT_TEXT || type == GCT_STRING || type == GCT_INTEGER || type == GCT_DECIMAL;
    if (textual && clickOrSpace && start.ctrlHeld && !start.pickList.empty()) {
        auto* list = new CGridListEdit(host, start, CGridListEdit::TextList);
        list->Open();
        return list;
    }
    CGridLineEdit* editor = nullptr;
    switch (type) {
    case GCT_INTEGER: editor = new CGridTextEdit(host, start, CGridTextEdit::Integer, false); break;
    case GCT_DECIMAL: editor = new CGridTextEdit(host, start, CGridTextEdit::Decimal, false); break;
    case GCT_DATE: editor = new CGridDateEdit(host, start); break;
    case GCT_CURRENCY: editor = new CGridCurrencyEdit(host, start); break;
    case GCT_TEXT: editor = new CGridTextEdit(host, start, CGridTextEdit::AnyText, false); break;
    default: // multi-line text, and the types beyond the grid's own
        editor = new CGridTextEdit(host, start, CGridTextEdit::AnyText, type >= GCT_STRING);
        break;
    }
    if (type == GCT_DATE)
        editor->Open(gridDateStartText(start));
    else if (type == GCT_CURRENCY)
        editor->Open(gridCurrencyStartText(start));
    else
        editor->Open(gridPilcrowsFromLineBreaks(start.text));
    return editor;
}
