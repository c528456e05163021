#include "foundation/SectionParsing.h"

#include "foundation/MemoryPages.h"
#include "foundation/StorageSections.h"

#include <QThread>

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

SectionParsing::SectionParsing(int workers, std::size_t parallelFrom)
    : m_workers(std::max(workers, 0)), m_parallelFrom(parallelFrom)
{
}

namespace {

std::mutex setupLock;
std::optional<SectionParsing::Setup> processSetup;

} // namespace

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

SectionParsing::SectionParsing(const Setup& setup) : SectionParsing(setup.workers, setup.parallelFrom) {}

SectionParsing::~SectionParsing()
{
    {
        // A parse a worker has begun fills a collection that goes after this: it ends first.
        // The workers are not waited for: each ends on its own as it finds the parsing stopped.
        std::unique_lock<std::mutex> hold(m_queue->lock);
        m_queue->stopping = true;
        m_queue->done.wait(hold, [&] { return m_queue->running == 0; });
    }
    // One worker woken here, which wakes the others as it leaves: waking a thread that sleeps
    // on another processor costs the waker a few hundredths of a millisecond here, and the
    // opening thread is the one the user waits for.
    m_queue->queued.notify_one();
    if (m_started || ownHeapAdvised())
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
    hold.unlock();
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
    m_queue->queued.notify_one();
}

void SectionParsing::start()
{
    m_started = true; // once: a machine that gave no thread now gives none the next time either
    try {
        for (; m_threads < m_workers; ++m_threads)
            std::thread([queue = m_queue] { work(*queue); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the threads there are (or none) share the parses with the
        // opening thread, which takes each one no worker has begun.
    }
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
    bool advised = false;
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
        task->state = Task::Running;
        ++queue.running;
        hold.unlock();
        // The sections a worker parses fill its own heap, which the last close gave back to the
        // system. Asked with a parse begun, while the parsing waits for it.
        if (!std::exchange(advised, true))
            AdviseHugePagesForThreadHeap();
        run(*task);
        hold.lock();
        task->state = Task::Done;
        --queue.running;
        queue.done.notify_all();
    }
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
        const auto next = std::find_if(m_queue->tasks.begin() + std::ptrdiff_t(m_queue->next), m_queue->tasks.end(),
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
