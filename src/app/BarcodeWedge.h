// Barcode scanners that type their data as keys: "/%", a kind letter, the data and Enter. The
// decoder swallows a scan's keys and announces its data; keys that turn out not to be a scan are
// given back, in order, to the focused widget. A pause of more than 150 ms ends a scan.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class Event;
class QKeyEvent;

class BarcodeDecoder {
public:
    static constexpr qint64 kGapMs = 150;

    struct Hooks {
        std::function<void(QChar)> replay;                     // give a key back to the focus
        std::function<void(Event*)> fire;                      // announce a scan
        std::function<void()> startTimer;                      // (re)start the 150 ms timer
        std::function<void()> stopTimer;
        // While it answers true (a print run, a busy window) a finished scan is kept, not
        // announced: its receivers would change the job under the work in progress.
        std::function<bool()> held;
    };
    explicit BarcodeDecoder(Hooks hooks) : m_hooks(std::move(hooks)) {}

    // A typed character stamped at timestampMs; true when the decoder took it.
    bool KeyFilter(QChar c, qint64 timestampMs);
    // The Enter key; true when it ended a scan.
    bool EnterKey(qint64 timestampMs);
    // The pause timer ran out.
    void Timeout();
    // Announces the scans kept while held, in order, once the hold has ended.
    void DeliverHeld();
    void SetHeld(std::function<bool()> held) { m_hooks.held = std::move(held); }

    int state() const { return m_state; }
    const QString& data() const { return m_data; }

private:
    void checkGap(qint64 timestampMs);
    void restartTimer();
    void finishScan();

    Hooks m_hooks;
    int m_state = 0; // 0 idle, 1 after "/", 2 after "/%", 3..10 collecting a kind
    QString m_data;
    qint64 m_lastKey = 0;
    std::vector<std::pair<int, QString>> m_heldScans; // kind state, data
};

// The decoder in the application's event filter: it reads key presses' texts and timestamps,
// claims shortcuts during a scan and replays keys as synthetic presses to the focused widget.
class CBarcodeWedge : public QObject {
    Q_OBJECT
public:
    CBarcodeWedge();

    // True when the event is the wedge's (swallowed).
    bool filter(QObject* watched, QEvent* event);
    BarcodeDecoder& decoder() { return m_decoder; }
    void SetHeld(std::function<bool()> held) { m_decoder.SetHeld(std::move(held)); }
    void DeliverHeld() { m_decoder.DeliverHeld(); }
    bool isReplaying() const { return m_replaying; }

private:
    void replay(QChar c);
    void timerFired();

    BarcodeDecoder m_decoder;
    QTimer m_timer;
    QElapsedTimer m_sinceKey;
    bool m_replaying = false;
};
