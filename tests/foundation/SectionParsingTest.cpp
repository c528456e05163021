// The parsing of sections read ahead: each taken section gives its section word, parsed, or throws at its
// turn what reading or parsing it threw, with or without workers; a section not read ahead is
// read and parsed when taken; nothing a worker fills is touched before it is done; and the
// opening thread, waiting, parses what no worker has begun.
#include "foundation/SectionParsing.h"

#include "foundation/Exceptions.h"
#include "foundation/StorageSections.h"

#include "PageFaultCount.h"
#include "ThreadCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::uint32_t kCreate = storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE | storage::STGM_CREATE;

// A compound file in memory with streams "A" (bytes 1 2 3 4), "B" (8 bytes) and "Big"
// (300 KB), opened for reading.
storage::StoragePtr makeRoot()
{
    auto file = std::make_shared<storage::MemoryFile>();
    storage::StoragePtr root;
    EXPECT_EQ(storage::createDocfileOnMemory(file, kCreate, &root), S_OK);
    auto put = [&](const QString& name, const QByteArray& bytes) {
        storage::StreamPtr stream;
        ASSERT_EQ(root->createStream(name, kCreate, &stream), S_OK);
        std::uint32_t done = 0;
        ASSERT_EQ(stream->write(bytes.constData(), std::uint32_t(bytes.size()), &done), S_OK);
    };
    put(QStringLiteral("A"), QByteArray::fromHex("01020304"));
    put(QStringLiteral("B"), QByteArray::fromHex("0102030405060708"));
    put(QStringLiteral("Big"), QByteArray(300 * 1024, '\x05'));
    EXPECT_EQ(root->commit(), S_OK);
    return root;
}

std::function<storage::StreamPtr()> opener(const storage::StoragePtr& root, const QString& name)
{
    return [root, name] {
        storage::StreamPtr stream;
        TryOpenStream(root, name, &stream);
        return stream;
    };
}

// Sums the bytes it reads into total.
SectionParsing::Parse summing(std::atomic<int>& total)
{
    return [&total](vek::ArchiveMemory& archive, const QByteArray& bytes) {
        int sum = 0;
        for (qsizetype i = 0; i < bytes.size(); ++i)
            sum += archive.ReadByte();
        total += sum;
    };
}

// A parse that, once begun, waits until released (at most half a minute), as a long one would.
struct HeldParse {
    std::mutex lock;
    std::condition_variable changed;
    bool begun = false, released = false;
    std::atomic<bool> ended{false};

    SectionParsing::Parse parse()
    {
        return [this](vek::ArchiveMemory&, const QByteArray&) {
            std::unique_lock<std::mutex> hold(lock);
            begun = true;
            changed.notify_all();
            changed.wait_for(hold, std::chrono::seconds(30), [&] { return released; });
            ended = true;
        };
    }
    bool waitUntilBegun()
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(30), [&] { return begun; });
    }
    void release()
    {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        changed.notify_all();
    }
};

struct Arrangement {
    const char* name;
    int workers;
    std::size_t parallelFrom;
    std::size_t keptWorkersBelow = SectionParsing::kKeptWorkersBelow;
};
// Serial, shared from the first byte with the kept workers and with threads of the parsing's
// own (as a large job's), and serial because the sections stay below the threshold.
constexpr Arrangement kArrangements[] = {{"no workers", 0, 0},
                                         {"shared", 3, 0},
                                         {"shared, threads of its own", 3, 0, 0},
                                         {"below the threshold", 3, 1u << 30}};

TEST(SectionParsingTest, TakenSectionsAreParsedOnceAndGiveTheirBytes)
{
    const storage::StoragePtr root = makeRoot();
    for (const Arrangement& setup : kArrangements) {
        SCOPED_TRACE(setup.name);
        std::atomic<int> a{0}, b{0}, big{0};
        SectionParsing parsing(setup.workers, setup.parallelFrom, setup.keptWorkersBelow);
        parsing.Prefetch(QStringLiteral("Big"), opener(root, QStringLiteral("Big")), summing(big),
                         SectionParsing::Thread::Opening);
        parsing.Prefetch(QStringLiteral("A"), opener(root, QStringLiteral("A")), summing(a));
        // A key read ahead twice is read once.
        parsing.Prefetch(QStringLiteral("A"), opener(root, QStringLiteral("A")), summing(a));
        // Absent: not held, and its turn finds it absent too.
        parsing.Prefetch(QStringLiteral("None"), opener(root, QStringLiteral("None")), summing(a));
        EXPECT_FALSE(parsing.Holds(QStringLiteral("None")));
        parsing.ParseOwn();

        EXPECT_EQ(parsing.Take(QStringLiteral("A")), 0x0201); // the section word: the first two bytes
        EXPECT_EQ(a, 10);
        EXPECT_FALSE(parsing.Holds(QStringLiteral("A")));
        EXPECT_EQ(parsing.Take(QStringLiteral("Big")), 0x0505);
        EXPECT_EQ(big, 300 * 1024 * 5);
        // Not read ahead: read and parsed when taken.
        storage::StreamPtr stream;
        ASSERT_TRUE(TryOpenStream(root, QStringLiteral("B"), &stream));
        EXPECT_EQ(ReadParsedSection(&parsing, QStringLiteral("B"), stream, summing(b)), 0x0201);
        EXPECT_EQ(b, 36);
        EXPECT_EQ(a, 10);
    }
}

