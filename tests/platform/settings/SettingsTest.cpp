#include "platform/settings/Settings.h"

#include "ByteNames.h"

#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/stat.h>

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
