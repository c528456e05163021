// The design collection: every design file in the design folders, filed by name into one
// collection per family, with pack layouts and plates entered into the pack catalog. Rescans
// mark and sweep, reading only files whose write time changed; designs are opened on first use
// (for the preview and a print run, read on a thread of their own) and hand out clones of their
// composites.
#pragma once

#include "designs/Design.h"
#include "foundation/ThreadProgress.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTimer>

class FolderWatch;
class QSocketNotifier;

#include <chrono>
#include <exception>
#include <functional>
#include <future>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

// Fired on the application's event source after a rescan that changed anything, and when a design
// read on a thread of its own for the interface thread is ready.
class DesignsChange : public Event {};

class DesignCollection;
struct DesignLoad;

// What became of a design asked for by name. What must not take one still to come for one that
// does not exist (a class composite's variants, fixed for the job's life) asks for it here.
enum class DesignArrival {
    Absent,  // no design file of that name, and no scan under way or waiting that may list one
    Coming,  // the scan that may list or replace it is not taken yet, or its read is under way
    Here,    // listed by the last scan, read or to be read on first use
    Refused, // a file of that name that cannot be used as a design
};

// What a listing tells of a file without reading it. Two equal stamps may still hide a change made
// within the file system's clock tick of the first; the record says when it cannot tell.
struct DesignFileStamp {
    std::int64_t writeTime = 0;   // nanoseconds since the epoch
    std::int64_t changeTime = 0;  // the inode's, which no program sets back
    std::int64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;      // a file replaced by a rename is another inode
    bool operator==(const DesignFileStamp&) const = default;
};

// One design file as the last scan found it.
struct DesignFileRecord {
    QString path;          // canonical
    QString folder;        // sub-folder below the scanned folder, parts joined with '/'
    DesignFileStamp stamp;
    // The file's bytes were read so close to its last change that a later write could keep its
    // stamp: the next scan compares the bytes again.
    bool unsettled = false;
    QByteArray digest;     // of the bytes last read while unsettled; else empty
    int kind = -1;         // -1: not a design (damaged, or marked as none)
    DesignHeader header;
    bool compoundPack = false;
    bool seen = false;
    std::uint64_t order = 0;      // registration order: the first file registered keeps a name
    DesignPtr design;      // opened on first use
    // The read of the design under way on a thread of its own for the interface thread, or done
    // and failed: the next open throws its error.
    std::shared_ptr<DesignLoad> loading;
    // Why the last scan could not read the file as a design, when it could not.
    std::shared_ptr<const DesignFileException> damage;
    // Why the name is no file at all (a named pipe, a device, a link that leads nowhere or round
    // in a circle), when it is not: never opened, and its title names that cause.
    QString refused;
};

// The design files the last scan could not read, by folded file title: a design asked for by such
// a name is that file, and the user is told why it cannot be used rather than that it is missing.
using DamagedDesignFiles = std::map<QString, std::shared_ptr<const DesignFileException>>;

struct DesignEntry {
    QString name;          // the file title
    QString description;
    QString file;
    QString folder;
    QString key, priceCode, sizeCode;
    std::uint8_t flag = 0;
    std::shared_ptr<DesignFileRecord> record;
    // The entry's place in the collection's own order: its file's registration order when it has
    // one, so a collection refilled by a rescan keeps the order its cursors walk.
    std::uint64_t order = 0;
};

// A cursor over a collection. It remembers its entry by its place in the walked order rather than
// by an iterator, so a cursor kept across a rescan neither dangles nor loses its place: the next
// step goes on after that place whatever was added or removed meanwhile.
class DesignPosition {
public:
    enum Kind {
        InOrder = 0,       // the collection's own order
        ByDescription = 1, // by description, without regard to case
        InFolder = 2,      // the entries of one folder, by folder index
    };

    bool IsValid() const { return m_valid; }
    int GetKind() const { return m_kind; }
    // The name of the entry; an invalid cursor throws E_HANDLE, an unknown kind E_UNEXPECTED.
    QString GetName() const;

private:
    friend class CDesigns;

    bool m_valid = false;
    int m_kind = InOrder;
    std::uint64_t m_order = 0; // the entry's order; ties within the indexes are broken by it
    QString m_indexText;       // the folded text the entry sits under in the walked index
    QString m_key;             // InFolder: the folded folder walked
    QString m_name;
};