TEST(SectionParsingTest, WhatAParseOrAnOpenThrowsIsThrownWhenTheSectionIsTaken)
{
    const storage::StoragePtr root = makeRoot();
    for (const Arrangement& setup : kArrangements) {
        SCOPED_TRACE(setup.name);
        SectionParsing parsing(setup.workers, setup.parallelFrom, setup.keptWorkersBelow);
        parsing.Prefetch(QStringLiteral("Big"), opener(root, QStringLiteral("Big")),
                         [](vek::ArchiveMemory&, const QByteArray&) {});
        // The archive's own exception, past the end of the stream.
        parsing.Prefetch(QStringLiteral("A"), opener(root, QStringLiteral("A")),
                         [](vek::ArchiveMemory& archive, const QByteArray&) { archive.ReadDouble(); });
        parsing.Prefetch(QStringLiteral("B"), opener(root, QStringLiteral("B")),
                         [](vek::ArchiveMemory&, const QByteArray&) { throw std::out_of_range("B"); });
        parsing.Prefetch(QStringLiteral("Unopened"),
                         []() -> storage::StreamPtr { throw CMyException(STG_E_DOCFILECORRUPT, "hr", __FILE__, __LINE__); },
                         [](vek::ArchiveMemory&, const QByteArray&) { ADD_FAILURE() << "parsed what was not read"; });
        parsing.ParseOwn();
        EXPECT_THROW(parsing.Take(QStringLiteral("A")), vek::ArchiveException);
        EXPECT_THROW(parsing.Take(QStringLiteral("B")), std::out_of_range);
        try {
            parsing.Take(QStringLiteral("Unopened"));
            ADD_FAILURE() << "no exception";
        } catch (const CMyException& error) {
            EXPECT_EQ(error.Error(), STG_E_DOCFILECORRUPT);
        }
        EXPECT_NO_THROW(parsing.Take(QStringLiteral("Big")));
    }
}

TEST(SectionParsingTest, SettledParsesAreDoneAndSectionsNeverTakenAreLeftBehind)
{
    const storage::StoragePtr root = makeRoot();
    for (const Arrangement& setup : kArrangements) {
        SCOPED_TRACE(setup.name);
        std::atomic<int> a{0}, b{0}, big{0};
        {
            SectionParsing parsing(setup.workers, setup.parallelFrom, setup.keptWorkersBelow);
            parsing.Prefetch(QStringLiteral("Big"), opener(root, QStringLiteral("Big")), summing(big));
            parsing.Prefetch(QStringLiteral("Q/A"), opener(root, QStringLiteral("A")), summing(a));
            parsing.Prefetch(QStringLiteral("Q/B"), opener(root, QStringLiteral("B")), summing(b));
            // What the parses under "Q/" fill may now be emptied: they are done, and still held.
            parsing.Settle(u"Q/");
            EXPECT_EQ(a, 10);
            EXPECT_EQ(b, 36);
            EXPECT_TRUE(parsing.Holds(QStringLiteral("Q/A")));
            // An open that fails leaves the rest untaken: the parsing ends all the same.
        }
        EXPECT_EQ(a, 10);
        EXPECT_EQ(b, 36);
    }
}

