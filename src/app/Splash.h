// The splash window: the program's picture with its product and legal lines, shown during
// start-up (and for 3 seconds after it) and as the About box. A key or a mouse press closes it.
#pragma once

#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

// What the splash says about the build.
struct VersionInfo {
    QString productName;
    QString productVersion;
    QString legalCopyright;
    QString privateBuild;   // set: a private build
    QString buildComputer;
    QString buildUser;
    QString buildDate;
    bool isPrivateBuild = false;

    // The running program's.
    static VersionInfo program();
};

// The line above the legal line.
QString SplashTitleLine(const VersionInfo& info);

struct SplashLayout {
    int titleFontHeight = 0;
    int textFontHeight = 0;
    QFont titleFont;   // the interface font at those pixel heights
    QFont textFont;
    QRect titleRect;   // both lines sit on the bottom of their rectangles, each as tall as its
    QRect legalRect;   // font's line: a line drawn in a shorter one loses its top
};
// The line rectangles for a picture, from the dialog base units of the interface font.
SplashLayout ComputeSplashLayout(QSize picture, QSize baseUnits);

class CSplashWnd : public QWidget {
    Q_OBJECT
public:
    CSplashWnd(QWidget* parent, const VersionInfo& info);
    const QPixmap& picture() const { return m_picture; }
    QTimer& closeTimer() { return m_timer; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_picture;
    VersionInfo m_info;
    QTimer m_timer;
};

// Shows the splash (start-up mode, or About when startup is false) unless one is up already.
void ShowSplash(bool startup, QWidget* parent);
// Start-up is over: the splash stays 3 more seconds.
void SplashStartupComplete();
// Waits until the splash has closed (at once when its time is already up).
void RunSplashLoop();
// Closes the splash and swallows the event when it is a key or mouse press while one is up.
bool SplashFilter(QEvent* event);
CSplashWnd* CurrentSplash();
void DestroySplash();
