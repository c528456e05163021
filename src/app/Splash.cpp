#include "app/Splash.h"

#include "controls/shell/DialogUnits.h"
#include "platform/ui/StringTable.h"

#include "Version.h"

#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>

namespace {

// Guarded pointers: they turn null when their object dies, which matters for g_loop, as it points
// to a local variable of RunSplashLoop.
QPointer<CSplashWnd> g_splash;
QPointer<QEventLoop> g_loop;
bool g_startupComplete = false;
// Set when the timer runs out before RunSplashLoop is waiting; that function then closes the
// splash at once instead of starting a loop.
bool g_closeRequested = false;
bool g_waitingLoop = false;

// Our own picture: a night-blue field with the arcs of a lens.
QPixmap makePicture()
{
    QPixmap pixmap(480, 300);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 300);
    sky.setColorAt(0, QColor(18, 32, 64));
    sky.setColorAt(1, QColor(36, 92, 120));
    painter.fillRect(pixmap.rect(), sky);
    painter.setPen(QPen(QColor(255, 255, 255, 60), 10));
    // Four rings with radii 40, 62, 84 and 106 around one centre; the pen is 10 wide, so 12 pixels
    // stay free between them.
    for (int i = 0; i < 4; ++i)
        painter.drawEllipse(QPointF(360, 110), 40.0 + 22 * i, 40.0 + 22 * i);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 200, 80, 220));
    painter.drawEllipse(QPointF(360, 110), 24, 24);
    QFont font = QApplication::font();
    font.setPixelSize(48);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(28, 60, 300, 70), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral(BRACKMOOR_PRODUCT_NAME));
    return pixmap;
}

class SplashEventFilter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override { return SplashFilter(event); }
};

SplashEventFilter* splashFilter()
{
    // Made once and never deleted: installing and removing must name the same object.
    static SplashEventFilter* filter = new SplashEventFilter;
    return filter;
}

} // namespace

VersionInfo VersionInfo::program()
{
    VersionInfo info;
    info.productName = QStringLiteral(BRACKMOOR_PRODUCT_NAME);
    info.productVersion = QStringLiteral(BRACKMOOR_VERSION_TEXT);
    info.legalCopyright = QString::fromUtf8(BRACKMOOR_LEGAL_COPYRIGHT);
    info.privateBuild = QStringLiteral(BRACKMOOR_PRIVATE_BUILD);
    // A non-empty private build text is what marks a private build; the computer, user and date
    // stay empty otherwise.
    info.isPrivateBuild = !info.privateBuild.isEmpty();
    if (info.isPrivateBuild) {
        info.buildComputer = QStringLiteral(BRACKMOOR_BUILD_COMPUTER);
        info.buildUser = QStringLiteral(BRACKMOOR_BUILD_USER);
        info.buildDate = QStringLiteral(BRACKMOOR_BUILD_DATE);
    }
    return info;
}

// For computer PC1 and user ann a private build reads "Private build · \\PC1\ann", followed by the
// date if there is one. If either name is missing, the private build text takes their place.
QString SplashTitleLine(const VersionInfo& info)
{
    if (!info.isPrivateBuild)
        return info.productName + QStringLiteral(" Version ") + info.productVersion;
    QString line = QStringLiteral("Private build \u00B7 ");
    if (!info.buildComputer.isEmpty() && !info.buildUser.isEmpty())
        line += QStringLiteral("\\\\") + info.buildComputer + QLatin1Char('\\') + info.buildUser;
    else
        line += info.privateBuild;
    if (!info.buildDate.isEmpty())
        line += QStringLiteral(" \u00B7 ") + info.buildDate;
    return line;
}

SplashLayout ComputeSplashLayout(QSize picture, QSize baseUnits)
{
    const int duH = baseUnits.width();
    const int duV = baseUnits.height();
    SplashLayout layout;
    layout.titleFontHeight = int(duV * 9 * 0.125);
    layout.textFontHeight = int(duV * 7.5 * 0.125);
    layout.titleFont = QApplication::font();
    // Qt refuses a pixel size of 0, which very small base units would give.
    layout.titleFont.setPixelSize(qMax(1, layout.titleFontHeight));
    layout.titleFont.setWeight(QFont::Bold);
    layout.textFont = QApplication::font();
    layout.textFont.setPixelSize(qMax(1, layout.textFontHeight));
    layout.textFont.setWeight(QFont::Normal);
    const int h = layout.textFontHeight;
    const int m = int(duH * 6 * 0.25);
    const int g = int(duV * 0.8 * 0.125);
    const int b = int(duV * 6 * 0.125);
    // A font's line (ascent and descent) is taller than its pixel size: a rectangle of the pixel
    // size clips the top of the capitals. The lines keep their bottoms and grow upwards.
    const int textLine = qMax(h, QFontMetrics(layout.textFont).height());
    const int titleLine = qMax(layout.titleFontHeight, QFontMetrics(layout.titleFont).height());
    const int legalBottom = picture.height() - b - h - g;
    const int titleBottom = legalBottom - textLine - g;
    // A QRect made from two points includes the second one, hence the - 1 on both coordinates.
    layout.legalRect = QRect(QPoint(m, legalBottom - textLine), QPoint(picture.width() - m - 1, legalBottom - 1));
    layout.titleRect = QRect(QPoint(m, titleBottom - titleLine), QPoint(picture.width() - m - 1, titleBottom - 1));
    return layout;
}