TEST(SectionParsingTest, TheOpeningThreadTakesOnParsesNoWorkerHasBegunWhileItWaits)
{
    // One worker, busy with A until B is parsed: only the opening thread, waiting for A, can
    // parse B. (Without it, A would give up at its deadline and the test fail.)
    const storage::StoragePtr root = makeRoot();
    std::mutex lock;
    std::condition_variable changed;
    bool aBegun = false;
    bool bParsed = false;
    std::thread::id bThread;
    SectionParsing parsing(1, 0);
    parsing.Prefetch(QStringLiteral("A"), opener(root, QStringLiteral("A")), [&](vek::ArchiveMemory&, const QByteArray&) {
        std::unique_lock<std::mutex> hold(lock);
        aBegun = true;
        changed.notify_all();
        if (!changed.wait_for(hold, std::chrono::seconds(30), [&] { return bParsed; }))
            throw std::runtime_error("B was never parsed");
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), [&] { return aBegun; }));
    }
    parsing.Prefetch(QStringLiteral("B"), opener(root, QStringLiteral("B")), [&](vek::ArchiveMemory&, const QByteArray&) {
        std::lock_guard<std::mutex> hold(lock);
        bParsed = true;
        bThread = std::this_thread::get_id();
        changed.notify_all();
    });
    EXPECT_NO_THROW(parsing.Take(QStringLiteral("A")));
    EXPECT_EQ(bThread, std::this_thread::get_id());
    EXPECT_NO_THROW(parsing.Take(QStringLiteral("B")));
}

TEST(SectionParsingTest, ParsingsAtOnceAndOneAfterAnotherShareTheWorkersAndEachEndsWithItsOwn)
{
    // Opens in a row and side by side (more workers asked for at once than any open had before):
    // each parsing's sections are parsed once and in full, and each ends with its parses done;
    // the workers go on to the next parsing's sections touching nothing of it (AddressSanitizer
    // and ThreadSanitizer see a worker that does).
    constexpr int kOpens = 4;
    constexpr int kRounds = 15;
    std::atomic<int> wrong{0};
    auto opens = [&](const storage::StoragePtr& root) {
        for (int round = 0; round < kRounds; ++round) {
            std::atomic<int> a{0}, b{0}, big{0};
            {
                SectionParsing parsing(3, 0);
                parsing.Prefetch(QStringLiteral("Big"), opener(root, QStringLiteral("Big")), summing(big));
                parsing.Prefetch(QStringLiteral("A"), opener(root, QStringLiteral("A")), summing(a));
                parsing.Prefetch(QStringLiteral("B"), opener(root, QStringLiteral("B")), summing(b));
                // Every other round goes without taking its sections, as a failed open does.
                if (round % 2 == 0) {
                    parsing.Take(QStringLiteral("A"));
                    parsing.Take(QStringLiteral("Big"));
                    parsing.Take(QStringLiteral("B"));
                    if (a != 10 || b != 36 || big != 300 * 1024 * 5)
                        ++wrong;
                }
            }
            if (a > 10 || b > 36 || big > 300 * 1024 * 5)
                ++wrong;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kOpens; ++i)
        threads.emplace_back(opens, makeRoot()); // a file of its own: one file is read by one thread
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST(SectionParsingTest, ALargeJobsWorkersAreThreadsOfItsOwnThatEndAfterItWhetherTheyHadAParseOrNot)
{
    // Four workers for one section of a large job: most of them never have a parse, and sleep
    // until the parsing ends. Each ends on its own after it, none left waiting.
    const storage::StoragePtr root = makeRoot();
    const int before = threadcount::ofThisProcess();
    ASSERT_GT(before, 0);
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> a{0};
        {
            SectionParsing parsing(4, 0, 0);
            parsing.Prefetch(QStringLiteral("A"), opener(root, QStringLiteral("A")), summing(a));
            if (round != 1)
                parsing.Take(QStringLiteral("A"));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (threadcount::ofThisProcess() > before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_LE(threadcount::ofThisProcess(), before) << "round " << round;
    }
}

TEST(SectionParsingTest, ASmallJobsWorkersStayForTheNextOpenAndEachSectionGoesToTheSameOne)
{
    // Opens of the same small job in a row: the workers started for the first are the next
    // ones' (no thread more), and each section is parsed on the same worker every time, the
    // longest one on a worker of its own.
    const storage::StoragePtr root = makeRoot();
    std::map<QString, std::thread::id> first;
    int threadsAfterFirst = 0;
    for (int round = 0; round < 4; ++round) {
        std::mutex lock;
        std::condition_variable changed;
        std::map<QString, std::thread::id> parsedOn;
        auto recording = [&](const QString& key) {
            return [&, key](vek::ArchiveMemory&, const QByteArray&) {
                std::lock_guard<std::mutex> hold(lock);
                parsedOn[key] = std::this_thread::get_id();
                changed.notify_all();
            };
        };
        {
            SectionParsing parsing(3, 0);
            for (const QString& key : {QStringLiteral("Big"), QStringLiteral("A"), QStringLiteral("B")})
                parsing.Prefetch(key, opener(root, key), recording(key));
            // Taken once the workers have parsed them all: a section taken earlier may be the
            // opening thread's.
            std::unique_lock<std::mutex> hold(lock);
            ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), [&] { return parsedOn.size() == 3; }));
        }
        for (const auto& [key, thread] : parsedOn)
            EXPECT_NE(thread, std::this_thread::get_id()) << qPrintable(key);
        EXPECT_NE(parsedOn[QStringLiteral("Big")], parsedOn[QStringLiteral("A")]);
        EXPECT_NE(parsedOn[QStringLiteral("Big")], parsedOn[QStringLiteral("B")]);
        if (round == 0) {
            first = parsedOn;
            threadsAfterFirst = threadcount::ofThisProcess();
        } else {
            EXPECT_EQ(parsedOn, first) << "round " << round;
            EXPECT_LE(threadcount::ofThisProcess(), threadsAfterFirst) << "round " << round;
        }
    }
}

