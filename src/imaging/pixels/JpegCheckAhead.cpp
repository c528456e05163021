#include "imaging/pixels/JpegCheckAhead.h"

#include "platform/storage/RegularFile.h"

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
    // Files being read or read and not taken.
    int inHand() const;
    // Files given and not yet read (being read or waiting), those a later list left out aside.
    int toRead() const;
    std::list<File>::iterator find(const QString& path);
    // The next file a reader may begin: end() when none waits, or the look-ahead holds all it
    // may or reads on as many threads as it asked for.
    std::list<File>::iterator nextToRead();
    // Reads on until twice as many files as it holds went untaken in a row.
    bool reading() const { return droppedInARow < 2 * held; }

    // All below under the readers' lock.
    const int threadCount;
    const int held;
    std::list<File> files; // in the order the loads ask
    bool stopping = false;
    int taken = 0, dropped = 0;
    int droppedInARow = 0; // since a load last took one
    int busy = 0; // readers reading a file of it or telling its owner of one read
    int telling = 0; // readers telling its owner of a file read
    FileRead onFileRead;
};

namespace {

// The reader threads, one set for the process: a print run that reads ahead at every Print would
// otherwise start and join them each time, on the interface thread's clock. They serve the
// look-ahead in use and sleep while there is none. Never destroyed: a load may ask for a file
// late in the process's exit; the threads themselves are joined at exit (see JoinAtExit).
struct Readers {
    std::mutex lock;
    // Separate waits, so that a reader finishing a file wakes only a load waiting for one, and a
    // load taking one wakes only a reader that can read the next.
    std::condition_variable readerWake;
    std::condition_variable takerWake;
    int readersWaiting = 0;
    int takersWaiting = 0; // loads waiting for a file being read, and owners waiting for the readers to let go
    std::shared_ptr<JpegCheckAhead::State> current; // the look-ahead whose files the loads take
    std::vector<std::thread> threads;
    int wanted = 0; // the most threads a look-ahead asked for
    bool starting = false; // a thread started that will start the rest
    bool quitting = false;