class CDesigns {
public:
    // True also for the title of a design file that could not be read: asking for its design
    // throws that file's DesignFileException.
    bool HasDesign(const QString& name) const { return find(name) != nullptr || damaged(name) != nullptr; }
    // A new composite on every call: a clone of the design's own, sharing its pixels. An absent
    // name is E_INVALIDARG.
    CompositePtr GetDesign(const QString& name);
    // With two orientation versions: the first when `first`, else the second.
    CompositePtr GetDesignFor(const QString& name, bool first);
    // As GetDesign, for the entry carrying the design key (keys are compared exactly). No entry
    // with the key, or an empty key, is E_INVALIDARG.
    CompositePtr GetDesignByKey(const QString& key);
    // The design itself, opened on first use.
    DesignPtr FindDesign(const QString& name);
    bool IsDesignUsable(const QString& name);
    // Never waits. An answer Coming is owed: the pages are told (DesignsChange) once it arrived.
    DesignArrival Arrival(const QString& name);
    // As Arrival; under a DesignLoadWait that waits (a print run), waits while it is coming, a
    // scan that a hold kept back taken now. Still Coming when the wait was given up (Abort).
    DesignArrival AwaitArrival(const QString& name);
    QString GetDescription(const QString& name) const;
    QString GetKey(const QString& name) const;
    QString GetPriceCode(const QString& name) const;
    QString GetSizeCode(const QString& name) const;
    std::uint8_t GetFlag(const QString& name) const;
    // The entry carrying the design key, or null.
    const DesignEntry* FindByKey(const QString& key) const;

    int GetCount() const { return int(m_entries.size()); }
    const DesignEntry& GetAt(int index) const { return m_entries.at(std::size_t(index)); }
    QStringList Names() const;

    // Cursors. GetPosition starts a walk of the kind (InOrder or ByDescription; InFolder needs
    // its folder, and any other kind is E_UNEXPECTED); FindPosition starts the walk of the
    // entries filed in the folder (the sub-folder text, without regard to case; empty: the top of
    // a search folder). An empty walk gives an invalid cursor.
    DesignPosition GetPosition(int kind) const;
    DesignPosition FindPosition(const QString& folder) const;
    // The cursor moved on; invalid past the end. An invalid cursor is E_INVALIDARG.
    void GetNext(DesignPosition& position) const;
    // The entry under a cursor, or null when the cursor's entry has left the collection.
    const DesignEntry* EntryAt(const DesignPosition& position) const;

    // A new name is appended and indexed. A name already held with the same file takes the new
    // texts (re-indexed) and lets its open design go; with another file nothing changes. True
    // when the collection changed.
    bool Add(const DesignEntry& entry);
    // Removes the entry of that name, letting its design go; false when there is none.
    bool Remove(const QString& name);
    void RemoveAll();

private:
    using IndexKey = std::pair<QString, std::uint64_t>; // (folded text, order)

    friend class DesignCollection;

    const DesignEntry* find(const QString& name) const;
    const DesignFileException* damaged(const QString& name) const;
    const DesignEntry& require(const QString& name) const;
    const DesignEntry* byOrder(std::uint64_t order) const;
    std::vector<DesignEntry>::iterator placeOf(std::uint64_t order);
    DesignPtr open(const DesignEntry& entry);
    void index(const DesignEntry& entry);
    void unindex(const DesignEntry& entry);
    DesignPosition positionAt(int kind, const QString& key, const std::set<IndexKey>::const_iterator& it) const;
    DesignPosition positionAt(std::size_t index) const;

    std::vector<DesignEntry> m_entries;        // sorted by order
    std::map<QString, std::uint64_t> m_byName; // folded name -> order
    std::set<IndexKey> m_byFolder;
    std::set<IndexKey> m_byDescription;
    std::uint64_t m_nextOrder = 0;
    const DamagedDesignFiles* m_damaged = nullptr; // the collection's, when it is one of its families
    DesignCollection* m_collection = nullptr;      // the same
};

