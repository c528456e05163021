// The parsing of a stored file's big sections on worker threads while the opening thread reads
// the next ones. The compound file is read on the opening thread only (nothing says it may be
// read from two); a worker only parses bytes already in memory into an object that nothing else
// touches until the opening thread takes the section at its turn, in the order a serial open
// reads them. A small file, or a machine of one core, is parsed on the opening thread alone.
#pragma once

#include "foundation/Archive.h"
#include "platform/storage/Storage.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class SectionParsing {
public:
    // Parses a section's bytes (archive over them, at their start) into its collection.
    using Parse = std::function<void(vek::ArchiveMemory& archive, const QByteArray& bytes)>;

    // Below this many bytes read ahead in all, handing the parses to threads costs more than
    // it saves: they are parsed on the opening thread when taken, as a serial open does.
    static constexpr std::size_t kParallelFrom = 256 * 1024;

    // Below this many bytes read ahead when the workers are asked for, the parses go to the
    // process's kept workers (see ParseWorkers in the source); from it, to threads of their own.
    static constexpr std::size_t kKeptWorkersBelow = 2 * 1024 * 1024;

    // From this many bytes read ahead, the opening thread's heap is asked for huge pages while
    // the open lasts (see AdviseHugePagesForMainHeap). A smaller job touches too little of each
    // huge page for it to be worth clearing.
    static constexpr std::size_t kOwnHugePagesFrom = 2 * 1024 * 1024;

    // workers: the threads that may parse besides the opening one (0: none).
    SectionParsing(int workers, std::size_t parallelFrom, std::size_t keptWorkersBelow = kKeptWorkersBelow);
    // With the process's setup (see Setup).
    SectionParsing();
    // Drops the parses no thread has begun and waits for the others.
    ~SectionParsing();
    SectionParsing(const SectionParsing&) = delete;
    SectionParsing& operator=(const SectionParsing&) = delete;

    // One less than the machine's threads, at most 5: the sections worth a thread of their own
    // are a handful, and the opening thread takes a parse no worker has begun.
    static int DefaultWorkers();

    // What the parsings of this process use: by default DefaultWorkers() and kParallelFrom. The
    // tests of the open set their own, to share the parses of a small job as well, or none.
    struct Setup {
        int workers = DefaultWorkers();
        std::size_t parallelFrom = kParallelFrom;
        std::size_t keptWorkersBelow = kKeptWorkersBelow;
    };
    static Setup ProcessSetup();
    static void SetProcessSetup(const Setup& setup);

    // Opening thread: reads the section key (its path in the file) through open, which gives
    // null when the file does not hold it, and has parse run on it. What open, the read or parse
    // throws is kept for Take to throw. A key already read ahead is left as it is.
    // A parse for the opening thread is run by ParseOwn, never by a worker (see there).
    enum class Thread { Any, Opening };
    void Prefetch(const QString& key, const std::function<storage::StreamPtr()>& open, Parse parse,
                  Thread thread = Thread::Any);
    // Opening thread: has work, which reads nothing the opening thread changes until it takes
    // key, run on a worker (or, without workers, when key is taken). Take gives no bytes then.
    void Run(const QString& key, std::function<void()> work);
    // Opening thread, once it has read ahead what it reads ahead: while the workers parse, it
    // parses the sections kept for it. Memory a thread other than the one that frees it took
    // comes from that thread's own heap arena, which the allocator gives back to the system as
    // the job closes: a worker fills fresh pages, at a page fault each, where the opening thread
    // reuses the pages of the last job. So the longest parses, which are also the ones that take
    // the most memory, stay on the opening thread. Nothing when the parses are not shared.
    void ParseOwn();
    // Whether key was read ahead and not taken yet.
    bool Holds(const QString& key) const;
    // Opening thread, at the section's turn: waits for key's parse (running it here when no
    // worker has begun it) and gives its section word, or throws what reading or parsing it
    // threw. Key must be held. A section's bytes go as soon as it is parsed (what its collection
    // keeps of them stays with it), as a serial open lets them go: held to their turn, the bytes
    // of every section would be in memory at once.
    std::uint16_t Take(const QString& key);
    // Waits for the parses of the keys that begin with prefix, before what they fill is cleared.
    void Settle(QStringView prefix);

private:
    struct Task {
        enum State { Queued, Running, Done };
        QByteArray bytes;
        std::uint16_t word = 0;
        Parse parse;
        std::exception_ptr error;
        State state = Queued;
        bool taken = false;
        bool own = false; // parsed by the opening thread
    };

    // What the workers share with the opening thread, held by each worker as long as it runs
    // and by each parse handed to a kept worker until the worker comes to it: the parsing, as it
    // ends, waits for the parses a worker has begun, not for the workers' threads to end (on a
    // virtual machine that took longer than the last parse).
    struct Queue {
        std::mutex lock;
        std::condition_variable queued;
        std::condition_variable done;
        std::vector<Task*> tasks; // handed out from the front
        std::size_t next = 0; // to the threads of this parsing's own
        int running = 0; // parses a worker has begun and not ended
        bool stopping = false;
        // So much was read ahead that a worker's heap is worth huge pages (see ownHeapAdvised):
        // a worker asks for them as it begins a parse. A smaller job's parses fill too little
        // of a huge page, and the advice would cost each of them calls to the system.
        bool hugePages = false;
    };

    explicit SectionParsing(const Setup& setup);
    void start();
    // Whether so much was read ahead that the opening thread's heap has had huge pages asked for.
    bool ownHeapAdvised() const { return m_bytesAhead >= kOwnHugePagesFrom; }
    // Hands the tasks queued since the last call to the kept workers.
    void hand();
    static void work(Queue& queue);
    // A kept worker's turn at task, unless the opening thread took it first or the parsing ended.
    static void work(Queue& queue, Task& task);
    // Runs task on the calling worker: hold is held as it is called and again as it returns.
    static void runOnWorker(std::unique_lock<std::mutex>& hold, Queue& queue, Task& task);
    static void run(Task& task);
    void waitFor(std::unique_lock<std::mutex>& hold, Task& task);
    void runHere(std::unique_lock<std::mutex>& hold, Task& task);

    const int m_workers;
    const std::size_t m_parallelFrom;
    const std::size_t m_keptBelow;
    std::size_t m_bytesAhead = 0; // read by Prefetch, in all
    bool m_started = false; // workers asked for
    const std::shared_ptr<Queue> m_queue = std::make_shared<Queue>();
    std::map<QString, std::unique_ptr<Task>> m_tasks;
    std::vector<Task*> m_own;
    int m_threads = 0; // workers started, or kept workers handed tasks
    bool m_kept = false; // the tasks go to the kept workers
    std::size_t m_handed = 0; // tasks handed to the kept workers, from the queue's front
    std::vector<std::size_t> m_load; // bytes handed to each kept worker
};

// The section word of a section's bytes: its first two bytes, little-endian (0 when it has
// fewer), which its parse has read already.
std::uint16_t SectionWord(const QByteArray& bytes);

// Reads and parses section key: taken from parsing when it was read ahead there, else the
// stream's bytes read and parsed here and now. The section's word (SectionWord).
std::uint16_t ReadParsedSection(SectionParsing* parsing, const QString& key, const storage::StreamPtr& stream,
                                const SectionParsing::Parse& parse);
