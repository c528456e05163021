// make_studio_job DIR [options]: writes a studio's job into DIR, as the benchmarks make theirs,
// and prints the command that opens it. What a school job holds: subjects in classes, a group
// page and a class composite per class, further images and print-queue entries per subject, and
// portraits as cameras store them (a share turned by their EXIF orientation, some CMYK, grey and
// PNG), at the pack hole's 150 dpi or a camera's 24 MP.
#include "SampleJob.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdlib>

// Turns the command line into a samplejob::Recipe and hands it to samplejob::writeAndTell, whose
// result becomes the exit status. Options are declared first, then parsed, then read through two
// local lambdas that check each value and end the process with status 2 on a bad one.
// Recipe::studio supplies the starting recipe, and the options then overwrite its fields, so the
// recipe must exist before the shares are read. The streams out and err are passed on for the
// writer's own output.
int main(int argc, char** argv)
{
    // Portraits and names are drawn into images: no screen is needed.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The platform plugin is chosen while this object is constructed, so QT_QPA_PLATFORM has to be
    // set before it. A value already in the environment is kept.
    QGuiApplication application(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a studio's job into DIR and prints the command that opens it."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("an empty folder for the job"));
    parser.addPositionalArgument(QStringLiteral("PROGRAM"), QStringLiteral("the program the command starts"), QStringLiteral("[PROGRAM]"));
    const QCommandLineOption subjects(QStringLiteral("subjects"), QStringLiteral("subjects in the job (default 300)"), QStringLiteral("N"), QStringLiteral("300"));
    const QCommandLineOption classSize(QStringLiteral("class-size"), QStringLiteral("subjects per class (default 30)"), QStringLiteral("N"), QStringLiteral("30"));
    const QCommandLineOption perComposite(QStringLiteral("classes-per-composite"), QStringLiteral("classes a class composite gathers (default 1)"), QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption images(QStringLiteral("images"), QStringLiteral("images per subject (default 1)"), QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption entries(QStringLiteral("entries"), QStringLiteral("print-queue entries per subject (default 1)"), QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption dpi(QStringLiteral("dpi"), QStringLiteral("portrait pixels per inch of the 3.2 x 4 in hole (default 150)"), QStringLiteral("DPI"), QStringLiteral("150"));
    const QCommandLineOption camera(QStringLiteral("24mp"), QStringLiteral("portraits at a studio camera's 24 MP (4384 x 5480)"));
    // The four share options carry no default value here: when one is absent, the recipe's own
    // figure stands. The defaults in their help are plain text and must be changed along with the
    // recipe.
    const QCommandLineOption turned(QStringLiteral("turned"), QStringLiteral("share of portraits stored turned with an EXIF orientation (default 0.333)"), QStringLiteral("SHARE"));
    const QCommandLineOption cmyk(QStringLiteral("cmyk"), QStringLiteral("share of CMYK JPEG portraits (default 0.033)"), QStringLiteral("SHARE"));
    const QCommandLineOption grey(QStringLiteral("grey"), QStringLiteral("share of grey JPEG portraits (default 0.033)"), QStringLiteral("SHARE"));
    const QCommandLineOption png(QStringLiteral("png"), QStringLiteral("share of PNG portraits (default 0.033)"), QStringLiteral("SHARE"));
    const QCommandLineOption jobOnly(QStringLiteral("no-pictures"), QStringLiteral("no picture files, the job and its designs only (enough to open it)"));
    parser.addOptions({subjects, classSize, perComposite, images, entries, dpi, camera, turned, cmyk, grey, png, jobOnly});
    // Ends the process by itself for --help, an unknown option or a missing value, so the code
    // below sees only a command line that parsed.
    parser.process(application);
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty() || positional.size() > 2) {
        err << parser.helpText();
        return 2;
    }

    // Absent options pass through the same check, since value() then returns the default text
    // declared with the option. toInt clears ok for text such as 2.5 or a number too large for
    // int.
    const auto number = [&](const QCommandLineOption& option, int least) {
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        if (!ok || value < least) {
            err << "make_studio_job: --" << option.names().constFirst() << " takes a whole number of at least " << least << "\n";
            std::exit(2);
        }
        return value;
    };
    const auto share = [&](const QCommandLineOption& option, double otherwise) {
        if (!parser.isSet(option))
            return otherwise;
        bool ok = false;
        const double value = parser.value(option).toDouble(&ok);
        if (!ok || value < 0 || value > 1) {
            err << "make_studio_job: --" << option.names().constFirst() << " takes a share from 0 to 1\n";
            std::exit(2);
        }
        return value;
    };
    samplejob::Recipe recipe = samplejob::Recipe::studio(number(subjects, 1), number(classSize, 1));
    recipe.foldersPerComposite = number(perComposite, 1);
    // The option counts all of a subject's images, the recipe only those beyond the first:
    // --images 3 gives 2, the default 1 gives 0.
    recipe.extraImagesPerSubject = number(images, 1) - 1;
    recipe.entriesPerSubject = number(entries, 0);
    // With --24mp, number() isn't called, so --dpi is neither used nor checked. Otherwise 150 dpi
    // over the 3.2 x 4 in hole makes 480 x 600 pixels.
    recipe.portraitDpi = parser.isSet(camera) ? samplejob::Recipe::k24MpDpi : number(dpi, 10);
    // Each current field is passed as its own fallback, so an absent option leaves it as
    // Recipe::studio set it.
    recipe.turnedShare = share(turned, recipe.turnedShare);
    recipe.cmykShare = share(cmyk, recipe.cmykShare);
    recipe.greyShare = share(grey, recipe.greyShare);
    recipe.pngShare = share(png, recipe.pngShare);
    recipe.pictureFiles = !parser.isSet(jobOnly);

    // The earlier size check leaves one or two positionals, so index 0 exists and index 1 is read
    // only when given.
    const QString program = positional.size() == 2 ? positional[1] : QStringLiteral("brackmoor");
    return samplejob::writeAndTell(QStringLiteral("make_studio_job"), positional[0], recipe, program,
                                   QStringLiteral("classes"), out, err);
}