CSplashWnd::CSplashWnd(QWidget* parent, const VersionInfo& info)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), m_picture(makePicture()), m_info(info)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(ui::loadString(101));
    setFixedSize(m_picture.size());
    setCursor(Qt::ArrowCursor);
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    // Centred on the parent's frame, else on the free area of the primary screen, else on an
    // assumed 800 by 600.
    QRect area = parent ? parent->frameGeometry() : screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    QRect rect(QPoint(0, 0), size());
    rect.moveCenter(area.center());
    move(rect.topLeft());
    // Set up here but not started: the three seconds begin with SplashStartupComplete, however
    // long the start takes.
    m_timer.setSingleShot(true);
    m_timer.setInterval(3000);
    connect(&m_timer, &QTimer::timeout, this, [] {
        if (g_waitingLoop)
            DestroySplash();
        else
            g_closeRequested = true;
    });
}

void CSplashWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture);
    const SplashLayout layout = ComputeSplashLayout(m_picture.size(), DialogBaseUnits());
    painter.setPen(Qt::white);
    const int flags = Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine;
    painter.setFont(layout.titleFont);
    painter.drawText(layout.titleRect, flags, SplashTitleLine(m_info));
    painter.setFont(layout.textFont);
    painter.drawText(layout.legalRect, flags, m_info.legalCopyright);
}

void ShowSplash(bool startup, QWidget* parent)
{
    // A second call while a splash is up does nothing, and its startup argument is ignored too.
    if (g_splash)
        return;
    auto* splash = new CSplashWnd(parent, VersionInfo::program());
    g_splash = splash;
    g_closeRequested = false;
    g_waitingLoop = false;
    if (startup)
        g_startupComplete = false;
    // Installed on the application, the filter sees events for other windows too, so a press in
    // any of them closes the splash.
    qApp->installEventFilter(splashFilter());
    // Showing may deliver a click already (the window system's queue is read while mapping):
    // the splash may be gone, though not yet deleted, when show returns.
    splash->show();
    // Paints now rather than at the next turn of the event loop, which may be far off during
    // startup.
    if (g_splash)
        splash->repaint();
}

void SplashStartupComplete()
{
    g_startupComplete = true;
    if (!g_splash)
        return;
    g_splash->update();
    g_splash->closeTimer().start();
}

void RunSplashLoop()
{
    if (!g_splash)
        return;
    // The time ran out before this call, and the single-shot timer will not fire again, so waiting
    // would depend on a key or click.
    if (g_closeRequested) {
        DestroySplash();
        return;
    }
    // Must be set before exec(): the timer's handler closes the splash only while this is true.
    g_waitingLoop = true;
    QEventLoop loop;
    g_loop = &loop;
    loop.exec();
    g_waitingLoop = false;
}

void DestroySplash()
{
    if (g_splash) {
        CSplashWnd* splash = g_splash;
        // Cleared before the rest, so that an event or a second call arriving during hide() finds
        // no splash and does not repeat the work.
        g_splash = nullptr;
        qApp->removeEventFilter(splashFilter());
        splash->closeTimer().stop();
        splash->hide();
        // The call may come from the splash's own timer or from an event on its way to it, so the
        // object has to outlive this function.
        splash->deleteLater();
    }
    if (g_loop)
        g_loop->quit();
}

CSplashWnd* CurrentSplash()
{
    return g_splash;
}

// True swallows the event: the press that closes the splash does not also reach the widget under
// it. Other event types pass through.
bool SplashFilter(QEvent* event)
{
    if (!g_splash)
        return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // The key that closes the splash runs no shortcut either.
        event->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::NonClientAreaMouseButtonPress:
        DestroySplash();
        return true;
    default:
        return false;
    }
}