// While one lives, an open on the interface thread of a design not read yet reads it on a thread
// of its own: a share that does not answer keeps that thread waiting, not the window. The preview
// makes one that waits a moment only: until the design is read, the open throws that it is being
// read (that its design folder answers slowly, once the read has got on for a second), or that its
// design folder does not answer once a look found it so or the read has not got on for a while
// (ThreadProgress); the pages are told (DesignsChange) when it is read, and again when the read
// turns slow or stops. A print run makes one with a `wait` that keeps the windows answering and
// answers false when the wait was given up (Abort): the open then throws E_ABORT. The wait is told
// the design folder and file it waits for, to say so; no folder for a look at the design folders,
// which moves from one to the next (FolderBeingLookedAt).
// Without one, an open reads the design itself, as on any other thread.
class DesignLoadWait {
public:
    using Wait = std::function<bool(const QString& folder, const QString& file, const std::function<bool()>& ready)>;
    DesignLoadWait() : DesignLoadWait(Wait()) {}
    // `wake`, when given, is called from a read's thread as it ends (any thread): the wait then
    // asks its `ready` at once rather than at its next poll.
    explicit DesignLoadWait(Wait wait, std::function<void()> wake = {});
    ~DesignLoadWait();
    DesignLoadWait(const DesignLoadWait&) = delete;
    DesignLoadWait& operator=(const DesignLoadWait&) = delete;

    // The innermost one living, or null.
    static const DesignLoadWait* current();
    // Waits a moment only.
    bool brief() const { return !m_wait; }
    bool wait(const QString& folder, const QString& file, const std::function<bool()>& ready) const
    {
        return m_wait(folder, file, ready);
    }
    const std::function<void()>& wake() const { return m_wake; }
    // Whether a look at the design folders was waited for in its span already: a run's pages
    // that miss designs wait for one look, not one each. Marks it so.
    bool lookedAgain() const { return std::exchange(m_lookedAgain, true); }

private:
    Wait m_wait;
    std::function<void()> m_wake;
    mutable bool m_lookedAgain = false;
    DesignLoadWait* m_outer;
};

class DesignCollection {
public:
    DesignCollection();
    ~DesignCollection();

    static DesignCollection& instance();

    CDesigns& PackLayouts() { return m_packLayouts; }
    CDesigns& PackPlates() { return m_packPlates; }
    CDesigns& Plates1() { return m_plates1; }
    CDesigns& Plates2() { return m_plates2; }
    CDesigns& Family(int kind);

