#include "pages/arrangement/Arrangement.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// The worker of one run: it runs the search once and leaves.
class CCompositeArrangement::CMyThread final : public vek::thread {
public:
    explicit CMyThread(CCompositeArrangement* job) : m_job(job) { SetWaitTime(vek::INFINITE); }
    ~CMyThread() override { StopAndJoin(); }

protected:
    std::uint32_t Body() override
    {
        m_job->RunOnWorker();
        return 0;
    }

    std::thread CreateThread(std::function<void()> entry) override
    {
        if (m_job->m_launcher)
            return m_job->m_launcher(std::move(entry));
        return vek::thread::CreateThread(std::move(entry));
    }

private:
    CCompositeArrangement* m_job;
};

namespace {

// Runs its action when it goes out of scope, on every path.
template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F action) : m_action(std::move(action)) {}
    ~ScopeExit() { m_action(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F m_action;
};

// Frees what finished runs leave behind on a thread of its own, so that neither the worker's
// done nor the next start waits for it. One thread for the process, made on first use and left
// running; where no thread can be made the caller frees inline.
class Disposal {
public:
    static void Free(CCompositeArrangement::LEFTOVERS leftovers)
    {
        std::size_t cells = 0;
        for (const auto& result : leftovers.results)
            cells += result.cells.size();
        // A grid's cell mask holds a byte a cell; its placed cells a frame each.
        for (const auto& grid : leftovers.grids)
            if (grid)
                cells += grid->cells().size()
                    + std::size_t(grid->columns()) * std::size_t(grid->rows()) / sizeof(vekImage::TVekFrame);
        // A small class is freed faster than it is handed over.
        if (cells < kLarge)
            return;
        Disposal* disposal = Instance();
        if (!disposal)
            return;
        try {
            std::lock_guard lock(disposal->m_mutex);
            disposal->m_queue.push_back(std::move(leftovers));
        } catch (const std::bad_alloc&) {
            // Freed here after all.
            return;
        }
        disposal->m_wake.notify_one();
    }

private:
    static constexpr std::size_t kLarge = 16384;

    static Disposal* Instance()
    {
        // Never destroyed: the thread may still be freeing when the process ends.
        static Disposal* const instance = [] {
            auto* made = new (std::nothrow) Disposal;
            if (!made)
                return made;
            try {
                std::thread([made] { made->Run(); }).detach();
            } catch (const std::system_error&) {
                delete made;
                return static_cast<Disposal*>(nullptr);
            }
            return made;
        }();
        return instance;
    }

    void Run()
    {
        for (;;) {
            std::vector<CCompositeArrangement::LEFTOVERS> batch;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_queue.empty(); });
                batch.swap(m_queue);
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<CCompositeArrangement::LEFTOVERS> m_queue;
};

} // namespace

CCompositeArrangement::CCompositeArrangement() = default;

CCompositeArrangement::~CCompositeArrangement()
{
    CancelArrangement();
    // Joins the worker, which may still be in its completion callback.
    m_thread.reset();
}

void CCompositeArrangement::StartArrangementJob(const INPUT& input, const vekImage::TVekSize& cellSize,
                                                std::int32_t subjectCount, std::int32_t flags,
                                                const vekImage::TVekSize& boardSize)
{
    SetupArrangementJob(input, cellSize, subjectCount, flags, CompositeKeySet(), boardSize);
}

void CCompositeArrangement::StartArrangementJobForKeySet(const INPUT& input, const vekImage::TVekSize& cellSize,
                                                         std::int32_t subjectCount, std::int32_t flags,
                                                         const CompositeKeySet& ownKeySet,
                                                         const vekImage::TVekSize& boardSize)
{
    SetupArrangementJob(input, cellSize, subjectCount, flags, ownKeySet, boardSize);
}

void CCompositeArrangement::SetupArrangementJob(const INPUT& input, const vekImage::TVekSize& cellSize,
                                                std::int32_t subjectCount, std::int32_t flags,
                                                const CompositeKeySet& ownKeySet, const vekImage::TVekSize& boardSize)
{
    // One worker per job at a time: a run still under way is stopped first, and the thread of
    // the last run is joined before its inputs change.
    CancelArrangement();
    m_thread.reset();

    if (&input != &m_input)
        m_input = input;
    m_cellSize = cellSize;
    m_subjectCount = subjectCount < 0 ? 0 : subjectCount;
    m_flags = flags;
    if (&ownKeySet != &m_ownKeySet)
        m_ownKeySet = ownKeySet;
    m_boardSize = boardSize;

    m_cancel.store(false);
    m_done.Reset();
    m_thread = std::make_unique<CMyThread>(this);
    if (!m_thread->Start()) {
        // No worker will ever set done: the job ends here, unsuccessful.
        m_thread.reset();
        m_failure = Failure::NoWorker;
        Finish(false);
    }
}

