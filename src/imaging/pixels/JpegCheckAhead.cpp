#include "imaging/pixels/JpegCheckAhead.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace vekImage {

struct JpegCheckAhead::State {
    enum class Step { Waiting, Reading, Read };
    struct File {
        QString path;
        Step step = Step::Waiting;
        bool unwanted = false; // being read when a later list left it out: dropped once read
        JpegReadAhead read;
    };

    State(int threads, int held) : threadCount(std::max(1, threads)), held(std::max(1, held)) {}
    void run();
    // Files being read or read and not taken; under lock.
    int inHand() const;
    std::list<File>::iterator find(const QString& path);

    const int threadCount;
    const int held;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::list<File> files; // in the order the loads ask; under lock
    bool stopping = false; // under lock
    int taken = 0, dropped = 0;
    int droppedInARow = 0; // since a load last took one
    // Reads on until twice as many files as it holds went untaken in a row; under lock.
    bool reading() const { return droppedInARow < 2 * held; }
    std::vector<std::thread> readers;
};

namespace {

// The look-ahead whose files the process's loads take.
std::mutex g_currentLock;
std::shared_ptr<JpegCheckAhead::State> g_current;

// As Bitmap reads a file it checks: the same bytes, the same check.
JpegReadAhead readAndCheck(const QString& path)
{
    JpegReadAhead read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return read;
    read.size = file.size();
    read.modified = file.fileTime(QFileDevice::FileModificationTime);
    if (read.size < 3)
        return read;
    const QByteArray head = file.peek(3);
    read.looksLikeJpeg = looksLikeJpeg(reinterpret_cast<const std::uint8_t*>(head.constData()), std::size_t(head.size()));
    if (!read.looksLikeJpeg)
        return read;
    read.bytes = file.readAll();
    // A file that changed under the read matches no load: the load reads it again.
    if (read.bytes.size() != read.size) {
        read.size = -1;
        read.bytes.clear();
        return read;
    }
    read.checked = checkJpegData(read.bytes, path);
    return read;
}

} // namespace

int JpegCheckAhead::State::inHand() const
{
    return int(std::count_if(files.begin(), files.end(), [](const File& file) { return file.step != Step::Waiting; }));
}

std::list<JpegCheckAhead::State::File>::iterator JpegCheckAhead::State::find(const QString& path)
{
    return std::find_if(files.begin(), files.end(), [&](const File& file) { return file.path == path; });
}

void JpegCheckAhead::State::run()
{
    std::unique_lock hold(lock);
    for (;;) {
        auto next = files.end();
        changed.wait(hold, [&] {
            if (stopping)
                return true;
            if (inHand() >= held)
                return false;
            next = std::find_if(files.begin(), files.end(), [](const File& file) { return file.step == Step::Waiting; });
            return next != files.end();
        });
        if (stopping)
            return;
        next->step = Step::Reading;
        const QString path = next->path;
        hold.unlock();
        JpegReadAhead read = readAndCheck(path);
        hold.lock();
        // A file in hand stays in the list, and its node in place, until it is read.
        if (next->unwanted) {
            files.erase(next);
            ++dropped;
            ++droppedInARow;
        } else {
            next->read = std::move(read);
            next->step = Step::Read;
        }
        changed.notify_all();
    }
}

JpegCheckAhead::JpegCheckAhead(int threads, int held) : m_state(std::make_shared<State>(threads, held))
{
    std::lock_guard hold(g_currentLock);
    if (!g_current)
        g_current = m_state;
}

JpegCheckAhead::~JpegCheckAhead()
{
    {
        std::lock_guard hold(g_currentLock);
        if (g_current == m_state)
            g_current.reset();
    }
    {
        std::lock_guard hold(m_state->lock);
        m_state->stopping = true;
    }
    m_state->changed.notify_all();
    for (std::thread& reader : m_state->readers)
        reader.join();
}

void JpegCheckAhead::readAhead(const std::vector<QString>& paths)
{
    {
        std::lock_guard hold(g_currentLock);
        if (g_current != m_state)
            return;
    }
    State& state = *m_state;
    bool any = false;
    {
        std::lock_guard hold(state.lock);
        for (auto at = state.files.begin(); at != state.files.end();) {
            const bool wanted = std::find(paths.begin(), paths.end(), at->path) != paths.end();
            if (at->step == State::Step::Reading) {
                at->unwanted = !wanted;
                ++at;
                continue;
            }
            if (at->step == State::Step::Read) {
                if (wanted) {
                    ++at;
                    continue;
                }
                ++state.dropped;
                ++state.droppedInARow;
            }
            at = state.files.erase(at);
        }
        if (!state.reading())
            return;
        for (const QString& path : paths) {
            if (state.find(path) != state.files.end())
                continue;
            state.files.push_back({path, State::Step::Waiting, false, {}});
            any = true;
        }
    }
    if (!any)
        return;
    const int wanted = std::min(state.threadCount, int(paths.size()));
    while (int(state.readers.size()) < wanted)
        state.readers.emplace_back([&state] { state.run(); });
    state.changed.notify_all();
}

int JpegCheckAhead::taken() const
{
    std::lock_guard hold(m_state->lock);
    return m_state->taken;
}

int JpegCheckAhead::dropped() const
{
    std::lock_guard hold(m_state->lock);
    return m_state->dropped;
}

bool JpegCheckAhead::isReading() const
{
    std::lock_guard hold(m_state->lock);
    return m_state->reading();
}

int JpegCheckAhead::held() const
{
    std::lock_guard hold(m_state->lock);
    return int(std::count_if(m_state->files.begin(), m_state->files.end(),
                             [](const State::File& file) { return file.step == State::Step::Read; }));
}

std::optional<JpegReadAhead> JpegCheckAhead::take(const QFile& file)
{
    std::shared_ptr<State> current;
    {
        std::lock_guard hold(g_currentLock);
        current = g_current;
    }
    if (!current)
        return std::nullopt;
    const QString path = file.fileName();
    std::unique_lock hold(current->lock);
    auto at = current->find(path);
    if (at == current->files.end())
        return std::nullopt;
    // Not begun: this thread reads it now, sooner than waiting for a reader.
    if (at->step == State::Step::Waiting) {
        current->files.erase(at);
        return std::nullopt;
    }
    current->changed.wait(hold, [&] {
        at = current->find(path);
        return at == current->files.end() || at->step == State::Step::Read || current->stopping;
    });
    if (at == current->files.end() || at->step != State::Step::Read)
        return std::nullopt;
    JpegReadAhead read = std::move(at->read);
    current->files.erase(at);
    ++current->taken;
    current->droppedInARow = 0;
    hold.unlock();
    // A slot came free for the readers.
    current->changed.notify_all();
    if (read.size != file.size() || read.modified != file.fileTime(QFileDevice::FileModificationTime))
        return std::nullopt;
    return read;
}

} // namespace vekImage
