// The settings store that stands in for the registry: the per-user application profile (one
// group per section, "Print\Printer" -> "Print/Printer") and registry keys with typed values,
// kept by QSettings in INI files under the user's configuration folder ("Brackmoor").
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace settings {

// Win32 error codes as the registry calls return them.
constexpr long ERROR_SUCCESS = 0;
constexpr long ERROR_FILE_NOT_FOUND = 2;
constexpr long ERROR_PATH_NOT_FOUND = 3;
constexpr long ERROR_ACCESS_DENIED = 5;
constexpr long ERROR_INVALID_HANDLE = 6;
constexpr long ERROR_MORE_DATA = 234;
constexpr long ERROR_INVALID_DATATYPE = 1804;

enum class Root { CurrentUser, ClassesRoot, LocalMachine };

// Registry value types, with the platform's numbers.
enum class ValueType : std::uint32_t {
    None = 0,
    Sz = 1,
    ExpandSz = 2,
    Binary = 3,
    Dword = 4,
    MultiSz = 7,
    Qword = 11,
};

struct RegistryValue {
    ValueType type = ValueType::None;
    QByteArray data; // as the registry holds it: UTF-16 strings with their terminator, little-endian numbers

    static RegistryValue fromString(const QString& text, ValueType type = ValueType::Sz);
    static RegistryValue fromDword(std::uint32_t value);
    static RegistryValue fromBinary(const QByteArray& bytes);
    // The text of a string value, without its terminator.
    QString toString() const;
    std::uint32_t toDword() const;
};

// One open key. Paths use backslashes, as the program always wrote them.
class RegistryKey {
public:
    RegistryKey() = default;

    // Opens an existing key (ERROR_FILE_NOT_FOUND when missing) or, with create, makes it.
    static long open(Root root, const QString& path, bool create, RegistryKey* out);
    // Deletes a key and everything under it.
    static long deleteKey(Root root, const QString& path);

    bool isOpen() const { return m_open; }
    void close() { m_open = false; }
    const QString& path() const { return m_path; }

    long queryValue(const QString& name, RegistryValue* out) const;
    long setValue(const QString& name, const RegistryValue& value);
    long deleteValue(const QString& name);
    QStringList valueNames() const;
    QStringList subKeyNames() const;

private:
    Root m_root = Root::CurrentUser;
    QString m_path;
    bool m_open = false;
};

// The application's profile: HKEY_CURRENT_USER\Software\<registry key>\<profile name>.
QString registryKeyName();   // "Brackmoor"
QString profileName();       // "Brackmoor"
QString profilePath(const QString& section);

int getProfileInt(const QString& section, const QString& entry, int defaultValue);
QString getProfileString(const QString& section, const QString& entry, const QString& defaultValue = {});
bool getProfileBinary(const QString& section, const QString& entry, QByteArray* out);
bool writeProfileInt(const QString& section, const QString& entry, int value);
bool writeProfileString(const QString& section, const QString& entry, const QString& value);
bool writeProfileBinary(const QString& section, const QString& entry, const QByteArray& value);

// The default value of a key under HKEY_CLASSES_ROOT (registered class names and the like).
QString classesRootDefault(const QString& key);

// Where the store lives (for tests and diagnostics): the INI file of a root.
QString storeFile(Root root);
// Writes pending changes to disk. A store whose file cannot be written (a read-only folder, a
// full disk, a folder or named pipe in its place) keeps its values for the run and writes them at
// a later save that can; the user is told of the failure with the file and its cause, once per
// file and cause until a save of that file goes through again.
void flush();
// Writes pending changes, as flush does, and closes the stores, as the program ends: a store that
// cannot be written is told as the changes lost, and is never written untested afterwards (the
// file keeps what it had). The next use opens them again, where the configuration folder is then,
// as the next run of the program would (start-up and exit run several times in one process in
// tests and benchmarks); a store closed unsaved comes back with its values.
void closeStores();
// The program is ending: the saves until closeStores tell no failure, which closeStores tells
// once as the changes lost.
void holdFailuresUntilClosed();

} // namespace settings
