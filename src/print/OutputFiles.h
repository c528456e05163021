// What the file outputs share about putting a finished file in place: a run's mark in a folder,
// which tells what a run still at work is writing there from what a killed run left, the clearing
// of those leftovers, and a finished file given its name without ever overwriting another.
#pragma once

#include <QString>

#include <memory>

// The start of the names the file outputs' runs give their own files beside the files they write:
// hidden, and never a name a finished file is given.
inline constexpr char kOutputRunPrefix[] = ".brackmoor-";

// A run's claim on a folder: a lock file of its own (prefix, an id, ".lock"), held locked for as
// long as the mark lives, so that the run's other names there (prefix, the same id, anything
// after a '.') are known to be at work. A run killed loses its lock with the process, and the
// next run into the folder clears what it left. The lock is the file system's own (flock, which
// network shares pass to their server), so no process id has to be trusted across stations.
class RunMark {
public:
    // Makes the mark in folder; null, with the system's words for why in *error, when it cannot.
    static std::unique_ptr<RunMark> make(const QString& folder, const QString& prefix, QString* error);
    ~RunMark();
    RunMark(const RunMark&) = delete;
    RunMark& operator=(const RunMark&) = delete;

    // A path of the run's own in the folder: the prefix, the run's id and then `after`, which is
    // empty or starts with '.'.
    QString pathOf(const QString& after) const;
    // A new file of the run's own, made here and open for writing: its handle (the caller closes
    // it), with its path in *path; -1 with errno set when it cannot be made.
    int createFile(const QString& after, QString* path) const;

    // Removes from folder what the runs marked there with prefix left behind, files and folders:
    // only of runs whose mark no one holds. A name that is not one of the marks' forms is never
    // touched.
    static void clearDeadRuns(const QString& folder, const QString& prefix);

private:
    RunMark(QString folder, QString prefix, QString id, int lock);

    QString m_folder;
    QString m_prefix;
    QString m_id;
    int m_lock = -1;
};

// Gives the whole file at `from` the name `to` in the same folder, never over a file that has
// that name: 0, EEXIST when one has, or the errno of the step that failed. Where the file system
// has no hard links (FAT, exFAT) a rename that refuses to replace does it.
int PlaceWithoutOverwriting(const QString& from, const QString& to);
// The same for a file made without a name, open at handle.
int NameUnnamedFile(int handle, const QString& to);
