// Filling the current print queue from a text file exported by another system: one order line
// per text line, cut into fields by fixed columns or a delimiter as the import setup says, each
// naming a subject (by a unique field's value) or images (by name), pack layouts and plates,
// copies, a pose and a customer. The import reports what it did, line by line reason included.
#pragma once

#include "_common/include/ObjectID.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class CItemsList;
class CPacks;
class CPrintQueues;
class DetailsFields;

// The import setup (profile section "Queue Import", kept by the setup dialog).
struct QueueImportSettings {
    struct FieldPlace {
        int from = 0;   // fixed columns: first column, 1-based (0: never filled)
        int to = 0;     // fixed columns: last column, inclusive
        int number = 0; // delimited: field number, 1-based (0: never filled)
    };

    bool delimited = true;     // "FileType" non-zero
    bool tabDelimiter = false; // "FieldDelimitedTab"
    QChar delimiter = QLatin1Char(',');
    FieldPlace item, layout, plate, copies, pose, customer;
    bool copiesOn = true;
    QString uniqueField;
    bool multipleLayoutsOn = true;
    QString multipleLayoutsDelimiter; // any of these characters separates values; empty: one value

    static QueueImportSettings Load();
    void Save() const;
};

struct QueueImportFields {
    QString item, layout, plate, copies, pose, customer;
    bool unclosedQuote = false; // a quoted field ran to the end of the line
    friend bool operator==(const QueueImportFields&, const QueueImportFields&) = default;
};

QueueImportFields QueueImportSplitFixed(const QString& line, const QueueImportSettings& settings);
QueueImportFields QueueImportSplitDelimited(const QString& line, const QueueImportSettings& settings);

// A name and the key it stands for; a name may occur more than once.
struct NamedKey {
    QString name;
    QString key;
};

// Layout and plate names for one run, compared without regard to case.
class QueueImportNameMaps {
public:
    void SetLayouts(const std::vector<NamedKey>& layouts);
    void SetPlates(const std::vector<NamedKey>& plates);
    // (occurrences of the name, its key when it occurs exactly once, else empty).
    std::pair<int, QString> FindLayout(const QString& name) const;
    std::pair<int, QString> FindPlate(const QString& name) const;

private:
    struct Entry {
        int count = 0;
        QString key;
    };
    static void fill(QHash<QString, Entry>& map, const std::vector<NamedKey>& names);
    static std::pair<int, QString> find(const QHash<QString, Entry>& map, const QString& name);

    QHash<QString, Entry> m_layouts;
    QHash<QString, Entry> m_plates;
};

// One order line as the import adds it: enough for the progress window to build its page.
struct QueueImportShowing {
    QString itemText;       // the line's item field
    QString subjectId;      // empty when the line names images
    CObjectIDList imageIds; // the images of an images line
    QString customer;
    QString pose;
    QString layoutName;     // as the line gives it
    QString layoutKey;
    QString plateKey;       // empty: no plate
};

// What the import needs of the job, the designs and the window.
class QueueImportContext {
public:
    virtual ~QueueImportContext() = default;
    // (subject id, value of the unique field as text) for every subject.
    virtual std::vector<std::pair<QString, QString>> SubjectKeys(const QString& uniqueField) = 0;
    // Ids of the images of the current images list carrying the name (without regard to case).
    virtual QStringList FindImagesByName(const QString& name) = 0;
    // The layout names: the members of the current pack set when there is one, else the pack
    // layout designs; and the pack plate designs.
    virtual std::vector<NamedKey> LayoutNames() = 0;
    virtual std::vector<NamedKey> PlateNames() = 0;
    // A compound layout's (component layout key, count) pairs; empty for a plain layout.
    virtual std::vector<std::pair<QString, int>> CompoundComponents(const QString& layoutKey)
    {
        (void)layoutKey;
        return {};
    }
    // Progress before each line; false aborts the import.
    virtual bool Progress(int percent) { return (void)percent, true; }
    // What is being added (the preview of the progress window).
    virtual void Showing(const QueueImportShowing& showing) { (void)showing; }
    // Called after each line whose item was found: let the window breathe.
    virtual void Idle() {}
};