void CCompositeArrangement::RunOnWorker()
{
    bool result = false;
    Failure failure = Failure::Exception;
    LEFTOVERS leftovers;
    // Done is set however the search ends, an exception included, so that no wait blocks. The
    // run's large arrays are taken first (the job may be gone once it is done) and freed after.
    ScopeExit finish([&] {
        m_failure = result ? Failure::None : failure;
        leftovers = std::move(m_leftovers);
        m_leftovers = LEFTOVERS();
        Finish(result);
        Disposal::Free(std::move(leftovers));
    });
    result = RunArrangement(*this);
    failure = m_failure;
}

void CCompositeArrangement::Finish(bool result)
{
    m_result = result;
    // Copied before done is set: from then on the owner may change or destroy the job.
    std::function<void()> completion = m_completion;
    m_done.Set();
    if (completion) {
        try {
            completion();
        } catch (...) {
            // The run has ended either way; a failing notice must not end the worker's process.
        }
    }
}

bool CCompositeArrangement::IsArrangementDone() const
{
    return m_done.IsSet();
}

bool CCompositeArrangement::GetArrangementResult() const
{
    return m_result;
}

void CCompositeArrangement::WaitArrangementDone()
{
    m_done.Wait(vek::INFINITE);
}

void CCompositeArrangement::CancelArrangement()
{
    m_cancel.store(true);
    m_done.Wait(vek::INFINITE);
}

void CCompositeArrangement::SetCompletionCallback(std::function<void()> callback)
{
    // The worker of the last run may still be calling the old notice.
    CancelArrangement();
    m_thread.reset();
    m_completion = std::move(callback);
}

void CCompositeArrangement::SetThreadLauncher(ThreadLauncher launcher)
{
    CancelArrangement();
    m_thread.reset();
    m_launcher = std::move(launcher);
}

// ---- A page's jobs -------------------------------------------------------------------------

void CCompositeArrangementJobs::CancelArrangements()
{
    m_main.CancelArrangement();
    m_second.CancelArrangement();
    for (auto& [number, job] : m_keySetJobs)
        job->CancelArrangement();
}

void CCompositeArrangementJobs::StartArrangements(const CCompositeArrangement::INPUT& plain,
                                                  const CCompositeArrangement::INPUT& perSubject, const START& start)
{
    CancelArrangements();
    m_perSubject = start.perSubject;
    if (start.subjectCount == 0)
        return;
    const auto prepare = [this](CCompositeArrangement& job) {
        if (m_launcher)
            job.SetThreadLauncher(m_launcher);
        if (m_completion)
            job.SetCompletionCallback(m_completion);
    };
    prepare(m_main);
    m_main.StartArrangementJob(plain, start.cellSize, start.subjectCount, start.flags, start.boardSize);
    if (!start.perSubject)
        return;
    const std::int32_t count = start.allSubjects ? start.subjectCount : start.subjectCount - 1;
    prepare(m_second);
    m_second.StartArrangementJob(perSubject, start.cellSize, count, start.flags, start.boardSize);
    for (const auto& [keySet, entry] : perSubject.keySets) {
        auto& job = m_keySetJobs[entry.number];
        if (!job)
            job = std::make_unique<CCompositeArrangement>();
        prepare(*job);
        job->StartArrangementJobForKeySet(perSubject, start.cellSize, count, start.flags, keySet, start.boardSize);
    }
}

bool CCompositeArrangementJobs::AreArrangementsDone(bool needResult) const
{
    const auto ready = [needResult](const CCompositeArrangement& job) {
        return job.IsArrangementDone() && (!needResult || job.GetArrangementResult());
    };
    if (!ready(m_main))
        return false;
    if (!m_perSubject)
        return true;
    if (!ready(m_second))
        return false;
    for (const auto& [number, job] : m_keySetJobs)
        if (!ready(*job))
            return false;
    return true;
}

bool CCompositeArrangementJobs::AreArrangementsSettled() const
{
    if (!m_main.IsArrangementDone() || !m_second.IsArrangementDone())
        return false;
    for (const auto& [number, job] : m_keySetJobs)
        if (!job->IsArrangementDone())
            return false;
    return true;
}

void CCompositeArrangementJobs::WaitForArrangements()
{
    m_main.WaitArrangementDone();
    m_second.WaitArrangementDone();
    for (auto& [number, job] : m_keySetJobs)
        job->WaitArrangementDone();
}
