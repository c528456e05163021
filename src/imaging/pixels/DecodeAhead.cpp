#include "imaging/pixels/DecodeAhead.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vekImage {

namespace {

// A file as it was when its decode began: a load takes the decode only of the same file.
struct DecodeStamp {
    bool exists = false;
    qint64 size = -1;
    QDateTime modified;

    static DecodeStamp of(const QString& path)
    {
        const QFileInfo info(path);
        DecodeStamp stamp;
        stamp.exists = info.exists();
        if (stamp.exists) {
            stamp.size = info.size();
            stamp.modified = info.lastModified();
        }
        return stamp;
    }
    bool operator==(const DecodeStamp& o) const { return exists == o.exists && size == o.size && modified == o.modified; }
};

bool sameDecodeOptions(const DecodeOptions& a, const DecodeOptions& b)
{
    return a.draftBytes == b.draftBytes && a.keepJpeg == b.keepJpeg && a.keepPng == b.keepPng;
}

struct DecodeJob {
    QString path;
    DecodeOptions options;
    // Set when the decode is dropped: the decode stops at its next stage.
    std::atomic<bool> cancelled{false};
    // Under the decoders' lock.
    bool begun = false;
    bool ended = false;
    DecodeStamp stamp;
    DecodeResult result;
};

} // namespace

struct DecodeAhead::State {
    // All under the decoders' lock.
    std::shared_ptr<DecodeJob> job; // the decode given last, until taken or dropped
    int taken = 0, dropped = 0;
    int telling = 0; // decoders telling the owner of a decode that ended
    std::function<void()> onDecoded;
};

namespace {

// The process's decoding threads: a print run that decodes ahead at every Print would otherwise
// start and join one each time. They outlive the hand-overs, so that a decode a run left (its
// Abort) ends in the background. Never destroyed; the threads are joined at exit.
struct Decoders {
    // A dropped decode still running keeps its thread until its next stage: a later hand-over's
    // decode takes another, up to this many at once.
    static constexpr std::size_t kMaxThreads = 4;

    std::mutex lock;
    std::condition_variable decoderWake;
    std::condition_variable takerWake;
    std::deque<std::pair<std::shared_ptr<DecodeAhead::State>, std::shared_ptr<DecodeJob>>> queue;
    std::shared_ptr<DecodeAhead::State> current;
    std::vector<std::thread> threads;
    int idle = 0;
    bool quitting = false;

    void run();
    void startOne();
    // Drops the state's decode: a queued one goes at once, a running one as it ends.
    void drop(DecodeAhead::State& state);
};

Decoders& decoders()
{
    static Decoders* const all = new Decoders;
    return *all;
}

// Joins the decoders as the process exits, so that none is left decoding while the statics a
// decode uses go, and none is left for the leak check. A decode in hand ends first.
struct JoinDecodersAtExit {
    ~JoinDecodersAtExit()
    {
        Decoders& all = decoders();
        {
            std::lock_guard hold(all.lock);
            all.quitting = true;
            all.queue.clear();
        }
        all.decoderWake.notify_all();
        all.takerWake.notify_all();
        for (std::thread& decoder : all.threads)
            decoder.join();
    }
};

void Decoders::startOne()
{
    static JoinDecodersAtExit joinAtExit;
    threads.emplace_back([this] { run(); });
}

void Decoders::drop(DecodeAhead::State& state)
{
    if (!state.job)
        return;
    state.job->cancelled = true;
    queue.erase(std::remove_if(queue.begin(), queue.end(), [&](const auto& queued) { return queued.second == state.job; }),
                queue.end());
    ++state.dropped;
    state.job.reset();
}

void Decoders::run()
{
    std::unique_lock hold(lock);
    for (;;) {
        while (queue.empty() && !quitting) {
            ++idle;
            decoderWake.wait(hold);
            --idle;
        }
        if (quitting)
            return;
        {
            const auto [state, job] = std::move(queue.front());
            queue.pop_front();
            job->begun = true;
            hold.unlock();
            const DecodeStamp stamp = DecodeStamp::of(job->path);
            DecodeOptions options = job->options;
            DecodeJob* const self = job.get();
            options.progress = [self](int, int) { return !self->cancelled.load(); };
            DecodeResult result = job->cancelled ? DecodeResult{DecodeStatus::Cancelled, {}, {}} : decodeImageFile(job->path, options);
            hold.lock();
            job->ended = true;
            // A dropped decode's pixels go with the job, as this thread lets go of it.
            if (state->job == job) {
                job->stamp = stamp;
                job->result = std::move(result);
            }
            takerWake.notify_all();
            if (state->job == job && state->onDecoded) {
                // Told outside the lock, so that the owner may ask the hand-over of it; the
                // owner's destructor waits for it (telling).
                ++state->telling;
                const std::function<void()> notify = state->onDecoded;
                hold.unlock();
                notify();
                hold.lock();
                if (--state->telling == 0)
                    takerWake.notify_all();
            }
        }
    }
}

} // namespace

