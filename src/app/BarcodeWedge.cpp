/*
 * Picks barcode scans out of ordinary typing. A scan arrives as fast key presses: "/%", a kind
 * letter, the data, then Enter, so "/%S123" and Enter fires a BCSubjectEvent with "123". The event
 * filter passes each press with its time stamp to BarcodeDecoder, whose state runs from 0 (idle)
 * through 1 ("/" seen) and 2 ("/%" seen) to 3 to 10 (kind known, data collecting). Swallowed keys
 * that turn out to be typing are sent again through the replay hook, and a pause longer than
 * kGapMs ends whatever was begun.
 */
#include "app/BarcodeWedge.h"

#include "foundation/ApplicationEvents.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <memory>

namespace {

// The numbers are the decoder states that kindState gives out. Scans finish from state 3 upwards,
// so the default case stands for 10, the ticket.
std::unique_ptr<BCEvent> makeEvent(int state, const QString& data)
{
    switch (state) {
    case 3: return std::make_unique<BCSubjectEvent>(data);
    case 4: return std::make_unique<BCImageEvent>(data);
    case 5: return std::make_unique<BCOrderEvent>(data);
    case 6: return std::make_unique<BCRetouchEvent>(data);
    case 7: return std::make_unique<BCDetailsEvent>(data);
    case 8: return std::make_unique<BCPoseEvent>(data);
    case 9: return std::make_unique<BCCommandEvent>(data);
    default: return std::make_unique<BCTicketEvent>(data);
    }
}

// Takes either case, so "s" and "S" both give 3. The 0 for an unknown letter doubles as "no kind"
// in KeyFilter's test.
int kindState(QChar c)
{
    switch (c.toUpper().unicode()) {
    case 'S': return 3;
    case 'I': return 4;
    case 'O': return 5;
    case 'R': return 6;
    case 'D': return 7;
    case 'P': return 8;
    case 'C': return 9;
    case 'T': return 10;
    default: return 0;
    }
}

} // namespace

void BarcodeDecoder::restartTimer()
{
    if (m_hooks.startTimer)
        m_hooks.startTimer();
}

void BarcodeDecoder::checkGap(qint64 timestampMs)
{
    // A pause longer than a scanner makes ends what was begun, as the timer would have.
    if (m_state != 0 && timestampMs - m_lastKey > kGapMs)
        Timeout();
    m_lastKey = timestampMs;
}

// True means the character is swallowed, false that it goes on to the widget.
bool BarcodeDecoder::KeyFilter(QChar c, qint64 timestampMs)
{
    checkGap(timestampMs);
    if (m_hooks.stopTimer)
        m_hooks.stopTimer();
    switch (m_state) {
    case 0:
        if (c != QLatin1Char('/'))
            return false;
        m_state = 1;
        restartTimer();
        return true;
    case 1:
        if (c == QLatin1Char('%')) {
            m_state = 2;
            restartTimer();
            return true;
        }
        m_state = 0;
        // The held "/" is sent before this returns false, so the widget gets "/" and then the
        // current character, in the order typed.
        m_hooks.replay(QLatin1Char('/'));
        return false;
    case 2:
        if (const int kind = kindState(c)) {
            m_state = kind;
            restartTimer();
            return true;
        }
        m_state = 0;
        m_hooks.replay(QLatin1Char('/'));
        m_hooks.replay(QLatin1Char('%'));
        return false;
    default:
        m_data += c;
        // The mark is already part of the data here, so it needs at least four characters before
        // it: "1234/%" ends a scan with "1234", while "123/%" stays data.
        if (m_data.size() > 5 && m_data.endsWith(QStringLiteral("/%"))) {
            // A new scan right behind this one, without Enter.
            m_data.chop(2);
            finishScan();
            // Must follow finishScan, which sets the state to 0; the "/%" just cut off has already
            // opened the next scan, which now waits for its kind letter.
            m_state = 2;
            restartTimer();
            return true;
        }
        restartTimer();
        return true;
    }
}

void BarcodeDecoder::finishScan()
{
    if (m_hooks.stopTimer)
        m_hooks.stopTimer();
    if (m_hooks.held && m_hooks.held()) {
        m_heldScans.emplace_back(m_state, std::exchange(m_data, QString()));
        m_state = 0;
        return;
    }
    const std::unique_ptr<BCEvent> event = makeEvent(m_state, m_data);
    // Data and state are reset before firing, so a receiver that leads back into the decoder finds
    // it idle.
    m_data.clear();
    m_state = 0;
    if (m_hooks.fire)
        m_hooks.fire(event.get());
}