// The subject table of a job: the subjects' values of the field named uniqueField (as text),
// for a context that works on an items list.
std::vector<std::pair<QString, QString>> SubjectKeysOf(const CItemsList& items, const DetailsFields& fields,
                                                       const QString& uniqueField);
// The members of a pack set of the catalog, named: each member once, those with a name.
std::vector<NamedKey> PackSetLayoutNames(const CPacks& packs, const QString& packSetId);

struct QueueImportReport {
    enum Reason { NoMatch = 0, Ambiguous = 1, UnknownLayout = 2, OverLongLine = 3, UnclosedQuote = 4, ReasonCount = 5 };
    // What an imported line left out or changed: a quote never closed, image names that found no
    // single image, copies above the most a queue entry takes (imported with that most), copies
    // that are no count of one or more ("abc", "-3", "0"; imported as one copy).
    enum Note { QuoteRanToLineEnd = 0, UnmatchedImages = 1, CopiesClamped = 2, CopiesNotACount = 3, NoteCount = 4 };
    struct NotedLine {
        int line = 0;
        QString detail; // the unmatched image names
        friend bool operator==(const NotedLine&, const NotedLine&) = default;
    };

    QString path;
    int linesRead = 0;
    int blankLines = 0;
    int entriesAdded = 0;
    int entriesUpdated = 0;
    int skipped[ReasonCount] = {};
    std::vector<int> skippedLines[ReasonCount]; // the line numbers of each reason
    int noted[NoteCount] = {};
    std::vector<NotedLine> notedLines[NoteCount]; // the lines of each note
    bool aborted = false;

    int SkippedTotal() const;
    // The summary shown to the user at the end of an import: fits a screen whatever the file,
    // each reason's lines as runs ("lines 1–2000"), the first few listed and the rest counted.
    QString Summary() const;
    // Every line the summary left out of its lists, for a place the user can scroll and copy
    // from; empty when the summary lists them all.
    QString Details() const;
    bool SummaryLeavesOut() const;
};

// The longest line the import takes, in characters; longer lines are skipped whole.
constexpr int kQueueImportMaxLine = 4096;

// Imports the file into the current queue. A file that cannot be opened throws CMyException
// E_CANNOT_OPEN_FILE naming it; everything else is in the report.
QueueImportReport ImportQueueFile(const QString& path, const QueueImportSettings& settings, CPrintQueues& queues,
                                  QueueImportContext& context);

// The windows of the import: its progress window (over the main window, which stays disabled
// while it shows) and the set-up the file request offers. The shell installs them at start-up;
// without them the import runs with neither.
class QueueImportProgressWindow {
public:
    virtual ~QueueImportProgressWindow() = default;
    virtual void SetFileName(const QString& path) = 0;
    virtual void SetProgressPos(int percent) = 0;
    virtual void Showing(const QueueImportShowing& showing) = 0;
    // Lets the window take its input; false once the user aborted the import.
    virtual bool Pump() = 0;
};

class QueueImportWindows {
public:
    virtual ~QueueImportWindows() = default;
    // The set-up dialog: edits the stored settings on OK.
    virtual void RunSetup() = 0;
    // The progress window of one import (null: none).
    virtual std::unique_ptr<QueueImportProgressWindow> OpenProgress() = 0;
};

QueueImportWindows* GetQueueImportWindows();
// Installs the windows (not owned; null removes them) and returns the ones installed before.
QueueImportWindows* SetQueueImportWindows(QueueImportWindows* windows);

// ImportQueueFile with a progress window: its Abort stops the import before the next line.
QueueImportReport ImportQueueFileShowing(const QString& path, const QueueImportSettings& settings,
                                         CPrintQueues& queues, QueueImportContext& context,
                                         QueueImportProgressWindow& window);

// The File command "Import Queue File": asks for the file (starting in the folder of the last
// import), imports it with the stored setup and tells the user what was done, and that queue
// changes last for this session only. Failures are shown, never thrown.
void RunQueueImportCommand(CPrintQueues& queues, QueueImportContext& context);
// The folder of the last imported file, kept in the profile with the import's set-up: the next
// start's file dialog opens there too.
QString QueueImportFolder();
void SetQueueImportFolder(const QString& folder);
