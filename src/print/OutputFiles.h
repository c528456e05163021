// What the file outputs share about putting a finished file in place: a run's mark in a folder,
// which tells what a run still at work is writing there from what a killed run left, the clearing
// of those leftovers, and a finished file given its name without ever overwriting another.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

// The start of the names the file outputs' runs give their own files beside the files they write:
// hidden, and never a name a finished file is given.
inline constexpr char kOutputRunPrefix[] = ".brackmoor-";

// What a run makes in a folder beside its lock file, named by the forms that follow its id: only
// names of these exact forms are ever cleared, files where a file stands and folders where a
// folder does. A form is a regular expression of what follows the id.
struct RunLeftovers {
    QStringList files;
    QStringList folders;
};

// What the file outputs' runs leave beside the files they write: a PDF under way, a bitmap under
// way, the save file's temporary name beside that (six letters or digits), and a print-job file
// under way.
const RunLeftovers& OutputRunLeftovers();

// A run's claim on a folder: a lock file of its own (prefix, an id, ".lock"), so that the run's
// other names there (prefix, the same id, a form of RunLeftovers) are known to be at work. The
// id is the run's process, sixteen random letters or digits, the station's host and, after a
// '+', a digest of this boot's id and the process's pid namespace: stations cloned from one disk
// image share a host name, and containers on one machine share it with their own process
// numbers. No name a user gives takes that form by chance. The lock file is held locked (flock,
// which network shares pass to their server) where the file system has locks; where it has none
// the run still goes on.
// A run's leftovers are a dead run's when its host, boot and pid namespace are this process's and
// its process is gone, or otherwise when none of its names has changed for a day by the share's
// own clock (the time the share gave a file written there just now): a share's locks are not
// always seen by another station (SMB mounted nobrl, sshfs, NFS with local locks), so a free lock
// alone never tells that a run elsewhere is dead, nor does a station clock that differs from the
// server's. Marks of the earlier form (no '+' part) name no boot: they are judged as another
// station's.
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
    // Renews the lock file's time once it is an hour old by the share's clock, so that other
    // stations see the run at work: a run that may last for days calls it as it goes.
    void keepFresh();

    // Removes from folder what dead runs marked there with prefix left behind, of the forms
    // `leftovers` names. A name of any other form is never touched, nor is what a live run has.
    static void clearDeadRuns(const QString& folder, const QString& prefix, const RunLeftovers& leftovers);

private:
    RunMark(QString folder, QString prefix, QString id, int lock);
    // What the share's clock says now, by the time it gave the lock file; false when unknown.
    bool shareNow(std::int64_t* now) const;

    QString m_folder;
    QString m_prefix;
    QString m_id;
    int m_lock = -1;
    // The share's clock less the station's, in seconds, as the lock file's writing showed it.
    bool m_clockKnown = false;
    std::int64_t m_clockOffset = 0;
};

// Tests: the host name the marks give, in place of the machine's; empty for the machine's.
void SetRunMarkHostForTests(const QString& host);
// Tests: the boot id the marks give, in place of this boot's (a station cloned from this one);
// empty for this boot's.
void SetRunMarkBootIdForTests(const QString& bootId);

// Gives the whole file at `from` the name `to` in the same folder, never over a file that has
// that name: 0, EEXIST when one has, or the errno of the step that failed. Where the file system
// has no hard links (FAT, exFAT) a rename that refuses to replace does it.
int PlaceWithoutOverwriting(const QString& from, const QString& to);
// The same for a file made without a name, open at handle.
int NameUnnamedFile(int handle, const QString& to);
