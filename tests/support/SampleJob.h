// A job a newcomer (or an end-to-end test) can open and print: folders of subjects, each with a
// generated portrait of its own colours in a JPEG beside the job, one print-queue entry per subject
// on a 4 × 6 in one-hole pack layout, and the designs in DIR/designs. The class sample adds a group
// page and a class composite per folder. A profile under DIR/config names the design folder and
// sends prints to PDF files in DIR/pdf, so that the program started with XDG_CONFIG_HOME=DIR/config
// finds everything without touching the user's own settings.
//
// Built without the test framework: the tests and the make_sample_job program both use it.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <vector>

namespace samplejob {

struct Recipe {
    QStringList folders;      // folder names, one folder each
    int subjectsPerFolder = 3;
    bool classPages = false;  // a group page and a class composite per folder
    QString jobName = QStringLiteral("Sample");
    // The portraits' pixels per inch of the pack layout's 3.2 × 4 in hole: 1370 makes them
    // 4384 × 5480, a studio camera's 24 MP.
    int portraitDpi = 150;

    // Two folders of three subjects: what the end-to-end test opens.
    static Recipe newcomerTest();
    // A class of 30 in two folders, with a group page and a class composite each.
    static Recipe classSample();
};

struct Subject {
    QString id;        // the subject's key ("S01" ...)
    QString first, last;
    QString folderId;  // its home folder's key ("F1" ...)
    QString imageFile; // the portrait's file name beside the job; also the image's key and name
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

// The shell command that opens the written job with its designs found, for a program at
// programPath.
QString openCommand(const Written& written, const QString& programPath);

} // namespace samplejob