    // Search folders: mode 1 takes the list, mode 2 a text of tab-separated folders. Relative
    // folders are taken from the program's folder.
    void SetSearchPaths(const QStringList& folders) { m_searchPaths = folders; }
    void SetSearchPathText(const QString& text) { m_searchText = text; }
    // 1: the list; 2: the text; any other mode scans the template folder alone.
    void SetSearchPathMode(int mode) { m_mode = mode; }
    int SearchPathMode() const { return m_mode; }
    void SetProgramFolder(const QString& folder) { m_programFolder = folder; }
    void SetWatching(bool watch);
    bool IsWatching() const { return m_watch; }
    QStringList WatchedFolders() const;
    // While the predicate answers true (a print run, a busy window), a change the watcher saw
    // waits: the rescan would change the catalog under code that is using it.
    // No timer runs meanwhile; the holder calls ResumeHeldRescan once its hold has ended.
    void SetRescanHold(std::function<bool()> held) { m_rescanHold = std::move(held); }
    void ResumeHeldRescan();
    bool IsRescanPending() const
    {
        return m_rescanWaiting || m_debounce.isActive() || m_settle.isActive() || IsScanWaitingForLook();
    }
    // The scans the user's own steps ask for (a job opened, the options' design folders changed,
    // a design saved, a Retry) and the watcher's list the folders, read the headers and set the
    // watches on a thread of their own, after the look or scan under way; what they found is
    // taken here from the event loop, the pages told (DesignsChange) when anything changed. Never
    // waits: while a folder does not answer, the designs stay as they were and the note names it.
    // A scan `asked` for by what needs a design at once (a Retry in a print run) is taken even
    // while rescans are held; the others wait for the hold to end.
    void RescanWhenAnswering(bool fullReset, bool asked = false);
    // Whether such a scan waits to start, or is under way on its thread.
    bool IsScanWaitingForLook() const { return m_scanWanted || (m_look && m_lookIsScan); }
    // What needs a design that is not there (the preview's looks, a print) calls it, watching or
    // not; a page drawn within a brief wait asks nothing, its view looking on a cadence of its
    // own. The design folders are looked at on a thread of their own, and the answer taken on
    // this one from the event loop. When a design folder, or one below it, is not as the last
    // scan found it (one that was missing is there now, a share was mounted onto it or onto a
    // folder above it, or unmounted, or its files were changed), the folders are scanned again
    // and the pages told (DesignsChange), or once a hold on rescans has ended. Never waits: a
    // share that does not answer keeps its look, and the next look asked meanwhile follows it
    // rather than joins it. Costs a look at each folder the last scan listed.
    void LookAgainIfFoldersChanged();
    // Whether a look or a scan is under way (on its thread, or its answer not yet taken).
    bool IsLookingAgain() const { return m_look != nullptr; }
    // What is about to use the designs open (a print run, the preview showing a page) calls it:
    // their files are compared with what the last scan found of them (size, write and change
    // time, inode) on a thread of its own, and the answer taken on this one from the event loop.
    // A file written over in place (a copy onto a share from another computer, which no watch of
    // this station hears) is read again and its design let go, a file gone leaves the collection,
    // and the pages are told (DesignsChange). Costs a look at each open design's file, never one
    // at a folder. One asked while one is under way follows it. Unless `asked` (by a print run),
    // what it found waits for a hold on rescans to end. `wake` is called from its thread as it
    // ends.
    void CheckDesignFilesInUse(bool asked, std::function<void()> wake = {});
    bool IsCheckingDesignFiles() const { return m_fileCheck != nullptr; }
    // The design folder (as named) of the file that check is looking at now, for a wait to name
    // the share it waits on; empty when none is under way or it has not begun.
    QString FolderBeingChecked() const;
    // The same of the look or scan under way: the design folder it is at now.
    QString FolderBeingLookedAt() const;
    // Watching, a watch the kernel refused (the user's limit of watches reached), or no watches
    // at all: said once, in the log and to the user. Empty until one was refused.
    const QString& WatchRefused() const { return m_watchRefused; }
    // What the last scan, or a look since, found of a design folder as named (the job's, or one
    // of the options'): why it cannot hold templates (missing, no folder, not to be opened), in
    // words; empty for a folder, or one not looked at.
    QString FolderFault(const QString& folder) const;
    // The design folder a look has waited on for a while: its share does not answer. Empty when
    // none.
    const QString& FolderNotAnswering() const { return m_notAnswering; }
    // Where within it the look waits: a share mounted inside the design folder (or reached through
    // a link from it), else that folder. Empty when none.
    const QString& ShareNotAnswering() const { return m_notAnsweringAt; }
    // The design folder a look has been at for a while, its calls returning, if slowly. Empty
    // when none.
    const QString& FolderAnsweringSlowly() const { return m_answeringSlowly; }
    // The named folder as the last scan resolved it (canonical); empty when it found none.
    QString ScannedFolder(const QString& folder) const;
    // A file changed at most this long before the scan that read it is compared again by the next
    // one, which follows that long after while watching: a write within the same clock tick as the
    // read leaves the stamp as it was.
    void SetSettleTime(int milliseconds) { m_settleMs = milliseconds; }

    // Mark and sweep, here and now: the folders listed and the headers read on this thread. True
    // when anything changed.
    bool Rescan(bool fullReset);
    // How many scans ran since the collection was made: tells whether one ran meanwhile.
    std::uint64_t ScanCount() const { return m_scans; }
    // While watching, the changes of the mount table taken, and how many of them asked for a look
    // at the folders: one that concerns none of the design folders (a mount elsewhere, as
    // containers, an automounter or a phone make) asks for none.
    std::uint64_t MountChangesTaken() const { return m_mountChanges; }
    std::uint64_t MountChangesLookedAt() const { return m_mountLooks; }
    // Whether the object is the one the mount table's changes wake: the window takes such a wake
    // as no activity of the user's.
    bool IsMountTableWatch(const QObject* object) const;
    // Lists the search folders and reads their design files' headers on a thread of its own,
    // for the next scan to take instead of reading them itself: start-up calls it when the job's
    // open will scan, so that the reads go on while the job loads. The next scan waits for it.
    void ReadAheadForNextScan();
    // A new template folder rescans from scratch, once a look found the folders answering; the
    // same one again does nothing.
    void RescanAndNotify(const QString& templateFolder);
    void OnPathsChanged();
    // What the watcher's debounce timer runs.
    void OnFolderChanged();
    // A design file this program has just written (the designer saved it): the collection takes
    // the new file as soon as the folders answer, watching or not, and tells the pages (DesignsChange) when it is one of
    // its own.
    void OnDesignFileWritten();
    void Clear();

