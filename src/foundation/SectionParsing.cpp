#include "foundation/SectionParsing.h"

#include "foundation/MemoryPages.h"
#include "foundation/StorageSections.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// The workers kept for the parses of small jobs, started by the first such open and asleep
// between opens. For a job of a megabyte or two, starting five threads took the opening thread
// as long as parsing its subjects, and a new thread's parse landed on a heap that held none of
// what the same section freed as the last job closed: a page fault a page (twenty microseconds
// each on a virtual machine). Each kept worker has its own list of parses, and a parsing hands
// each section to the same worker at every open of the same job. A large job's parses go to
// threads of their own instead: a heap the system has taken pages back from comes back a page at
// a fault, where a new thread's fresh heap comes in huge pages.
class ParseWorkers {
public:
    // Never destroyed: a worker sleeps in it until the process ends.
    static ParseWorkers& Instance()
    {
        static ParseWorkers* workers = new ParseWorkers;
        return *workers;
    }

    // Starts workers until there are count, or as many as the system gives; how many there are.
    int Ensure(int count)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        while (int(m_workers.size()) < count) {
            m_workers.push_back(std::make_unique<Worker>());
            m_workers.back()->index = m_workers.size() - 1;
            try {
                std::thread([this, worker = m_workers.back().get()] { serve(*worker); }).detach();
            } catch (const std::system_error&) {
                m_workers.pop_back();
                break;
            }
        }
        return int(m_workers.size());
    }

    // Hands each job to its worker, waking each worker once: waking a thread that sleeps costs
    // the waker a few hundredths of a millisecond on a virtual machine.
    void Hand(std::vector<std::pair<int, std::function<void()>>> jobs)
    {
        std::vector<Worker*> woken;
        std::unique_lock<std::mutex> hold(m_lock);
        for (auto& [index, job] : jobs) {
            Worker* worker = m_workers[std::size_t(index)].get();
            worker->jobs.push_back(std::move(job));
            if (std::find(woken.begin(), woken.end(), worker) == woken.end())
                woken.push_back(worker);
        }
        hold.unlock();
        for (Worker* worker : woken)
            worker->wake.notify_one();
    }

    // Has every worker there is ready its heap for the parses of the open that begins (see
    // readyHeap), before the opening thread has read enough to hand it any: the opening thread
    // wakes the first worker, and each worker, its heap ready, wakes the next.
    void ReadyHeaps()
    {
        m_open.fetch_add(1, std::memory_order_relaxed);
        wake(0);
    }

private:
    struct Worker {
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs; // an empty one: the wake-up of ReadyHeaps
        std::size_t index = 0;
        std::uint64_t readyFor = 0; // the open (m_open) its heap was last made ready for
    };

    // Gives worker index, when there is one, the wake-up of ReadyHeaps.
    void wake(std::size_t index)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        if (index >= m_workers.size())
            return;
        Worker& worker = *m_workers[index];
        worker.jobs.push_back(nullptr);
        hold.unlock();
        worker.wake.notify_one();
    }

    // What the last job's close freed of the blocks a worker took lies in the worker's heap
    // arena as small free blocks, which glibc folds together and sorts at the arena's next
    // request for a large block: for a job of 10,000 subjects, a third of a millisecond, paid by
    // the first parse to ask, on the open's longest path. The worker asks for one before its
    // first parse of an open.
    static void readyHeap()
    {
        void* volatile block = std::malloc(64 * 1024);
        std::free(block);
    }

    void serve(Worker& worker)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            worker.wake.wait(hold, [&] { return !worker.jobs.empty(); });
            std::function<void()> job = std::move(worker.jobs.front());
            worker.jobs.pop_front();
            hold.unlock();
            const std::uint64_t open = m_open.load(std::memory_order_relaxed);
            if (std::exchange(worker.readyFor, open) != open)
                readyHeap();
            if (job) {
                job();
                job = nullptr; // what it holds goes outside the lock
            } else {
                wake(worker.index + 1);
            }
            hold.lock();
        }
    }

    std::mutex m_lock;
    std::atomic<std::uint64_t> m_open{0}; // counts the opens that asked for ReadyHeaps
    std::vector<std::unique_ptr<Worker>> m_workers; // never fewer
};

std::mutex setupLock;
std::optional<SectionParsing::Setup> processSetup;

} // namespace

SectionParsing::SectionParsing(int workers, std::size_t parallelFrom, std::size_t keptWorkersBelow)
    : m_workers(std::max(workers, 0)), m_parallelFrom(parallelFrom), m_keptBelow(keptWorkersBelow)
{
    // The kept workers, when an earlier open started them, make their heaps ready while the
    // opening thread reads ahead: a parse that goes to one of them then begins at once.
    if (m_workers > 0)
        ParseWorkers::Instance().ReadyHeaps();
}

SectionParsing::Setup SectionParsing::ProcessSetup()
{
    std::lock_guard<std::mutex> hold(setupLock);
    return processSetup ? *processSetup : Setup();
}