void BarcodeDecoder::DeliverHeld()
{
    // A receiver may start work that holds again: what is left waits for the next call.
    while (!m_heldScans.empty() && !(m_hooks.held && m_hooks.held())) {
        const auto [state, data] = m_heldScans.front();
        // Taken off the list before it is fired, so a nested call cannot deliver the same scan
        // twice; state and data are copies and outlive the erase.
        m_heldScans.erase(m_heldScans.begin());
        const std::unique_ptr<BCEvent> event = makeEvent(state, data);
        if (m_hooks.fire)
            m_hooks.fire(event.get());
    }
}

bool BarcodeDecoder::EnterKey(qint64 timestampMs)
{
    // The gap is judged first, so an Enter that comes too late finds state 0 and reaches the
    // widget as a normal Enter.
    checkGap(timestampMs);
    if (m_state < 3)
        return false;
    finishScan();
    return true;
}

void BarcodeDecoder::Timeout()
{
    if (m_hooks.stopTimer)
        m_hooks.stopTimer();
    // The state is cleared before the replay, for which the old one is kept. From state 3 on the
    // collected data is dropped and nothing is replayed, so an unfinished scan does not spill into
    // the focused field.
    const int state = m_state;
    m_state = 0;
    m_data.clear();
    if (state == 1) {
        m_hooks.replay(QLatin1Char('/'));
    } else if (state == 2) {
        m_hooks.replay(QLatin1Char('/'));
        m_hooks.replay(QLatin1Char('%'));
    }
}

// ---- the wedge in the event filter ----

CBarcodeWedge::CBarcodeWedge()
    : m_decoder({[this](QChar c) { replay(c); },
                 [](Event* event) { GetApplicationEventSource().Fire(event); },
                 [this] { m_timer.start(); },
                 [this] { m_timer.stop(); },
                 {}})
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(int(BarcodeDecoder::kGapMs));
    connect(&m_timer, &QTimer::timeout, this, &CBarcodeWedge::timerFired);
}

void CBarcodeWedge::timerFired()
{
    // The timer ends a scan only when no key came since: a key handled late is judged by its
    // own time stamp.
    const qint64 since = m_sinceKey.isValid() ? m_sinceKey.elapsed() : BarcodeDecoder::kGapMs + 1;
    if (since <= BarcodeDecoder::kGapMs) {
        // Waits out the remainder plus 1 ms, because the gap must be exceeded, not just met: 10 ms
        // short gives a wait of 11.
        m_timer.start(int(BarcodeDecoder::kGapMs - since + 1));
        return;
    }
    m_decoder.Timeout();
}

void CBarcodeWedge::replay(QChar c)
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return;
    // sendEvent delivers at once, back through the filter. Without the flag a replayed "/" would
    // count as the start of a new scan and be swallowed again.
    m_replaying = true;
    QKeyEvent press(QEvent::KeyPress, c == QLatin1Char('/') ? Qt::Key_Slash : c == QLatin1Char('%') ? Qt::Key_Percent : 0,
                    Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(focus, &press);
    QKeyEvent release(QEvent::KeyRelease, press.key(), Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(focus, &release);
    m_replaying = false;
}

bool CBarcodeWedge::filter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (m_replaying || (type != QEvent::KeyPress && type != QEvent::ShortcutOverride))
        return false;
    // Each press once, where it is first delivered to a widget.
    QWidget* focus = QApplication::focusWidget();
    if (!watched->isWidgetType() || (focus ? watched != focus : !static_cast<QWidget*>(watched)->isWindow()))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::ShortcutOverride) {
        // During a scan no shortcut runs: the press comes to the wedge.
        if (m_decoder.state() != 0 || key->text() == QLatin1String("/")) {
            event->accept();
            return true;
        }
        return false;
    }
    const qint64 stamp = qint64(key->timestamp());
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        const bool taken = m_decoder.EnterKey(stamp);
        m_sinceKey.start();
        return taken;
    }
    const QString text = key->text();
    // Keys without text, such as Shift pressed on the way to "%", pass by without touching the
    // decoder, so they do not break a scan.
    if (text.isEmpty() || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return false;
    const bool taken = m_decoder.KeyFilter(text.at(0), stamp);
    m_sinceKey.start();
    return taken;
}