    void run();
    void startUpTo(int count);
    void startOne();
    // Until no reader is telling the owner of `state` of a file read.
    void waitIdle(std::unique_lock<std::mutex>& hold, const JpegCheckAhead::State& state);
};

Readers& readers()
{
    static Readers* const all = new Readers;
    return *all;
}

// Joins the readers as the process exits, so that none is left reading (a file in hand is
// finished first) while the statics a read uses go, and none is left for the leak check.
struct JoinAtExit {
    ~JoinAtExit()
    {
        Readers& all = readers();
        {
            std::lock_guard hold(all.lock);
            all.quitting = true;
        }
        all.readerWake.notify_all();
        for (std::thread& reader : all.threads)
            reader.join();
    }
};

// As Bitmap reads a file it checks: the same bytes, the same check.
JpegReadAhead readAndCheck(const QString& path)
{
    JpegReadAhead read;
    QFile file;
    if (!storage::openRegularFile(file, path, nullptr))
        return read;
    read.size = file.size();
    read.modified = file.fileTime(QFileDevice::FileModificationTime);
    if (read.size < 3)
        return read;
    const QByteArray head = file.peek(3);
    read.looksLikeJpeg = looksLikeJpeg(reinterpret_cast<const std::uint8_t*>(head.constData()), std::size_t(head.size()));
    if (!read.looksLikeJpeg)
        return read;
    // The file as it was at one moment, as a load without the look-ahead reads it: one written
    // over while it is read is read again. A file that changed since its size was taken matches
    // no load: the load reads it again.
    if (!storage::readRegularFile(path, kMaxPictureFileBytes, &read.bytes, nullptr) || read.bytes.size() != read.size) {
        read.size = -1;
        read.bytes.clear();
        return read;
    }
    read.checked = checkJpegData(read.bytes, path);
    return read;
}

void Readers::run()
{
    std::unique_lock hold(lock);
    // The first thread starts the rest, all at once rather than each the next: under load each
    // start waits its turn for a core. Loads get the lock between two starts.
    while (int(threads.size()) < wanted && !quitting) {
        startOne();
        hold.unlock();
        hold.lock();
    }
    starting = false;
    for (;;) {
        std::shared_ptr<JpegCheckAhead::State> state;
        auto next = std::list<JpegCheckAhead::State::File>::iterator();
        for (;;) {
            if (quitting)
                return;
            if ((state = current) && (next = state->nextToRead()) != state->files.end())
                break;
            ++readersWaiting;
            readerWake.wait(hold);
            --readersWaiting;
        }
        next->step = JpegCheckAhead::State::Step::Reading;
        ++state->busy;
        const QString path = next->path;
        hold.unlock();
        JpegReadAhead read = readAndCheck(path);
        hold.lock();
        // A file in hand stays in the list, and its node in place, until it is read.
        const bool keep = !next->unwanted && !state->stopping;
        if (keep) {
            next->read = std::move(read);
            next->step = JpegCheckAhead::State::Step::Read;
        } else {
            if (next->unwanted)
                ++state->droppedInARow;
            state->files.erase(next);
            ++state->dropped;
        }
        if (takersWaiting > 0)
            takerWake.notify_all();
        if (keep && state->onFileRead) {
            // Told outside the lock, so that the owner may ask the look-ahead what it holds; the
            // owner's destructor waits for it (telling).
            const int held = int(std::count_if(state->files.begin(), state->files.end(), [](const auto& file) {
                return file.step == JpegCheckAhead::State::Step::Read;
            }));
            const int toRead = state->toRead();
            ++state->telling;
            hold.unlock();
            state->onFileRead(held, toRead);
            hold.lock();
            if (--state->telling == 0 && takersWaiting > 0)
                takerWake.notify_all();
        }
        --state->busy;
    }
}

void Readers::startUpTo(int count)
{
    wanted = std::max(wanted, count);
    if (int(threads.size()) < wanted && !starting)
        startOne();
}

// The look-ahead's owner starts one thread, which starts the rest: the owner pays for one.
void Readers::startOne()
{
    static JoinAtExit joinAtExit;
    starting = true;
    threads.emplace_back([this] { run(); });
}

void Readers::waitIdle(std::unique_lock<std::mutex>& hold, const JpegCheckAhead::State& state)
{
    while (state.telling > 0) {
        ++takersWaiting;
        takerWake.wait(hold);
        --takersWaiting;
    }
}

} // namespace

int JpegCheckAhead::State::inHand() const
{
    return int(std::count_if(files.begin(), files.end(), [](const File& file) { return file.step != Step::Waiting; }));
}

int JpegCheckAhead::State::toRead() const
{
    return int(std::count_if(files.begin(), files.end(),
                             [](const File& file) { return file.step != Step::Read && !file.unwanted; }));
}

std::list<JpegCheckAhead::State::File>::iterator JpegCheckAhead::State::find(const QString& path)
{
    return std::find_if(files.begin(), files.end(), [&](const File& file) { return file.path == path; });
}

std::list<JpegCheckAhead::State::File>::iterator JpegCheckAhead::State::nextToRead()
{
    if (stopping || busy >= threadCount || inHand() >= held)
        return files.end();
    return std::find_if(files.begin(), files.end(), [](const File& file) { return file.step == Step::Waiting; });
}

JpegCheckAhead::JpegCheckAhead(int threads, int held) : m_state(std::make_shared<State>(threads, held))
{
    Readers& all = readers();
    std::lock_guard hold(all.lock);
    if (!all.current)
        all.current = m_state;
}

JpegCheckAhead::~JpegCheckAhead()
{
    Readers& all = readers();
    std::unique_lock hold(all.lock);
    if (all.current == m_state)
        all.current.reset();
    m_state->stopping = true;
    // A load waiting for one of its files reads it itself.
    if (all.takersWaiting > 0)
        all.takerWake.notify_all();
    // Files being read are dropped by their readers as their reads end (the state lives on with
    // them): an Abort need not wait for a large photo's check. A reader already telling the owner
    // of a file is waited for; no later one tells anything.
    all.waitIdle(hold, *m_state);
    m_state->files.remove_if([](const State::File& file) { return file.step != State::Step::Reading; });
    m_state->onFileRead = nullptr;
}