void SectionParsing::SetProcessSetup(const Setup& setup)
{
    std::lock_guard<std::mutex> hold(setupLock);
    processSetup = setup;
}

SectionParsing::SectionParsing() : SectionParsing(ProcessSetup()) {}

SectionParsing::SectionParsing(const Setup& setup)
    : SectionParsing(setup.workers, setup.parallelFrom, setup.keptWorkersBelow)
{
}

SectionParsing::~SectionParsing()
{
    {
        // A parse a worker has begun fills a collection that goes after this: it ends first.
        // The workers are not waited for: each ends on its own as it finds the parsing stopped,
        // and a kept worker that comes to one of its tasks later leaves that task alone.
        std::unique_lock<std::mutex> hold(m_queue->lock);
        m_queue->stopping = true;
        m_queue->done.wait(hold, [&] { return m_queue->running == 0; });
    }
    // One worker woken here, which wakes the others as it leaves: waking a thread that sleeps
    // on another processor costs the waker a few hundredths of a millisecond here, and the
    // opening thread is the one the user waits for.
    m_queue->queued.notify_one();
    if (ownHeapAdvised())
        WithdrawHugePagesAdvice();
}

int SectionParsing::DefaultWorkers() { return std::clamp(QThread::idealThreadCount() - 1, 0, 5); }

void SectionParsing::Prefetch(const QString& key, const std::function<storage::StreamPtr()>& open, Parse parse,
                              Thread thread)
{
    if (m_tasks.count(key))
        return;
    auto task = std::make_unique<Task>();
    try {
        storage::StreamPtr stream = open();
        if (!stream)
            return; // absent: its turn finds it absent too and takes nothing
        task->bytes = ReadWholeStream(stream);
    } catch (...) {
        task->error = std::current_exception();
        task->state = Task::Done;
    }
    task->parse = std::move(parse);
    task->own = thread == Thread::Opening;
    std::unique_lock<std::mutex> hold(m_queue->lock);
    Task* added = m_tasks.emplace(key, std::move(task)).first->second.get();
    if (added->state == Task::Done)
        return;
    if (added->own)
        m_own.push_back(added);
    else
        m_queue->tasks.push_back(added);
    m_bytesAhead += std::size_t(added->bytes.size()); // before a worker takes them
    m_queue->hugePages = ownHeapAdvised();
    hold.unlock();
    if (m_kept)
        hand();
    else
        m_queue->queued.notify_one();
    // A job this large fills the opening thread's heap with several times its size, the bytes
    // read ahead first, much of it where the heap gave its freed memory back: a page fault a
    // page otherwise. Asked again at each section, as the heap grows.
    if (ownHeapAdvised()) {
        AdviseHugePagesForMainHeap();
        AdviseHugePagesForThreadHeap(); // an opening thread other than the main one
    }
    // Started with the queue open to them: starting a thread takes a tenth of a millisecond
    // here, and the first worker takes a parse while the opening thread starts the others.
    if (!m_started && m_workers > 0 && m_bytesAhead >= m_parallelFrom)
        start();
}

void SectionParsing::Run(const QString& key, std::function<void()> work)
{
    if (m_tasks.count(key))
        return;
    auto task = std::make_unique<Task>();
    task->parse = [work = std::move(work)](vek::ArchiveMemory&, const QByteArray&) { work(); };
    std::unique_lock<std::mutex> hold(m_queue->lock);
    m_queue->tasks.push_back(m_tasks.emplace(key, std::move(task)).first->second.get());
    hold.unlock();
    if (m_kept)
        hand();
    else
        m_queue->queued.notify_one();
}