    const std::unordered_map<QString, std::shared_ptr<DesignFileRecord>>& Files() const { return m_files; }
    // The job's design folder as last scanned; empty when none is set.
    const QString& TemplateFolder() const { return m_templateFolder; }
    // The folders the options name for the scan after the job's, resolved as the scan takes them.
    QStringList SearchFolders() const { return searchFolders(); }

    // The designs read on threads of their own for the interface thread (see DesignLoadWait),
    // and the opens that found their design not yet read.
    std::uint64_t DesignLoadsStarted() const { return m_loadsStarted; }
    std::uint64_t DesignOpensNotReady() const { return m_opensNotReady; }
    // Whether such a read has not ended, or its end is yet to be taken from the event loop, where
    // the pages told that its design was being read are told that it is read.
    bool IsReadingDesigns() const { return !m_loads.empty(); }

    // For the tests: called on a scan's thread before it looks at the folders, and on a design
    // read's before it reads, so that a test can hold either there.
    enum class ThreadWork { Scan, Read };
    static void SetThreadGateForTest(std::function<void(ThreadWork)> gate);

private:
    friend class CDesigns;

    // A file a scan found, in the order it registers them.
    struct ListedFile {
        QString path;
        QString prefix;
        DesignFileStamp stamp;
        QString refused; // why the name is no file; empty for a file
        QString named;   // the design folder named (the job's, or one of the options') it was found below
    };
    // What a folder was when a scan listed it: which folder of which file system (a share
    // mounted onto its path, or above it, makes it another), and when its names last changed.
    struct FolderStamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t writeTime = 0;
        bool sameFolder(const FolderStamp& other) const { return device == other.device && inode == other.inode; }
        bool operator==(const FolderStamp&) const = default;
    };
    using FolderStamps = std::map<QString, FolderStamp>;
    // A named design folder the last scan found missing, with the nearest folder above it that
    // exists (canonical; empty when none does): a folder that does not exist cannot be watched,
    // so the one where it would appear is.
    struct AbsentFolder {
        QString folder;
        QString nearest;
        FolderStamp nearestStamp;
        // A link that leads nowhere stands between the two: what it leads to may come with a mount
        // anywhere.
        bool throughLink = false;
    };
    static bool folderStampOf(const QString& folder, FolderStamp* stamp);
    // What a file's header read gave, when it was read ahead of its registration.
    struct ReadAhead {
        bool done = false;
        DesignHeader header;
        bool compound = false;
        std::exception_ptr error;
    };
    struct LookState;
    // Lists the design files below the folder, each folder once (`visited`), naming each folder
    // listed in `watched` and its stamp in `stamps` when given. The files a save makes beside its
    // target are never listed; with `sweep`, what killed saves left in the folders is cleared.
    // Each folder listed is a step of `state`'s, at the design folder `named`.
    static void listFolder(const QString& folder, const QString& prefix, std::set<QString>& visited, QStringList* watched,
                           std::vector<ListedFile>& listed, bool sweep = false, FolderStamps* stamps = nullptr,
                           LookState* state = nullptr, const QString& named = {});
    // Reads the file's header into `read`, or the error that kept it from being read.
    static void readHeader(const QString& path, ReadAhead& read);
    // The search folders a scan lists after the template folder, resolved.
    QStringList searchFolders() const;
    // What a scan takes of the collection, here, to list and read on its thread: the folders,
    // and what the last scan read of each file, to tell which need reading again.
    struct KnownFile {
        DesignFileStamp stamp;
        bool unsettled = false;
        QByteArray digest;
        bool watched = false; // a design, or a file that could not be read as one
    };
    using ReadAheadFiles = std::unordered_map<QString, std::pair<DesignFileStamp, ReadAhead>>;
    using WatchedPaths = std::map<QString, std::pair<bool, FolderStamp>>; // path -> (folder, its stamp)
    struct ScanInput {
        bool fullReset = false;
        std::uint64_t scan = 0; // the scans made when it was taken
        QStringList named;      // the job's design folder first, then the options'
        int settleMs = 0;
        std::unordered_map<QString, KnownFile> known;  // the records the scan updates
        std::unordered_map<QString, KnownFile> before; // a full reset's: those of the scan before it
        std::future<ReadAheadFiles> readAhead;
        std::shared_ptr<FolderWatch> watch;            // null when not watching
        WatchedPaths watched;
    };
    // What the registration of one listed file needs, read on the scan's thread.
    struct FileRead {
        bool unsettled = false; // read so soon after a change that only its bytes can tell the next scan
        bool digested = false;
        QByteArray digest;
        ReadAhead read;         // done when its header was read
        bool watched = false;
    };
    struct SetWatch {
        QString path;
        int watch = -1; // -1: refused
        bool folder = false;
        FolderStamp stamp;
        int error = 0;  // why it was refused
    };
    struct ScanFindings {
        bool fullReset = false;
        std::uint64_t scan = 0;
        std::vector<ListedFile> listed;
        std::vector<FileRead> reads;
        QStringList watchList;
        std::vector<AbsentFolder> absent;
        FolderStamps folderStamps;
        std::map<QString, QString> folderNamed, folderFaults, namedCanonical;
        std::shared_ptr<FolderWatch> watch;
        std::vector<SetWatch> watchesSet;
        std::set<QString> watchesWanted;
    };
    ScanInput scanInput(bool fullReset);
    // Lists the folders, reads what registration will need and sets the watches: everything of
    // a scan that looks at the folders, on any thread.
    static ScanFindings gather(ScanInput& input, LookState* state);
    static void readFiles(ScanInput& input, ScanFindings& found, LookState* state);
    static void setWatches(const ScanInput& input, ScanFindings& found);
    // Takes what a scan found into the collection; true when anything changed. Never looks at a
    // file.
    bool apply(ScanFindings& found);
    void registerFile(const ListedFile& file, const FileRead& read);
    // A name that is no file: its title stands for that cause, without a read.
    void registerRefused(const ListedFile& file);
    // Registers the file from what a scan before a full reset read of it, when it has not changed
    // since; false when it must be read.
    bool takeReadBefore(const QString& path, const QString& prefix, const DesignFileStamp& stamp);
    // The watches a scan set taken into the collection's, and with `prune` those it no longer
    // wants let go.
    void takeWatches(const ScanFindings& found, bool prune);
    void forgetWatch(const QString& path);
    void onWatchChanges();
    void onFolderWatchChanged(const QString& path);
    // What a look is given: the folders as the last scan found them, each with the folder named
    // (the job's, or one of the options') that it was reached from.
    struct FolderLook {
        std::vector<AbsentFolder> absent;
        FolderStamps stamps;
        std::map<QString, QString> named; // canonical folder -> named folder
        QStringList folders;              // the named folders
    };
    struct LookAnswer {
        bool changed = false;
        std::map<QString, QString> faults; // named folder -> its fault, empty for a folder
        std::shared_ptr<ScanFindings> findings; // a scan's
        bool failed = false; // the scan could not end (out of memory)
    };
    // Shared by the collection and the thread that looks: the thread owns its half, and one
    // stuck on a share that does not answer may outlive the collection.
    struct LookState {
        std::mutex mutex;
        DesignCollection* owner = nullptr; // null once the collection is gone
        QString at;                        // the named folder looked at
        QString folder;                    // the folder below it looked at, or a file's folder
        std::uint64_t steps = 0;           // looks at a folder made
        bool done = false;                 // the answer is on its way
        ThreadProgress progress;           // the thread's; looked at by the collection only
    };
    // Whether a missing design folder, or the nearest folder above it that exists, is no longer
    // as the last scan found it.
    // A step of a look or scan at the design folder named (at `folder` below it, when given), seen
    // by checkLookProgress.
    static void stepAt(LookState* state, const QString& named, const QString& folder = {});
    static bool absentFolderMoved(const std::vector<AbsentFolder>& absent, LookState* state);
    // Whether a folder the last scan listed, or a missing one, is no longer as it found it.
    static LookAnswer lookAt(const FolderLook& look, LookState& state);
    FolderLook folderLook() const;
    // Starts a look, or has one follow the look under way; `asked` by what needs a design.
    void askLook(bool asked);
    // The look under way let go: its answer is never taken.
    void dropLook();
    void takeLookAnswer(const std::shared_ptr<LookState>& state, std::uint64_t scan, const LookAnswer& answer);
    // A look whose thread has not got on for a while waits on a share that does not answer; one
    // that gets on, if slowly, is on a slow share (ThreadProgress).
    void checkLookProgress();
    // The same of the reads under way: the pages told that a design is being read are told again
    // when its read turns slow or stops.
    void checkLoadProgress();
    // What a check of the files in use found, from its thread: each file still there with its
    // stamp now and what its registration needs, and the files gone.
    struct FileCheck;
    struct FileCheckAnswer {
        std::vector<ListedFile> listed;
        std::vector<FileRead> reads;
        std::vector<KnownFile> checked; // what the collection held of each listed file
        std::vector<std::pair<QString, KnownFile>> gone;
        bool other = false; // a file that is no longer one (a folder, a pipe): a scan's business
    };
    void startFileCheck(bool asked, std::function<void()> wake);
    void takeFileCheck(const std::shared_ptr<FileCheck>& check, FileCheckAnswer& answer);
    void dropFileCheck();
    // Said once: the watches of design files cannot be set, and why.
    void tellWatchRefused(const QString& cause);
    // The pages told that a note on the folders changed: now, or once a hold has ended.
    void announce();
    // The mount table changed (a share mounted or unmounted anywhere): the folders are looked at
    // when a mount that came or went concerns one of them, and scanned again when one of theirs is
    // not the folder it was.
    void onMountsChanged();
    bool mountsConcernFolders(const QStringList& points) const;
    QByteArray readMountTable() const;
    void refile();
    void indexDamage();
    void notifyIfChanged(bool changed);
    // The open of a design on the interface thread: read on a thread of its own (see
    // DesignLoadsStarted).
    DesignPtr openOnThread(const std::shared_ptr<DesignFileRecord>& record, const QString& file);
    // A read ended: its design is kept for the record it was started for, if the collection still
    // holds that record as it was, and the pages told.
    void takeDesignLoad(const std::shared_ptr<DesignLoad>& load);
    // The reads under way let go: their designs are never taken.
    void dropLoads();
    // The design folder, as named, that the scan reached the file from; else the file's folder.
    QString designFolderOf(const QString& file) const;
    // The folder a call at `folder` (the design folder `named`, a folder below it, or a design
    // file's folder) waits on, for its words: where a share is mounted or linked inside the design
    // folder, the folder on the share, not the design folder, which answers. Asks only the mount
    // table and the links on local disks, and only for a folder below the design folder.
    QString folderWaitedOn(const QString& named, const QString& folder) const;
    // Whether a scan wanted, under way, or whose findings a hold kept back may bring a design not
    // `listed` yet; from scratch (a job's template folder, the options' folders), any design.
    bool scanComing(bool listed) const;

    CDesigns m_packLayouts, m_packPlates, m_plates1, m_plates2;
    CDesigns m_families[11];
    std::unordered_map<QString, std::shared_ptr<DesignFileRecord>> m_files;
    // During a full reset's scan: the records of the scan before it.
    std::unordered_map<QString, std::shared_ptr<DesignFileRecord>> m_readBefore;
    // The headers read ahead for the next scan, with the stamp each file had when read.
    std::future<ReadAheadFiles> m_readAheadTask;
    ReadAheadFiles takeReadAhead();
    DamagedDesignFiles m_damaged;
    std::uint64_t m_nextOrder = 0;
    std::uint64_t m_scans = 0;
    bool m_changed = false;
    QString m_templateFolder;
    bool m_templateFolderSet = false;
    int m_mode = 1;
    QStringList m_searchPaths;
    QString m_searchText;
    QString m_programFolder;
    bool m_watch = false;
    std::shared_ptr<FolderWatch> m_folderWatch;
    std::unique_ptr<QSocketNotifier> m_folderWatchNotifier;
    // The watches taken from scans: each path's, and the paths of each watch (one file reached by
    // two paths is one watch).
    WatchedPaths m_watched;
    std::map<QString, int> m_watchOf;
    std::map<int, std::set<QString>> m_watchPaths;
    QTimer m_debounce;
    QTimer m_settle;
    int m_settleMs = 1000;
    bool m_unsettled = false; // the last scan read a file it must compare again
    std::function<bool()> m_rescanHold;
    bool m_rescanWaiting = false; // a change came while rescans were held
    bool m_announceWaiting = false; // a scan changed the designs while rescans were held
    QStringList m_watchList;
    std::vector<AbsentFolder> m_absent;
    // The folders the last scan listed, by canonical path.
    FolderStamps m_folderStamps;
    // The named folder each listed folder was reached from, by canonical path.
    std::map<QString, QString> m_folderNamed;
    // Each named folder's fault (empty: a folder) and its canonical path, as last found.
    std::map<QString, QString> m_folderFaults;
    std::map<QString, QString> m_namedCanonical;
    // The look or scan under way, whether another was asked meanwhile, and the steps it had made
    // when its progress was last seen.
    std::shared_ptr<LookState> m_look;
    bool m_lookIsScan = false;
    bool m_lookIsReset = false;   // the scan under way starts from scratch
    bool m_findingsHeld = false;  // a scan's findings a hold kept back, no scan started since
    bool m_arrivalOwed = false;   // a design was said to be coming: the pages are told it came
    bool m_lookAgain = false;
    bool m_lookAsked = false;     // the look under way was asked for by what needs a design
    bool m_lookAskedNext = false; // and the one to follow it
    // A scan asked for waits for the look or scan under way, which may not have looked at a
    // folder named since (a job's template folder), and starts once it ends.
    bool m_scanWanted = false;
    bool m_scanAsked = false;
    bool m_resetWaiting = false;  // the waiting scan starts from scratch
    std::uint64_t m_lookSteps = 0;
    QTimer m_lookProgress;
    // The check of the files in use under way, and whether another (asked by a print run, with
    // its wake) follows it.
    std::shared_ptr<FileCheck> m_fileCheck;
    bool m_fileCheckAsked = false;
    bool m_fileCheckAgain = false;
    bool m_fileCheckAskedNext = false;
    std::function<void()> m_fileCheckWakeNext;
    QString m_watchRefused;
    QString m_notAnsweringAt;
    QString m_notAnswering;
    QString m_answeringSlowly;
    QTimer m_loadProgress;
    // A mount or unmount sends no change to a watched folder: the kernel's mount table tells.
    int m_mountTableFd = -1;
    std::unique_ptr<QSocketNotifier> m_mountTable;
    QByteArray m_mounts; // the table as last read
    std::uint64_t m_mountChanges = 0;
    std::uint64_t m_mountLooks = 0;
    // The reads of designs under way on threads of their own, or whose end is yet to be taken.
    std::vector<std::shared_ptr<DesignLoad>> m_loads;
    std::uint64_t m_loadsStarted = 0;
    std::uint64_t m_opensNotReady = 0;
    // What opens may yet wait for a read that does not end, and when it was last made up.
    std::chrono::steady_clock::duration m_openWaitLeft{};
    std::chrono::steady_clock::time_point m_openWaitMadeUp{};
};

