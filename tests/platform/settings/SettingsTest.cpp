#include "platform/settings/Settings.h"
#include "platform/ui/UserPrompt.h"

#include "ByteNames.h"
#include "OtherUser.h"
#include "PrivateMounts.h"
#include "ShareMount.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace settings;

TEST(Settings, RegistryKeysKeepTypedValues)
{
    RegistryKey key;
    EXPECT_EQ(RegistryKey::open(Root::CurrentUser, "Software\\Test\\Typed", false, &key), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegistryKey::open(Root::CurrentUser, "Software\\Test\\Typed", true, &key), ERROR_SUCCESS);

    const QByteArray binary("\x00\x01\xFF", 3);
    EXPECT_EQ(key.setValue("Text", RegistryValue::fromString("héllo/wörld")), ERROR_SUCCESS);
    EXPECT_EQ(key.setValue("Number", RegistryValue::fromDword(0xFFFFFFFEu)), ERROR_SUCCESS);
    EXPECT_EQ(key.setValue("Bytes", RegistryValue::fromBinary(binary)), ERROR_SUCCESS);
    EXPECT_EQ(key.setValue("Odd/Name%", RegistryValue::fromDword(3)), ERROR_SUCCESS);
    EXPECT_EQ(key.setValue("", RegistryValue::fromString("default")), ERROR_SUCCESS);
    flush();

    RegistryKey again;
    ASSERT_EQ(RegistryKey::open(Root::CurrentUser, "Software\\Test\\Typed", false, &again), ERROR_SUCCESS);
    RegistryValue value;
    ASSERT_EQ(again.queryValue("Text", &value), ERROR_SUCCESS);
    EXPECT_EQ(value.type, ValueType::Sz);
    EXPECT_EQ(value.toString(), "héllo/wörld");
    ASSERT_EQ(again.queryValue("Number", &value), ERROR_SUCCESS);
    EXPECT_EQ(value.type, ValueType::Dword);
    EXPECT_EQ(value.toDword(), 0xFFFFFFFEu);
    ASSERT_EQ(again.queryValue("Bytes", &value), ERROR_SUCCESS);
    EXPECT_EQ(value.type, ValueType::Binary);
    EXPECT_EQ(value.data, binary);
    ASSERT_EQ(again.queryValue("Odd/Name%", &value), ERROR_SUCCESS);
    EXPECT_EQ(value.toDword(), 3u);
    ASSERT_EQ(again.queryValue("", &value), ERROR_SUCCESS);
    EXPECT_EQ(value.toString(), "default");

    QStringList names = again.valueNames();
    names.sort();
    EXPECT_EQ(names, (QStringList{"", "Bytes", "Number", "Odd/Name%", "Text"}));
    EXPECT_EQ(again.deleteValue("Text"), ERROR_SUCCESS);
    EXPECT_EQ(again.deleteValue("Text"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(again.queryValue("Text", &value), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(RegistryKey::deleteKey(Root::CurrentUser, "Software\\Test\\Typed"), ERROR_SUCCESS);
    EXPECT_EQ(RegistryKey::open(Root::CurrentUser, "Software\\Test\\Typed", false, &key), ERROR_FILE_NOT_FOUND);
}

TEST(Settings, StringValuesUseTheirStoredLength)
{
    RegistryValue noTerminator;
    noTerminator.type = ValueType::Sz;
    noTerminator.data = QByteArray("a\0b\0", 4);
    EXPECT_EQ(noTerminator.toString(), "ab");
}

TEST(Settings, ProfileValuesLiveInSections)
{
    EXPECT_EQ(getProfileInt("Settings", "Missing", 7), 7);
    EXPECT_TRUE(writeProfileInt("Settings", "UseMetricUnits", 1));
    EXPECT_EQ(getProfileInt("Settings", "UseMetricUnits", 0), 1);
    EXPECT_TRUE(writeProfileString("Print\\Printer", "Name", "Studio A"));
    EXPECT_EQ(getProfileString("Print\\Printer", "Name"), "Studio A");
    EXPECT_EQ(getProfileInt("Print\\Printer", "Name", 5), 5);
    QByteArray bytes;
    EXPECT_FALSE(getProfileBinary("General", "AspectRatios", &bytes));
    EXPECT_TRUE(writeProfileBinary("General", "AspectRatios", QByteArray("\x01\x02", 2)));
    ASSERT_TRUE(getProfileBinary("General", "AspectRatios", &bytes));
    EXPECT_EQ(bytes, QByteArray("\x01\x02", 2));

    RegistryKey key;
    ASSERT_EQ(RegistryKey::open(Root::CurrentUser, "Software\\Brackmoor\\Brackmoor\\Print", false, &key), ERROR_SUCCESS);
    EXPECT_TRUE(key.subKeyNames().contains("Printer"));
}

TEST(Settings, KeysWrittenByHandAndOddPathsOpen)
{
    {
        // A section edited by hand has values but no key marker.
        QSettings raw(storeFile(Root::CurrentUser), QSettings::IniFormat);
        raw.setValue("Software/Brackmoor/Brackmoor/ByHand/Size", "12");
    }
    EXPECT_EQ(getProfileInt("ByHand", "Size", 0), 12);
    EXPECT_EQ(getProfileInt("ByHand", "Missing", 4), 4);
    RegistryKey key;
    ASSERT_EQ(RegistryKey::open(Root::CurrentUser, profilePath("ByHand"), false, &key), ERROR_SUCCESS);
    EXPECT_EQ(key.valueNames(), QStringList{"Size"});
    ASSERT_EQ(RegistryKey::open(Root::CurrentUser, profilePath("ByHand"), true, &key), ERROR_SUCCESS);
    EXPECT_EQ(key.valueNames(), QStringList{"Size"});
    EXPECT_TRUE(key.subKeyNames().isEmpty());

    // Doubled, leading and trailing backslashes name the same key; '%' and '/' stay in a name.
    ASSERT_EQ(RegistryKey::open(Root::CurrentUser, "\\Software\\Test\\\\Odd%/Path\\", true, &key), ERROR_SUCCESS);
    EXPECT_EQ(key.setValue("100%/x", RegistryValue::fromDword(5)), ERROR_SUCCESS);
    RegistryKey same;
    ASSERT_EQ(RegistryKey::open(Root::CurrentUser, "Software\\Test\\Odd%/Path", false, &same), ERROR_SUCCESS);
    RegistryValue value;
    ASSERT_EQ(same.queryValue("100%/x", &value), ERROR_SUCCESS);
    EXPECT_EQ(value.toDword(), 5u);
    EXPECT_EQ(same.valueNames(), QStringList{"100%/x"});
    RegistryKey parent;
    ASSERT_EQ(RegistryKey::open(Root::CurrentUser, "Software\\Test", false, &parent), ERROR_SUCCESS);
    EXPECT_TRUE(parent.subKeyNames().contains("Odd%/Path"));
    EXPECT_EQ(RegistryKey::open(Root::CurrentUser, "Software\\Test\\Odd", false, &same), ERROR_FILE_NOT_FOUND);
}

TEST(Settings, ProfileValuesReadAsTheyWereWritten)
{
    // Each kind of stored value, read as a number and as text, with the sections' odd spellings.
    EXPECT_TRUE(writeProfileInt("Read\\Kinds", "Negative", -5));
    EXPECT_TRUE(writeProfileString("Read\\Kinds", "Text", " 42 "));
    EXPECT_TRUE(writeProfileString("Read\\Kinds", "Cut", QStringLiteral("before") + QChar(0) + "after"));
    EXPECT_TRUE(writeProfileBinary("Read\\Kinds", "Bytes", "12"));
    RegistryKey key;
    ASSERT_EQ(RegistryKey::open(Root::CurrentUser, profilePath("Read\\Kinds"), true, &key), ERROR_SUCCESS);
    ASSERT_EQ(key.setValue("Expand", RegistryValue::fromString("%HOME%/x", ValueType::ExpandSz)), ERROR_SUCCESS);
    RegistryValue qword;
    qword.type = ValueType::Qword;
    qword.data = QByteArray(8, '\1');
    ASSERT_EQ(key.setValue("Big", qword), ERROR_SUCCESS);

    for (const QString& section : {QString("Read\\Kinds"), QString("\\Read\\\\Kinds\\")}) {
        EXPECT_EQ(getProfileInt(section, "Negative", 0), -5);
        EXPECT_EQ(getProfileString(section, "Negative", "none"), "none");
        EXPECT_EQ(getProfileInt(section, "Text", 0), 42);
        EXPECT_EQ(getProfileString(section, "Text"), " 42 ");
        EXPECT_EQ(getProfileString(section, "Cut"), "before");
        EXPECT_EQ(getProfileInt(section, "Bytes", 7), 7);
        EXPECT_EQ(getProfileString(section, "Bytes", "none"), "none");
        EXPECT_EQ(getProfileString(section, "Expand"), "%HOME%/x");
        EXPECT_EQ(getProfileInt(section, "Expand", 3), 3);
        EXPECT_EQ(getProfileInt(section, "Big", 9), 9);
        EXPECT_EQ(getProfileInt(section, "Missing", 8), 8);
    }
    EXPECT_EQ(getProfileInt("", "Nothing", 6), 6);
    EXPECT_TRUE(writeProfileInt("", "AtTheTop", 11));
    EXPECT_EQ(getProfileInt("", "AtTheTop", 0), 11);
    EXPECT_EQ(getProfileInt("\\", "AtTheTop", 0), 11);
}

TEST(Settings, ClosedStoresOpenAgainFromDisk)
{
    EXPECT_TRUE(writeProfileInt("Reopen", "Kept", 17));
    closeStores();
    QFile file(storeFile(Root::CurrentUser));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Kept=dword:17"));
    EXPECT_EQ(getProfileInt("Reopen", "Kept", 0), 17);

    // The next opening follows the configuration folder, as a new run of the program would.
    const QByteArray home = qgetenv("XDG_CONFIG_HOME");
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    closeStores();
    qputenv("XDG_CONFIG_HOME", other.path().toLocal8Bit());
    EXPECT_EQ(getProfileInt("Reopen", "Kept", 0), 0);
    EXPECT_TRUE(storeFile(Root::CurrentUser).startsWith(other.path()));
    closeStores();
    qputenv("XDG_CONFIG_HOME", home);
    EXPECT_EQ(getProfileInt("Reopen", "Kept", 0), 17);
}

namespace {

// A file's bytes, reached by its name's bytes.
QByteArray bytesOf(const QByteArray& path)
{
    QByteArray bytes;
    if (FILE* file = std::fopen(path.constData(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            bytes.append(buffer, qsizetype(n));
        std::fclose(file);
    }
    return bytes;
}

} // namespace

// A configuration folder named in an older 8-bit encoding (a home folder from another system):
// the settings go to that folder itself, and no folder of the decoded name is made beside it.
TEST(Settings, AConfigurationFolderWhoseNameIsNotUtf8GetsNoTwin)
{
    struct Case {
        const char* name;
        bool folderThere;   // the configuration folder exists before the run
        bool underAFile;    // its parent by its bytes is a file: no folder can be had there at all
    } cases[] = {
        {"folder there", true, false},
        {"folder made by its bytes", false, false},
        {"no folder can be made", false, true},
    };
    const bool hadHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QByteArray home = qgetenv("XDG_CONFIG_HOME");
    const auto restore = qScopeGuard([&] {
        closeStores();
        if (hadHome)
            qputenv("XDG_CONFIG_HOME", home);
        else
            qunsetenv("XDG_CONFIG_HOME");
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QByteArray top = QFile::encodeName(dir.path());
        const bytenames::RemoveBelowAtEnd cleanUp(top);
        QByteArray config = top + "/caf\xe9 config";
        if (c.folderThere) {
            ASSERT_EQ(::mkdir(config.constData(), 0700), 0);
        }
        if (c.underAFile) {
            FILE* const file = std::fopen((top + "/caf\xe9 plain").constData(), "wb");
            ASSERT_TRUE(file);
            std::fclose(file);
            config = top + "/caf\xe9 plain/config";
        }
        closeStores();
        qputenv("XDG_CONFIG_HOME", config);

        EXPECT_TRUE(writeProfileInt("Twin", "Kept", 23));
        EXPECT_EQ(getProfileInt("Twin", "Kept", 0), 23);
        flush();
        closeStores();

        if (c.underAFile) {
            // Kept for the run only: nothing is made anywhere.
            EXPECT_EQ(bytenames::namesBelow(top), QList<QByteArray>{"caf\xe9 plain"});
            continue;
        }
        EXPECT_EQ(bytenames::namesBelow(top), QList<QByteArray>{"caf\xe9 config"});
        EXPECT_TRUE(bytesOf(config + "/Brackmoor/Brackmoor.ini").contains("Kept=dword:23"))
            << "the settings are in the folder of that name";
        // The next run reads them back from there.
        EXPECT_EQ(getProfileInt("Twin", "Kept", 0), 23);
        closeStores();
    }
}

namespace {

// Counts the opens of a named pipe that found a reader waiting in it: a program that opens the
// pipe to read it waits there until something writes. Each such reader is let go at once (it
// reads an empty file), so that a test of it fails instead of hanging.
class PipeReaderWatch {
public:
    explicit PipeReaderWatch(QByteArray path) : m_path(std::move(path)), m_thread([this] { run(); }) {}
    ~PipeReaderWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    int readersFound() const { return m_found; }

private:
    void run()
    {
        while (!m_stop) {
            // Without a reader in it, a pipe refuses this open (ENXIO).
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                struct stat info{};
                if (::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode))
                    ++m_found;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    QByteArray m_path;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_found{0};
    std::thread m_thread;
};

// What keeps the settings file from being written.
enum class Cause {
    ReadOnlyMount, // the folder on a read-only mount
    NotTheUsers,   // a folder the user may not write to (its mode, as another user than root)
    DiskFull,      // a small disk filled up
    ShareOverQuota, // a share over its quota, which says so only as the data goes out
    FolderInPlace, // a folder where the settings file was
    PipeInPlace,   // a named pipe where the settings file was
    PipeAtStart,   // a named pipe as the settings file before the first read
};

struct SaveFailureCase {
    const char* name;
    Cause cause;
    const char* said; // the cause as the box says it
};

// One case, in this process: the problems found (empty when it held).
QStringList runSaveFailureCase(const SaveFailureCase& c, const QString& config, const ui::ScriptedPrompt& prompt,
                               privatemounts::Mounts* mounts)
{
    QStringList problems;
    const auto check = [&problems](bool held, const QString& problem) {
        if (!held)
            problems << problem;
    };
    const QString folder = config + QStringLiteral("/Brackmoor");
    const QString file = folder + QStringLiteral("/Brackmoor.ini");
    const QByteArray fileBytes = QFile::encodeName(file);
    const QString filler = folder + QStringLiteral("/filler");
    QString why;
    if (!QDir().mkpath(folder))
        return {QStringLiteral("the folder cannot be made")};
    if (c.cause == Cause::DiskFull && !mounts->tmpfs(folder, &why, "64k"))
        return {QStringLiteral("no small disk: ") + why};
    const QString overQuota = config + QStringLiteral("/over quota");
    ShareMount share;
    if (c.cause == Cause::ShareOverQuota) {
        const QString served = config + QStringLiteral("/served");
        ShareMount::Options quota;
        quota.overQuotaWhile = overQuota;
        if (!QDir().mkpath(served) || !share.mount(served, folder, quota, &why))
            return {QStringLiteral("no share: ") + why};
    }
    if (storeFile(Root::CurrentUser) != file)
        return {QStringLiteral("the settings are not in ") + file};

    const auto makeCause = [&] {
        switch (c.cause) {
        case Cause::ReadOnlyMount: {
            // The mounts first: they say why they could not be made.
            const bool readOnly = mounts->bind(folder, folder, &why) && mounts->makeReadOnly(folder, &why);
            check(readOnly, "no read-only mount: " + why);
            break;
        }
        case Cause::NotTheUsers:
            check(::chmod(QFile::encodeName(folder).constData(), 0555) == 0, "chmod");
            break;
        case Cause::DiskFull: {
            QFile fill(filler);
            check(fill.open(QIODevice::WriteOnly), "no filler");
            const QByteArray block(4096, 'x');
            while (fill.write(block) == block.size() && fill.flush()) {
            }
            break;
        }
        case Cause::ShareOverQuota: {
            QFile flag(overQuota);
            check(flag.open(QIODevice::WriteOnly), "no quota");
            break;
        }
        case Cause::FolderInPlace:
            check(QFile::remove(file) && QDir().mkdir(file), "no folder in the file's place");
            break;
        case Cause::PipeInPlace:
        case Cause::PipeAtStart:
            QFile::remove(file);
            check(::mkfifo(fileBytes.constData(), 0600) == 0, "no named pipe in the file's place");
            break;
        }
    };
    const auto removeCause = [&] {
        switch (c.cause) {
        case Cause::ReadOnlyMount: check(mounts->unmount(folder), "unmount"); break;
        case Cause::NotTheUsers: check(::chmod(QFile::encodeName(folder).constData(), 0755) == 0, "chmod"); break;
        case Cause::DiskFull: check(QFile::remove(filler), "the filler stays"); break;
        case Cause::ShareOverQuota: check(QFile::remove(overQuota), "the quota stays"); break;
        case Cause::FolderInPlace: check(QDir().rmdir(file), "the folder stays"); break;
        case Cause::PipeInPlace:
        case Cause::PipeAtStart: check(QFile::remove(file), "the pipe stays"); break;
        }
    };

    const std::size_t before = prompt.messages().size();
    const auto said = [&] {
        QStringList texts;
        for (std::size_t i = before; i < prompt.messages().size(); ++i)
            texts << prompt.messages()[i].text;
        return texts;
    };
    {
        const PipeReaderWatch watch(fileBytes);
        if (c.cause == Cause::PipeAtStart) {
            makeCause();
            check(getProfileString("Saving", "Value", "none") == "none", "a value read from a named pipe");
        } else {
            writeProfileString("Saving", "Value", "before");
            writeProfileString("Saving", "Kept", "untouched");
            flush();
            check(bytesOf(fileBytes).contains("Value=sz:before"), "the first save was not written");
            makeCause();
        }

        // Saves of the run while the file cannot be written: told once, with the file and why.
        check(writeProfileString("Saving", "Value", "after"), "a value the file cannot take was refused");
        writeProfileInt("Saving", "Count", 2);
        flush();
        flush();
        writeProfileInt("Saving", "Count", 3);
        flush();
        const QStringList told = said();
        check(told.size() == 1, QStringLiteral("told %1 times: ").arg(told.size()) + told.join(" | "));
        check(!told.isEmpty() && told[0].contains(file) && told[0].contains(QLatin1String(c.said), Qt::CaseInsensitive),
              "the box does not name the file and \"" + QLatin1String(c.said) + "\": " + told.value(0));
        check(getProfileString("Saving", "Value") == "after" && getProfileInt("Saving", "Count", 0) == 3,
              "the run lost its values");
        if (c.cause != Cause::FolderInPlace && c.cause != Cause::PipeInPlace && c.cause != Cause::PipeAtStart)
            check(bytesOf(fileBytes).contains("Value=sz:before"), "the file is no longer the last one saved");

        // Put right: the next save goes through, unsaid, and the next run reads the values.
        removeCause();
        flush();
        check(said().size() == 1, QStringLiteral("told %1 times in all by the save that went through").arg(said().size()));
        check(bytesOf(fileBytes).contains("Value=sz:after") && bytesOf(fileBytes).contains("Count=dword:3"),
              "the save after the cause went did not write the values: " + QString::fromLatin1(bytesOf(fileBytes)));
        closeStores();
        check(getProfileString("Saving", "Value") == "after" && getProfileInt("Saving", "Count", 0) == 3,
              "the next run does not read the values");
        // A value the run did not change is kept too, though the file it came from went away.
        if (c.cause != Cause::PipeAtStart)
            check(getProfileString("Saving", "Kept") == "untouched", "the next run lost a value saved before");

        // A cause that comes back after a save went through is told again.
        makeCause();
        writeProfileInt("Saving", "Count", 4);
        flush();
        flush();
        check(said().size() == 2, QStringLiteral("told %1 times in all").arg(said().size()));
        removeCause();
        closeStores();
        check(getProfileInt("Saving", "Count", 0) == 4, "the last value was not saved");
        check(watch.readersFound() == 0,
              QStringLiteral("the settings file was opened to be read %1 times while a named pipe")
                  .arg(watch.readersFound()));
    }
    closeStores();
    share.unmount();
    if (c.cause == Cause::DiskFull)
        check(mounts->unmount(folder), "the small disk cannot be taken away");
    return problems;
}

} // namespace

// A save that cannot write the settings file is told once, naming the file and the cause; the run
// goes on with its values, and a later save once the cause has gone writes them for the next run.
TEST(Settings, ASaveThatFailsIsToldOnceAndTheRunKeepsItsValues)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const SaveFailureCase cases[] = {
        {"read-only folder", Cause::ReadOnlyMount, "Read-only file system"},
        {"a folder the user may not write to", Cause::NotTheUsers, "Permission denied"},
        {"disk full", Cause::DiskFull, "No space left on device"},
        {"a share over its quota", Cause::ShareOverQuota, "Disk quota exceeded"},
        {"settings file replaced by a folder", Cause::FolderInPlace, "it is a folder, not a file"},
        {"settings file replaced by a named pipe", Cause::PipeInPlace, "it is a named pipe, not a file"},
        {"a named pipe as the settings file from the start", Cause::PipeAtStart, "it is a named pipe, not a file"},
    };
    const QByteArray home = qgetenv("XDG_CONFIG_HOME");
    const auto restore = qScopeGuard([&] {
        closeStores();
        qputenv("XDG_CONFIG_HOME", home);
    });
    privatemounts::Mounts mounts;
    for (const SaveFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString config = dir.filePath(QStringLiteral("config"));
        ASSERT_TRUE(QDir().mkdir(config));
        ui::ScriptedPrompt prompt;
        closeStores();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        if (c.cause != Cause::NotTheUsers) {
            const QStringList problems = runSaveFailureCase(c, config, prompt, &mounts);
            EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
            continue;
        }
        // As root the mode bits bind nobody: the case runs as another user, in a child process.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        ASSERT_EQ(::chown(QFile::encodeName(config).constData(), otheruser::kOtherUser, otheruser::kOtherUser), 0);
        const otheruser::ChildRun run = otheruser::inChild(
            prompt,
            [&] {
                const QStringList problems = runSaveFailureCase(c, config, prompt, nullptr);
                for (const QString& problem : problems)
                    std::fprintf(stderr, "%s\n", qPrintable(problem));
                return int(problems.size());
            },
            true);
        EXPECT_EQ(run.exit, 0) << "the case's problems are above";
        EXPECT_EQ(run.shown.size(), 2) << run.shown.join(QLatin1String(" | ")).toStdString();
    }
}

// The stores closed as the program ends where the settings file cannot be written: the file keeps
// the settings saved before, whole (a share over its quota takes the data and refuses it only at
// fsync and close, and QSaveFile heeds neither: the file was left empty), and one box says the
// run's changes are lost and why. A store opened again in this process, the cause still there,
// writes nothing either.
TEST(Settings, StoresClosedWhereTheFileCannotBeWrittenKeepTheOldFileWhole)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const struct Case {
        const char* name;
        Cause cause;
        const char* said;
    } cases[] = {
        {"a share over its quota", Cause::ShareOverQuota, "Disk quota exceeded"},
        {"read-only folder", Cause::ReadOnlyMount, "Read-only file system"},
    };
    const QByteArray home = qgetenv("XDG_CONFIG_HOME");
    const auto restore = qScopeGuard([&] {
        closeStores();
        qputenv("XDG_CONFIG_HOME", home);
    });
    privatemounts::Mounts mounts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("Brackmoor"));
        const QString file = folder + QStringLiteral("/Brackmoor.ini");
        const QByteArray fileBytes = QFile::encodeName(file);
        const QString overQuota = dir.filePath(QStringLiteral("over quota"));
        ASSERT_TRUE(QDir().mkpath(folder));
        QString why;
        ShareMount share;
        if (c.cause == Cause::ShareOverQuota) {
            ShareMount::Options quota;
            quota.overQuotaWhile = overQuota;
            ASSERT_TRUE(share.mount(dir.filePath(QStringLiteral("served")), folder, quota, &why)) << why.toStdString();
        }
        closeStores();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        ASSERT_EQ(storeFile(Root::CurrentUser), file);
        ui::ScriptedPrompt prompt;

        writeProfileString("Saving", "Value", "before");
        writeProfileInt("Saving", "Count", 1);
        flush();
        const QByteArray saved = bytesOf(fileBytes);
        ASSERT_TRUE(saved.contains("Value=sz:before") && saved.contains("Count=dword:1"));

        if (c.cause == Cause::ShareOverQuota) {
            QFile flag(overQuota);
            ASSERT_TRUE(flag.open(QIODevice::WriteOnly));
        } else {
            ASSERT_TRUE(mounts.bind(folder, folder, &why) && mounts.makeReadOnly(folder, &why)) << why.toStdString();
        }
        // The program's end: every group saves its own, then the stores close.
        writeProfileString("Saving", "Value", "after");
        writeProfileString("Saving", "New", "made");
        holdFailuresUntilClosed();
        flush();
        closeStores();
        EXPECT_EQ(bytesOf(fileBytes), saved) << "the file is no longer the one saved before";
        ASSERT_EQ(prompt.messages().size(), 1u) << "the end's saves are told once";
        const QString told = prompt.messages()[0].text;
        EXPECT_TRUE(told.contains(file) && told.contains(QLatin1String(c.said), Qt::CaseInsensitive)
                    && told.contains(QLatin1String("lost")) && !told.contains(QLatin1String("goes on")))
            << "the box names the file, why, and that the changes are lost: " << told.toStdString();

        // Started again in this process, the cause still there: read, changed, closed.
        EXPECT_FALSE(getProfileString("Saving", "Value").isEmpty());
        writeProfileInt("Saving", "Count", 2);
        closeStores();
        EXPECT_EQ(bytesOf(fileBytes), saved) << "a store opened after the end wrote the file";
        EXPECT_EQ(prompt.messages().size(), 2u);

        // The cause gone, a save goes through and the next run reads it.
        if (c.cause == Cause::ShareOverQuota) {
            ASSERT_TRUE(QFile::remove(overQuota));
        } else {
            ASSERT_TRUE(mounts.unmount(folder));
        }
        EXPECT_EQ(bytesOf(fileBytes), saved);
        writeProfileInt("Saving", "Count", 3);
        closeStores();
        EXPECT_EQ(prompt.messages().size(), 2u) << "a save that went through was told";
        EXPECT_TRUE(bytesOf(fileBytes).contains("Count=dword:3"));
        EXPECT_EQ(getProfileInt("Saving", "Count", 0), 3);
        closeStores();
    }
}