void SectionParsing::start()
{
    m_started = true; // once: a machine that gave no thread now gives none the next time either
    if (m_bytesAhead < m_keptBelow) {
        m_kept = true;
        m_threads = std::min(m_workers, ParseWorkers::Instance().Ensure(m_workers));
        m_load.assign(std::size_t(m_threads), 0);
        hand();
        return;
    }
    try {
        for (; m_threads < m_workers; ++m_threads)
            std::thread([queue = m_queue] { work(*queue); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the threads there are (or none) share the parses with the
        // opening thread, which takes each one no worker has begun.
    }
}

void SectionParsing::hand()
{
    if (m_threads == 0)
        return; // none to be had: the opening thread takes each one at its turn
    // Each to the worker with the fewest bytes handed so far: at each open of a job its
    // sections go to the same workers, the longest ones each to a worker of its own.
    std::vector<std::pair<int, std::function<void()>>> handing;
    std::unique_lock<std::mutex> hold(m_queue->lock);
    for (; m_handed < m_queue->tasks.size(); ++m_handed) {
        Task* task = m_queue->tasks[m_handed];
        if (task->state != Task::Queued)
            continue;
        const auto worker = std::min_element(m_load.begin(), m_load.end()) - m_load.begin();
        m_load[std::size_t(worker)] += std::size_t(task->bytes.size()) + 1; // work of no bytes counts too
        handing.emplace_back(int(worker), [queue = m_queue, task] { work(*queue, *task); });
    }
    hold.unlock();
    if (!handing.empty())
        ParseWorkers::Instance().Hand(std::move(handing));
}

void SectionParsing::ParseOwn()
{
    std::unique_lock<std::mutex> hold(m_queue->lock);
    if (m_threads == 0)
        return;
    for (Task* task : m_own)
        if (!task->taken)
            waitFor(hold, *task);
}

void SectionParsing::work(Queue& queue)
{
    std::unique_lock<std::mutex> hold(queue.lock);
    for (;;) {
        queue.queued.wait(hold, [&] { return queue.stopping || queue.next < queue.tasks.size(); });
        if (queue.stopping) {
            // The parsing woke one worker as it ended: this one wakes the others.
            hold.unlock();
            queue.queued.notify_all();
            return;
        }
        Task* task = queue.tasks[queue.next++];
        if (task->state != Task::Queued)
            continue; // the opening thread took it first
        runOnWorker(hold, queue, *task);
    }
}

void SectionParsing::work(Queue& queue, Task& task)
{
    std::unique_lock<std::mutex> hold(queue.lock);
    if (queue.stopping || task.state != Task::Queued)
        return; // the task went with its parsing, or the opening thread took it first
    runOnWorker(hold, queue, task);
}

void SectionParsing::runOnWorker(std::unique_lock<std::mutex>& hold, Queue& queue, Task& task)
{
    task.state = Task::Running;
    ++queue.running;
    const bool hugePages = queue.hugePages;
    hold.unlock();
    // The sections a worker parses fill its own heap. Asked with a parse begun, while the
    // parsing waits for it (and withdrawn as the parsing ends).
    if (hugePages)
        AdviseHugePagesForThreadHeap();
    run(task);
    hold.lock();
    task.state = Task::Done;
    --queue.running;
    queue.done.notify_all();
}

void SectionParsing::run(Task& task)
{
    try {
        vek::ArchiveMemory archive(task.bytes.data(), std::uint32_t(task.bytes.size()));
        task.parse(archive, task.bytes);
    } catch (...) {
        // Thrown again on the opening thread, at the section's turn, as a serial open throws it.
        task.error = std::current_exception();
    }
    task.parse = nullptr; // what it holds goes with the thread that ran it
    task.word = SectionWord(task.bytes);
    task.bytes = QByteArray();
}

void SectionParsing::runHere(std::unique_lock<std::mutex>& hold, Task& task)
{
    task.state = Task::Running;
    hold.unlock();
    run(task);
    hold.lock();
    task.state = Task::Done;
    m_queue->done.notify_all();
}

void SectionParsing::waitFor(std::unique_lock<std::mutex>& hold, Task& task)
{
    if (task.state == Task::Queued) {
        runHere(hold, task);
        return;
    }
    // While a worker runs it, the opening thread takes on the parses no worker has begun: each
    // is taken at a later turn anyway, and on a busy machine the workers may be slow to come to
    // them, which would leave the open waiting for them at their turns.
    while (task.state != Task::Done) {
        const auto from = m_kept ? std::size_t(0) : m_queue->next;
        const auto next = std::find_if(m_queue->tasks.begin() + std::ptrdiff_t(from), m_queue->tasks.end(),
                                       [](const Task* queued) { return queued->state == Task::Queued; });
        if (next == m_queue->tasks.end()) {
            m_queue->done.wait(hold, [&] { return task.state == Task::Done; });
            return;
        }
        runHere(hold, **next);
    }
}

bool SectionParsing::Holds(const QString& key) const
{
    std::lock_guard<std::mutex> hold(m_queue->lock);
    const auto found = m_tasks.find(key);
    return found != m_tasks.end() && !found->second->taken;
}

std::uint16_t SectionParsing::Take(const QString& key)
{
    std::unique_lock<std::mutex> hold(m_queue->lock);
    Task& task = *m_tasks.at(key);
    waitFor(hold, task);
    task.taken = true; // the task stays: a worker may still pass over it in the queue
    if (task.error)
        std::rethrow_exception(std::exchange(task.error, nullptr));
    return task.word;
}

void SectionParsing::Settle(QStringView prefix)
{
    std::unique_lock<std::mutex> hold(m_queue->lock);
    for (auto& [key, task] : m_tasks)
        if (!task->taken && QStringView(key).startsWith(prefix))
            waitFor(hold, *task);
}

std::uint16_t SectionWord(const QByteArray& bytes)
{
    return bytes.size() < 2 ? 0 : std::uint16_t(std::uint8_t(bytes[0]) | std::uint8_t(bytes[1]) << 8);
}

std::uint16_t ReadParsedSection(SectionParsing* parsing, const QString& key, const storage::StreamPtr& stream,
                                const SectionParsing::Parse& parse)
{
    if (parsing && parsing->Holds(key))
        return parsing->Take(key);
    QByteArray bytes = ReadWholeStream(stream);
    vek::ArchiveMemory archive(bytes.data(), std::uint32_t(bytes.size()));
    parse(archive, bytes);
    return SectionWord(bytes);
}