// The shell's entry points: the pack catalog and the watcher at start, and their end at exit.
void LoadDesignCatalog();
void CloseDesignCatalog();
// After the options changed the design search paths: the new list is taken and, in list mode,
// the collection rescanned from scratch (DesignsChange when anything changed).
void OnDesignPathsChanged();

CDesigns& GetPackLayoutDesigns();
CDesigns& GetPackPlateDesigns();
CDesigns& GetGroupDesigns();
CDesigns& GetCompositePageDesigns();
CDesigns& GetCompositeBlockDesigns();
CDesigns& GetCompositeBoardDesigns();
CDesigns& GetSubjectStripDesigns();
CDesigns& GetFolderHeaderDesigns();

// The entries filed at each prefix of a folder path ("a/b": the top of the search folders, then
// "a", then "a/b"), in that order and each name once.
std::vector<const DesignEntry*> DesignsAlongFolderPath(const CDesigns& designs, const QString& folderPath);
// What a compound layout of the collection is made of: (member layout key, how often it occurs),
// in the order of first occurrence. Empty for a plain layout or an unknown key. A member that is
// no file is E_CANNOT_OPEN_FILE, one that is not a readable pack layout with a key E_FILE_INVALID,
// each naming the member and the layout.
std::vector<std::pair<QString, int>> CompoundLayoutComponents(CDesigns& packLayouts, const QString& layoutKey);