DecodeAhead::DecodeAhead() : m_state(std::make_shared<State>())
{
    Decoders& all = decoders();
    std::lock_guard hold(all.lock);
    if (!all.current)
        all.current = m_state;
}

DecodeAhead::~DecodeAhead()
{
    Decoders& all = decoders();
    std::unique_lock hold(all.lock);
    if (all.current == m_state)
        all.current.reset();
    all.drop(*m_state);
    // A load waiting for the dropped decode decodes the file itself.
    all.takerWake.notify_all();
    while (m_state->telling > 0)
        all.takerWake.wait(hold);
    m_state->onDecoded = nullptr;
}

DecodeOptions DecodeAhead::loadOptions(std::int64_t draftBytes)
{
    DecodeOptions options;
    options.draftBytes = std::max<std::int64_t>(draftBytes, 0);
    options.keepJpeg = true;
    options.keepPng = true;
    return options;
}

void DecodeAhead::setOnDecoded(std::function<void()> notify)
{
    Decoders& all = decoders();
    std::unique_lock hold(all.lock);
    while (m_state->telling > 0)
        all.takerWake.wait(hold);
    m_state->onDecoded = std::move(notify);
}

void DecodeAhead::decode(const QString& path, const DecodeOptions& options)
{
    Decoders& all = decoders();
    {
        std::lock_guard hold(all.lock);
        all.drop(*m_state);
        if (all.current != m_state || all.quitting)
            return;
        auto job = std::make_shared<DecodeJob>();
        job->path = path;
        job->options = options;
        job->options.progress = nullptr;
        m_state->job = job;
        all.queue.emplace_back(m_state, std::move(job));
        if (all.idle == 0 && all.threads.size() < Decoders::kMaxThreads)
            all.startOne();
    }
    all.decoderWake.notify_one();
}

bool DecodeAhead::isDecoded() const
{
    std::lock_guard hold(decoders().lock);
    return !m_state->job || m_state->job->ended;
}

int DecodeAhead::taken() const
{
    std::lock_guard hold(decoders().lock);
    return m_state->taken;
}

int DecodeAhead::dropped() const
{
    std::lock_guard hold(decoders().lock);
    return m_state->dropped;
}

std::optional<DecodeResult> DecodeAhead::take(const QString& path, const DecodeOptions& options)
{
    Decoders& all = decoders();
    std::unique_lock hold(all.lock);
    const std::shared_ptr<State> state = all.current;
    if (!state || !state->job || state->job->path != path)
        return std::nullopt;
    const std::shared_ptr<DecodeJob> job = state->job;
    // Asked with other options (a draft of the same file, on another thread), the load decodes
    // what it asked for; the decode stays for the load it was made for.
    if (!sameDecodeOptions(job->options, options))
        return std::nullopt;
    // Not begun: this thread decodes it now, sooner than waiting for a decoder.
    if (!job->begun) {
        all.drop(*state);
        return std::nullopt;
    }
    while (state->job == job && !job->ended && !all.quitting)
        all.takerWake.wait(hold);
    if (state->job != job || !job->ended)
        return std::nullopt;
    state->job.reset();
    // A file changed since the decode began is decoded again by the load.
    if (job->result.status == DecodeStatus::Cancelled || !(DecodeStamp::of(path) == job->stamp)) {
        ++state->dropped;
        return std::nullopt;
    }
    ++state->taken;
    return std::move(job->result);
}

} // namespace vekImage
