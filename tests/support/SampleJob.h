// A job a newcomer (or an end-to-end test) can open and print: folders of subjects, each with a
// generated portrait of its own colours in a JPEG beside the job, one print-queue entry per subject
// on a 4 × 6 in one-hole pack layout, and the designs in DIR/designs. The class sample adds a group
// page and a class composite per folder. A profile under DIR/config names the design folder and
// sends prints to PDF files in DIR/pdf, so that the program started with XDG_CONFIG_HOME=DIR/config
// finds everything without touching the user's own settings.
//
// The studio recipe makes what a studio's job holds instead: many classes of a given size, each
// with its group page and class composite, several images and queue entries per subject, and
// portraits as cameras leave them (at a camera's size, a share stored sideways with an EXIF turn,
// some CMYK, some grey, some PNG).
//
// Built without the test framework: the tests, the benchmarks and the make_sample_job program
// use it.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <vector>

class QTextStream;

class CTheDocument;

namespace samplejob {

struct Recipe {
    QStringList folders;      // folder names, one folder each
    int subjectsPerFolder = 3;
    // When not 0, the job's subjects (the folders take subjectsPerFolder each in turn, the last
    // one what is left).
    int subjectCount = 0;
    bool classPages = false;  // a group page and a class composite per folder
    QString jobName = QStringLiteral("Sample");
    // The portraits' pixels per inch of the pack layout's 3.2 × 4 in hole: 1370 makes them
    // 4384 × 5480, a studio camera's 24 MP.
    int portraitDpi = 150;

    // How the portraits are stored, as shares of the subjects spread evenly over the job (each
    // subject one kind; the rest upright sRGB JPEGs): stored sideways with an EXIF orientation
    // that turns them upright, CMYK JPEGs, grey JPEGs, PNG files.
    double turnedShare = 0, cmykShare = 0, greyShare = 0, pngShare = 0;
    // Images beyond the portrait per subject (their files copies of it) and print-queue entries
    // per subject (the pack layout each).
    int extraImagesPerSubject = 0;
    int entriesPerSubject = 1;
    // With classPages: one class composite for each this many folders (the folders together).
    int foldersPerComposite = 1;
    // False writes no picture files, only the job and its designs: what its open needs.
    bool pictureFiles = true;
    // When not empty, the images name their files by their full path in this folder (as an import
    // through a link to the server stores them), not by their names alone.
    QString photoNamesIn;

    // Two folders of three subjects: what the end-to-end test opens.
    static Recipe newcomerTest();
    // A class of 30 in two folders, with a group page and a class composite each.
    static Recipe classSample();
    // A studio's job: `subjects` in classes of `classSize` (the last one smaller when they do not
    // divide), a group page and a class composite per class, a third of the portraits stored
    // turned and one in thirty each CMYK, grey and PNG, at the pack hole's 150 dpi.
    static Recipe studio(int subjects, int classSize);
    // The portrait size of a studio camera's 24 MP (4384 × 5480).
    static constexpr int k24MpDpi = 1370;
};

// How a portrait is stored.
enum class PortraitForm { Upright, Turned, Cmyk, Grey, Png };

struct Subject {
    QString id;        // the subject's key ("S01" ...)
    QString first, last;
    QString folderId;  // its home folder's key ("F1" ...)
    QString imageFile; // the portrait's file name beside the job; also the image's key and name
    PortraitForm form = PortraitForm::Upright;
    QColor backdrop;   // the portrait's background: the colour that fills most of the picture
    QColor shirt;
};

struct Folder {
    QString id;
    QString name;
};

// What a recipe makes, in the order the job holds it.
struct Contents {
    std::vector<Folder> folders;
    std::vector<Subject> subjects;
    // The last subject of each folder plus one, in the folders' order.
    std::vector<std::size_t> folderEnds;
};
Contents contentsOf(const Recipe& recipe);

// Where things were written.
struct Written {
    QString jobPath;       // DIR/<jobName>.qrx
    QString designFolder;  // DIR/designs
    QString configHome;    // DIR/config: XDG_CONFIG_HOME for the program
    QString pdfFolder;     // DIR/pdf: where Print puts its PDF files
    Contents contents;
};

// The pack layout every queue entry names: 4 × 6 in, portrait, one hole.
constexpr const char* kPackLayout = "Portrait 4x6";
constexpr double kPackWidthInches = 4.0;
constexpr double kPackHeightInches = 6.0;
// The hole of the pack layout, in inches from the top left corner of the page.
constexpr double kHoleLeft = 0.4, kHoleTop = 0.4, kHoleWidth = 3.2, kHoleHeight = 4.0;

// Plates for the sample's portraits, each a coloured border around the subject's picture, and two
// pack layouts whose one hole shows a plate: named by the hole's "item" (with "fill" 2), or by the
// label of a labeled image. No queue entry names them.
constexpr const char* kFramingPlate = "Backdrop"; // named by no layout
constexpr const char* kLayoutFramedByItem = "Portrait framed by item";
constexpr const char* kPlateOfItem = "Border";
constexpr const char* kLayoutFramedByLabel = "Portrait framed by label";
constexpr const char* kPlateOfLabel = "Mat";
bool writeFramedPackDesigns(const QString& designFolder, QString* error);

// Writes the job, its pictures, its designs and the profile into dir (made when missing). On
// failure answers false with the reason in error; what was written so far stays.
bool writeSampleJob(const QString& dir, const Recipe& recipe, Written* written, QString* error);

// The same, then the job opened in `document`, its designs found as the program on the sample's
// profile finds them (the design collection looks in the written design folder alone).
bool openSampleJob(const QString& dir, const Recipe& recipe, Written* written, CTheDocument& document, QString* error);

// Waits, turning the event loop, until the design collection reads no design, looks at no folder
// and checks no file on threads of its own (a run's reads on a share end once it answers or is
// gone); false if they still run after ms. A test's process that ends while one still runs
// takes its own statics away under it.
bool waitForDesignThreads(int ms = 60000);

// The shell command that opens the written job with its designs found, for a program at
// programPath.
QString openCommand(const Written& written, const QString& programPath);

// What the generator programs do: write the job into folder, say on err what was written (the
// folders called folderNoun), and print on out the command that opens it with program. The
// program's exit code.
int writeAndTell(const QString& tool, const QString& folder, const Recipe& recipe, const QString& program,
                 const QString& folderNoun, QTextStream& out, QTextStream& err);

} // namespace samplejob