void JpegCheckAhead::setOnFileRead(FileRead notify)
{
    Readers& all = readers();
    std::unique_lock hold(all.lock);
    all.waitIdle(hold, *m_state);
    m_state->onFileRead = std::move(notify);
}

void JpegCheckAhead::readAhead(const std::vector<QString>& paths)
{
    Readers& all = readers();
    State& state = *m_state;
    int wakes = 0;
    bool wakeAll = false;
    {
        std::lock_guard hold(all.lock);
        if (all.current != m_state || all.quitting)
            return;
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
        bool any = false;
        for (const QString& path : paths) {
            if (state.find(path) != state.files.end())
                continue;
            state.files.push_back({path, State::Step::Waiting, false, {}});
            any = true;
        }
        if (!any)
            return;
        // Threads already started serve it first; new ones begin reading as they start.
        const int waiting = int(std::count_if(state.files.begin(), state.files.end(),
                                              [](const State::File& file) { return file.step == State::Step::Waiting; }));
        const int canBegin = std::min({waiting, state.held - state.inHand(), state.threadCount - state.busy});
        wakes = std::min(canBegin, all.readersWaiting);
        wakeAll = wakes > 0 && wakes == all.readersWaiting;
        all.startUpTo(std::min(state.threadCount, int(paths.size())));
    }
    if (wakeAll)
        all.readerWake.notify_all();
    else
        for (int i = 0; i < wakes; ++i)
            all.readerWake.notify_one();
}

int JpegCheckAhead::taken() const
{
    std::lock_guard hold(readers().lock);
    return m_state->taken;
}

int JpegCheckAhead::dropped() const
{
    std::lock_guard hold(readers().lock);
    return m_state->dropped;
}

bool JpegCheckAhead::isReading() const
{
    std::lock_guard hold(readers().lock);
    return m_state->reading();
}

bool JpegCheckAhead::holdsToDecode(const QString& path) const
{
    std::lock_guard hold(readers().lock);
    const auto at = m_state->find(path);
    if (at == m_state->files.end() || at->step != State::Step::Read)
        return false;
    const JpegReadAhead& read = at->read;
    return read.size >= 0 && (!read.looksLikeJpeg || read.checked.status != DecodeStatus::Ok);
}

int JpegCheckAhead::held() const
{
    std::lock_guard hold(readers().lock);
    return int(std::count_if(m_state->files.begin(), m_state->files.end(),
                             [](const State::File& file) { return file.step == State::Step::Read; }));
}

int JpegCheckAhead::beingRead() const
{
    std::lock_guard hold(readers().lock);
    return int(std::count_if(m_state->files.begin(), m_state->files.end(),
                             [](const State::File& file) { return file.step == State::Step::Reading; }));
}

int JpegCheckAhead::readerThreads()
{
    std::lock_guard hold(readers().lock);
    return int(readers().threads.size());
}

std::optional<JpegReadAhead> JpegCheckAhead::take(const QString& path, const QFile& file)
{
    Readers& all = readers();
    std::unique_lock hold(all.lock);
    const std::shared_ptr<State> current = all.current;
    if (!current)
        return std::nullopt;
    auto at = current->find(path);
    if (at == current->files.end())
        return std::nullopt;
    // Not begun: this thread reads it now, sooner than waiting for a reader.
    if (at->step == State::Step::Waiting) {
        current->files.erase(at);
        return std::nullopt;
    }
    while (at != current->files.end() && at->step != State::Step::Read && !current->stopping) {
        ++all.takersWaiting;
        all.takerWake.wait(hold);
        --all.takersWaiting;
        at = current->find(path);
    }
    if (at == current->files.end() || at->step != State::Step::Read)
        return std::nullopt;
    JpegReadAhead read = std::move(at->read);
    current->files.erase(at);
    ++current->taken;
    current->droppedInARow = 0;
    // A slot came free: one sleeping reader reads the next file, when one waits for it.
    const bool wake = all.readersWaiting > 0 && current->nextToRead() != current->files.end();
    hold.unlock();
    if (wake)
        all.readerWake.notify_one();
    if (read.size != file.size() || read.modified != file.fileTime(QFileDevice::FileModificationTime))
        return std::nullopt;
    return read;
}

} // namespace vekImage
