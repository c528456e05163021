/*
 * Defines two of Qt's text calls in the test executable, counts the text handed to them and passes
 * the call on. Each definition looks up Qt's own function once through qtCall, adds to the shared
 * totals through count, then forwards its arguments unchanged. The totals are atomics, read by
 * counts and cleared by reset.
 */
#include "LaidOutText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <atomic>

#include <dlfcn.h>

namespace laidout {

namespace {

std::atomic<qsizetype> g_characters{0};
std::atomic<qsizetype> g_longest{0};

void count(const QString& text)
{
    g_characters += text.size();
    qsizetype longest = g_longest.load();
    // A failed exchange reloads longest, so the loop ends once this size is stored or another
    // thread has stored one at least as long.
    while (text.size() > longest && !g_longest.compare_exchange_weak(longest, text.size())) {
    }
}

// Qt's own definition of a call this file stands in for.
template <typename Function> Function qtCall(const char* symbol)
{
    // RTLD_NEXT searches only the objects after this one; an ordinary lookup could find the
    // definition below, which would then call itself.
    void* const found = dlsym(RTLD_NEXT, symbol);
    if (!found)
        qFatal("Qt's %s is not found", symbol);
    return reinterpret_cast<Function>(found);
}

} // namespace

Counts counts()
{
    return Counts{g_characters.load(), g_longest.load()};
}

void reset()
{
    g_characters = 0;
    g_longest = 0;
}

} // namespace laidout

QString QFontMetrics::elidedText(const QString& text, Qt::TextElideMode mode, int width, int flags) const
{
    using Call = QString (*)(const QFontMetrics*, const QString&, Qt::TextElideMode, int, int);
    static const Call qt = laidout::qtCall<Call>("_ZNK12QFontMetrics10elidedTextERK7QStringN2Qt13TextElideModeEii");
    laidout::count(text);
    return qt(this, text, mode, width, flags);
}

void QPainter::drawText(const QRect& rect, int flags, const QString& text, QRect* bounds)
{
    using Call = void (*)(QPainter*, const QRect&, int, const QString&, QRect*);
    static const Call qt = laidout::qtCall<Call>("_ZN8QPainter8drawTextERK5QRectiRK7QStringPS0_");
    laidout::count(text);
    qt(this, rect, flags, text, bounds);
}