TEST(SectionParsingTest, AParseHandedToABusyWorkerIsLeftAloneOnceItsParsingHasEnded)
{
    // One kept worker, held by an open's parse while a second open hands it a section and ends
    // without taking it (a failed open): when the worker comes to that section, its parsing and
    // its bytes are gone, and it is never parsed (AddressSanitizer sees a worker that touches it).
    const storage::StoragePtr root = makeRoot(), other = makeRoot();
    HeldParse held;
    std::atomic<int> b{0};
    SectionParsing holding(1, 0);
    holding.Prefetch(QStringLiteral("A"), opener(root, QStringLiteral("A")), held.parse());
    ASSERT_TRUE(held.waitUntilBegun());
    {
        SectionParsing failing(1, 0);
        failing.Prefetch(QStringLiteral("B"), opener(other, QStringLiteral("B")), summing(b));
    }
    held.release();
    EXPECT_NO_THROW(holding.Take(QStringLiteral("A")));
    // The worker has come to the section by now or will soon: another parse handed to it after
    // the section runs after it.
    std::atomic<int> after{0};
    {
        SectionParsing next(1, 0);
        next.Prefetch(QStringLiteral("A"), opener(other, QStringLiteral("A")), summing(after));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (after == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        next.Take(QStringLiteral("A"));
    }
    EXPECT_EQ(after, 10);
    EXPECT_EQ(b, 0);
}

TEST(SectionParsingTest, AParseAWorkerHasBegunEndsBeforeTheParsingDoes)
{
    // An open that fails while a worker parses a section it never takes: the parsing waits for
    // that parse, which fills a collection that goes with the document, before it goes.
    const storage::StoragePtr root = makeRoot();
    HeldParse held;
    bool ending = false;
    std::thread releaser;
    {
        SectionParsing parsing(1, 0);
        parsing.Prefetch(QStringLiteral("A"), opener(root, QStringLiteral("A")), held.parse());
        ASSERT_TRUE(held.waitUntilBegun());
        // The parse is let go only as the parsing ends.
        releaser = std::thread([&] {
            std::unique_lock<std::mutex> hold(held.lock);
            held.changed.wait(hold, [&] { return ending; });
            held.released = true;
            held.changed.notify_all();
        });
        std::lock_guard<std::mutex> hold(held.lock);
        ending = true;
        held.changed.notify_all();
    }
    EXPECT_TRUE(held.ended);
    releaser.join();
}

TEST(SectionParsingTest, ALargeJobsOpenAsksHugePagesForTheOpeningThreadsHeapWhileItLasts)
{
    if (pagefaults::kSanitized)
        GTEST_SKIP() << "the sanitizer's allocator keeps no blocks in the program break's heap";
    if (!pagefaults::hugePagesOnAdvice())
        GTEST_SKIP() << "this system gives no huge pages on advice only";
    auto* block = static_cast<char*>(std::malloc(1000));
    ASSERT_NE(block, nullptr);
    if (static_cast<void*>(block) >= sbrk(0))
        GTEST_SKIP() << "this process's main heap is not the program break's";
    std::memset(block, 3, 1000);
    auto file = std::make_shared<storage::MemoryFile>();
    storage::StoragePtr root;
    ASSERT_EQ(storage::createDocfileOnMemory(file, kCreate, &root), S_OK);
    storage::StreamPtr stream;
    ASSERT_EQ(root->createStream(QStringLiteral("Large"), kCreate, &stream), S_OK);
    const QByteArray large(SectionParsing::kOwnHugePagesFrom + 4096, '\x01');
    std::uint32_t done = 0;
    ASSERT_EQ(stream->write(large.constData(), std::uint32_t(large.size()), &done), S_OK);
    stream.reset();
    ASSERT_EQ(root->commit(), S_OK);
    const storage::StoragePtr small = makeRoot();

    for (const Arrangement& setup : kArrangements) {
        SCOPED_TRACE(setup.name);
        std::atomic<int> sum{0};
        {
            // A small job's open leaves the heap as it is.
            SectionParsing parsing(setup.workers, setup.parallelFrom, setup.keptWorkersBelow);
            parsing.Prefetch(QStringLiteral("Big"), opener(small, QStringLiteral("Big")), summing(sum),
                             SectionParsing::Thread::Opening);
            parsing.ParseOwn();
            EXPECT_FALSE(pagefaults::hugePagesAsked(block));
        }
        {
            SectionParsing parsing(setup.workers, setup.parallelFrom, setup.keptWorkersBelow);
            parsing.Prefetch(QStringLiteral("Large"), opener(root, QStringLiteral("Large")), summing(sum),
                             SectionParsing::Thread::Opening);
            EXPECT_TRUE(pagefaults::hugePagesAsked(block));
            parsing.ParseOwn();
            EXPECT_EQ(parsing.Take(QStringLiteral("Large")), 0x0101);
        }
        EXPECT_FALSE(pagefaults::hugePagesAsked(block)) << "withdrawn as the parsing ends";
        EXPECT_EQ(block[999], 3);
    }
    std::free(block);
}

TEST(SectionParsingTest, AWorkerAsksHugePagesForItsHeapOnlyInALargeJobsOpen)
{
    if (pagefaults::kSanitized)
        GTEST_SKIP() << "the sanitizer's allocator has no thread heaps";
    if (!pagefaults::hugePagesOnAdvice())
        GTEST_SKIP() << "this system gives no huge pages on advice only";
    auto file = std::make_shared<storage::MemoryFile>();
    storage::StoragePtr root;
    ASSERT_EQ(storage::createDocfileOnMemory(file, kCreate, &root), S_OK);
    for (const char* name : {"Large", "Small"}) {
        storage::StreamPtr stream;
        ASSERT_EQ(root->createStream(QString::fromLatin1(name), kCreate, &stream), S_OK);
        const QByteArray bytes(name[0] == 'L' ? int(SectionParsing::kOwnHugePagesFrom) : 300 * 1024, '\x02');
        std::uint32_t done = 0;
        ASSERT_EQ(stream->write(bytes.constData(), std::uint32_t(bytes.size()), &done), S_OK);
    }
    ASSERT_EQ(root->commit(), S_OK);

    // Whether the heap of the thread that parses a section had huge pages asked for then.
    struct Seen {
        std::atomic<bool> onWorker{false}, asked{false};
    };
    auto looking = [](Seen& seen, std::thread::id opening) {
        return [&seen, opening](vek::ArchiveMemory&, const QByteArray&) {
            void* own = std::malloc(100 * 1024);
            seen.onWorker = std::this_thread::get_id() != opening;
            seen.asked = pagefaults::hugePagesAsked(own);
            std::free(own);
        };
    };
    // Shared from the first byte, with the kept workers and with threads of the parsing's own.
    const Arrangement arrangements[] = {{"kept workers", 3, 0, std::size_t(64) << 20}, {"own threads", 3, 0, 0}};
    for (const Arrangement& setup : arrangements) {
        SCOPED_TRACE(setup.name);
        for (int attempt = 0; attempt < 20; ++attempt) {
            // A small job's sections are parsed in the heap as it is, a large one's with huge
            // pages asked for; the section read after the large one is too.
            Seen small, large, afterLarge;
            {
                SectionParsing parsing(setup.workers, setup.parallelFrom, setup.keptWorkersBelow);
                parsing.Prefetch(QStringLiteral("Small"), opener(root, QStringLiteral("Small")),
                                 looking(small, std::this_thread::get_id()));
                parsing.Take(QStringLiteral("Small"));
            }
            {
                SectionParsing parsing(setup.workers, setup.parallelFrom, setup.keptWorkersBelow);
                parsing.Prefetch(QStringLiteral("Large"), opener(root, QStringLiteral("Large")),
                                 looking(large, std::this_thread::get_id()));
                parsing.Prefetch(QStringLiteral("Small"), opener(root, QStringLiteral("Small")),
                                 looking(afterLarge, std::this_thread::get_id()));
                parsing.Take(QStringLiteral("Large"));
                parsing.Take(QStringLiteral("Small"));
            }
            // The opening thread may take a parse no worker has begun: only a worker's counts.
            if (!small.onWorker || !large.onWorker || !afterLarge.onWorker)
                continue;
            EXPECT_FALSE(small.asked);
            EXPECT_TRUE(large.asked);
            EXPECT_TRUE(afterLarge.asked);
            break;
        }
    }
}

} // namespace
