// make_sample_job [--newcomer] DIR [PROGRAM]: writes the sample class job into DIR and prints the
// command that opens it (with PROGRAM, default "brackmoor") with its designs found. --newcomer
// writes the end-to-end test's smaller job instead (tools/make-shell-screenshots.sh).
#include "SampleJob.h"

#include <QGuiApplication>
#include <QTextStream>

#include <cstdlib>

int main(int argc, char** argv)
{
    // Portraits and names are drawn into images: no screen is needed.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList arguments = application.arguments();
    const bool newcomer = arguments.size() > 1 && arguments[1] == QLatin1String("--newcomer");
    if (newcomer)
        arguments.removeAt(1);
    if (arguments.size() < 2 || arguments.size() > 3) {
        err << "usage: make_sample_job [--newcomer] DIR [PROGRAM]\n";
        return 2;
    }
    const samplejob::Recipe recipe = newcomer ? samplejob::Recipe::newcomerTest() : samplejob::Recipe::classSample();
    const QString program = arguments.size() == 3 ? arguments[2] : QStringLiteral("brackmoor");
    return samplejob::writeAndTell(QStringLiteral("make_sample_job"), arguments[1], recipe, program,
                                   QStringLiteral("folders"), out, err);
}
