// The program's entry point.
#include "app/TolviApp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brackmoor"));
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    // Declared after application, so it is destroyed first, while the Qt application object still
    // exists.
    CTolviEXE tolvi;
    return tolvi.Run(arguments);
}
