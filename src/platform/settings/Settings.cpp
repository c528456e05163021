#include "platform/settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <memory>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settings {

namespace {

QMutex g_mutex;

const char* rootFileName(Root root)
{
    switch (root) {
    case Root::CurrentUser: return "Brackmoor.ini";
    case Root::ClassesRoot: return "Classes.ini";
    case Root::LocalMachine: return "Machine.ini";
    }
    return "Brackmoor.ini";
}

std::unique_ptr<QSettings>& storeSlot(Root root)
{
    static std::unique_ptr<QSettings> stores[3];
    return stores[int(root)];
}

QSettings& store(Root root)
{
    auto& slot = storeSlot(root);
    if (!slot)
        slot = std::make_unique<QSettings>(storeFile(root), QSettings::IniFormat);
    return *slot;
}

// Registry names may hold characters that QSettings gives a meaning to ('/' separates groups):
// they are written as '%' and two hex digits. Settings are read and written by the hundred at
// start-up and exit, so names are encoded in one pass into one buffer.
QChar* putEncoded(QChar* out, QChar c)
{
    if (c == QLatin1Char('%') || c == QLatin1Char('/') || c == QLatin1Char('\\')) {
        static const char digits[] = "0123456789abcdef";
        *out++ = QLatin1Char('%');
        *out++ = QLatin1Char(digits[(c.unicode() >> 4) & 0xF]);
        *out++ = QLatin1Char(digits[c.unicode() & 0xF]);
    } else {
        *out++ = c;
    }
    return out;
}

// Appends a value's name, encoded.
void appendName(QString& out, QStringView name)
{
    if (name.isEmpty()) {
        out += QLatin1String("%00"); // the unnamed (default) value
        return;
    }
    const qsizetype start = out.size();
    out.resize(start + 3 * name.size());
    QChar* const begin = out.data() + start;
    QChar* end = begin;
    for (QChar c : name)
        end = putEncoded(end, c);
    out.truncate(start + (end - begin));
}

// Appends the group of the key at path: its names between backslashes, encoded, joined by '/'
// (to what out holds already, with a '/').
void appendGroup(QString& out, QStringView path)
{
    const qsizetype start = out.size();
    out.resize(start + 1 + 3 * path.size());
    QChar* const first = out.data();
    QChar* end = first + start;
    bool separator = start > 0;
    for (QChar c : path) {
        if (c == QLatin1Char('\\')) {
            separator = end != first;
            continue;
        }
        if (separator) {
            *end++ = QLatin1Char('/');
            separator = false;
        }
        end = putEncoded(end, c);
    }
    out.truncate(end - first);
}

QString decodeName(const QString& name)
{
    if (name == QLatin1String("%00"))
        return {};
    QString out;
    for (int i = 0; i < name.size(); ++i) {
        if (name[i] == QLatin1Char('%') && i + 2 < name.size()) {
            bool ok = false;
            int code = name.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += QChar(code);
                i += 2;
                continue;
            }
        }
        out += name[i];
    }
    return out;
}

QString groupOf(const QString& path)
{
    QString group;
    appendGroup(group, path);
    return group;
}

// The settings key of a value of the key at path.
QString valueKey(const QString& path, const QString& name)
{
    QString key;
    key.reserve(path.size() + name.size() + 2);
    appendGroup(key, path);
    if (!key.isEmpty())
        key += QLatin1Char('/');
    appendName(key, name);
    return key;
}

// Keys exist as groups holding a marker, so that empty keys survive.
constexpr const char* kKeyMarker = "%key";

QVariant encodeValue(const RegistryValue& value)
{
    switch (value.type) {
    case ValueType::Binary:
        return value.data;
    case ValueType::Sz:
        return QStringLiteral("sz:") + value.toString();
    case ValueType::ExpandSz:
        return QStringLiteral("expand:") + value.toString();
    case ValueType::Dword:
        return QStringLiteral("dword:") + QString::number(value.toDword());
    default:
        return QStringLiteral("hex(%1):").arg(std::uint32_t(value.type)) + QString::fromLatin1(value.data.toHex());
    }
}

RegistryValue decodeValue(const QVariant& stored)
{
    if (stored.typeId() == QMetaType::QByteArray)
        return RegistryValue::fromBinary(stored.toByteArray());
    QString text = stored.toString();
    if (text.startsWith(QLatin1String("sz:")))
        return RegistryValue::fromString(text.mid(3));
    if (text.startsWith(QLatin1String("expand:")))
        return RegistryValue::fromString(text.mid(7), ValueType::ExpandSz);
    if (text.startsWith(QLatin1String("dword:")))
        return RegistryValue::fromDword(text.mid(6).toUInt());
    if (text.startsWith(QLatin1String("hex("))) {
        int close = text.indexOf(QLatin1String("):"));
        if (close > 4) {
            RegistryValue value;
            value.type = ValueType(text.mid(4, close - 4).toUInt());
            value.data = QByteArray::fromHex(text.mid(close + 2).toLatin1());
            return value;
        }
    }
    return RegistryValue::fromString(text); // a hand-written value
}

bool keyExists(QSettings& s, const QString& group)
{
    if (group.isEmpty())
        return true;
    // A key made here holds its marker: one look-up instead of listing the group, which QSettings
    // does by walking its keys. A hand-written group without one is listed.
    if (s.contains(group + QLatin1Char('/') + QLatin1String(kKeyMarker)))
        return true;
    s.beginGroup(group);
    bool any = !s.childKeys().isEmpty() || !s.childGroups().isEmpty();
    s.endGroup();
    return any;
}

} // namespace

RegistryValue RegistryValue::fromString(const QString& text, ValueType type)
{
    RegistryValue value;
    value.type = type;
    QString withTerminator = text + QChar(0);
    value.data = QByteArray(reinterpret_cast<const char*>(withTerminator.utf16()), withTerminator.size() * 2);
    return value;
}

RegistryValue RegistryValue::fromDword(std::uint32_t number)
{
    RegistryValue value;
    value.type = ValueType::Dword;
    value.data.resize(4);
    for (int i = 0; i < 4; ++i)
        value.data[i] = char((number >> (8 * i)) & 0xFF);
    return value;
}

RegistryValue RegistryValue::fromBinary(const QByteArray& bytes)
{
    RegistryValue value;
    value.type = ValueType::Binary;
    value.data = bytes;
    return value;
}

QString RegistryValue::toString() const
{
    QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData()), data.size() / 2);
    int end = text.indexOf(QChar(0));
    return end >= 0 ? text.left(end) : text;
}

std::uint32_t RegistryValue::toDword() const
{
    std::uint32_t number = 0;
    for (int i = 0; i < 4 && i < data.size(); ++i)
        number |= std::uint32_t(std::uint8_t(data[i])) << (8 * i);
    return number;
}

long RegistryKey::open(Root root, const QString& path, bool create, RegistryKey* out)
{
    QMutexLocker lock(&g_mutex);
    QSettings& s = store(root);
    QString group = groupOf(path);
    if (create) {
        // The marker also goes into a key that was there without one, so that its next opening
        // finds it at once.
        if (!group.isEmpty()) {
            const QString marker = group + QLatin1Char('/') + QLatin1String(kKeyMarker);
            if (!s.contains(marker))
                s.setValue(marker, true);
        }
    } else if (!keyExists(s, group)) {
        return ERROR_FILE_NOT_FOUND;
    }
    out->m_root = root;
    out->m_path = path;
    out->m_open = true;
    return ERROR_SUCCESS;
}

long RegistryKey::deleteKey(Root root, const QString& path)
{
    QMutexLocker lock(&g_mutex);
    QSettings& s = store(root);
    QString group = groupOf(path);
    if (!keyExists(s, group))
        return ERROR_FILE_NOT_FOUND;
    s.remove(group);
    return ERROR_SUCCESS;
}

long RegistryKey::queryValue(const QString& name, RegistryValue* out) const
{
    if (!m_open)
        return ERROR_INVALID_HANDLE;
    QMutexLocker lock(&g_mutex);
    QSettings& s = store(m_root);
    const QString key = valueKey(m_path, name);
    QVariant stored = s.value(key);
    if (!stored.isValid())
        return ERROR_FILE_NOT_FOUND;
    *out = decodeValue(stored);
    return ERROR_SUCCESS;
}

long RegistryKey::setValue(const QString& name, const RegistryValue& value)
{
    if (!m_open)
        return ERROR_INVALID_HANDLE;
    QMutexLocker lock(&g_mutex);
    QSettings& s = store(m_root);
    const QString key = valueKey(m_path, name);
    s.setValue(key, encodeValue(value));
    return s.status() == QSettings::AccessError ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

long RegistryKey::deleteValue(const QString& name)
{
    if (!m_open)
        return ERROR_INVALID_HANDLE;
    QMutexLocker lock(&g_mutex);
    QSettings& s = store(m_root);
    const QString key = valueKey(m_path, name);
    if (!s.contains(key))
        return ERROR_FILE_NOT_FOUND;
    s.remove(key);
    return ERROR_SUCCESS;
}

QStringList RegistryKey::valueNames() const
{
    QStringList names;
    if (!m_open)
        return names;
    QMutexLocker lock(&g_mutex);
    QSettings& s = store(m_root);
    s.beginGroup(groupOf(m_path));
    for (const QString& key : s.childKeys())
        if (key != QLatin1String(kKeyMarker))
            names.append(decodeName(key));
    s.endGroup();
    return names;
}

QStringList RegistryKey::subKeyNames() const
{
    QStringList names;
    if (!m_open)
        return names;
    QMutexLocker lock(&g_mutex);
    QSettings& s = store(m_root);
    s.beginGroup(groupOf(m_path));
    for (const QString& group : s.childGroups())
        names.append(decodeName(group));
    s.endGroup();
    return names;
}

QString registryKeyName() { return QStringLiteral("Brackmoor"); }
QString profileName() { return QStringLiteral("Brackmoor"); }

QString profilePath(const QString& section)
{
    static const QString prefix = QStringLiteral("Software\\") + registryKeyName() + QLatin1Char('\\') + profileName() + QLatin1Char('\\');
    QString path;
    path.reserve(prefix.size() + section.size());
    path += prefix;
    path += section;
    return path;
}

namespace {

// The stored form of a profile value (invalid when there is none). A value is there only in a key
// that is there: it is looked up without opening the key.
QVariant storedProfileValue(const QString& section, const QString& entry)
{
    static const QString profileGroup = groupOf(profilePath(QString()));
    QString key;
    key.reserve(profileGroup.size() + section.size() + entry.size() + 2);
    key += profileGroup;
    appendGroup(key, section);
    key += QLatin1Char('/');
    appendName(key, entry);
    QMutexLocker lock(&g_mutex);
    return store(Root::CurrentUser).value(key);
}

bool queryProfileValue(const QString& section, const QString& entry, RegistryValue* value)
{
    const QVariant stored = storedProfileValue(section, entry);
    if (!stored.isValid())
        return false;
    *value = decodeValue(stored);
    return true;
}

// The text after a stored value's type prefix, up to a terminator as RegistryValue::toString()
// reads it; the values the program writes most are read without the round trip through bytes.
QString storedText(const QString& stored, qsizetype prefix)
{
    QString text = stored.mid(prefix);
    const qsizetype end = text.indexOf(QChar(0));
    if (end >= 0)
        text.truncate(end);
    return text;
}

bool writeProfileValue(const QString& section, const QString& entry, const RegistryValue& value)
{
    RegistryKey key;
    return RegistryKey::open(Root::CurrentUser, profilePath(section), true, &key) == ERROR_SUCCESS
        && key.setValue(entry, value) == ERROR_SUCCESS;
}

} // namespace

int getProfileInt(const QString& section, const QString& entry, int defaultValue)
{
    const QVariant stored = storedProfileValue(section, entry);
    if (!stored.isValid())
        return defaultValue;
    if (stored.typeId() == QMetaType::QString) {
        const QString text = stored.toString();
        if (text.startsWith(QLatin1String("dword:")))
            return int(QStringView(text).mid(6).toUInt());
    }
    const RegistryValue value = decodeValue(stored);
    if (value.type == ValueType::Dword)
        return int(value.toDword());
    if (value.type == ValueType::Sz) {
        bool ok = false;
        int number = value.toString().trimmed().toInt(&ok);
        return ok ? number : defaultValue;
    }
    return defaultValue;
}

QString getProfileString(const QString& section, const QString& entry, const QString& defaultValue)
{
    const QVariant stored = storedProfileValue(section, entry);
    if (!stored.isValid())
        return defaultValue;
    if (stored.typeId() == QMetaType::QString) {
        const QString text = stored.toString();
        if (text.startsWith(QLatin1String("sz:")))
            return storedText(text, 3);
        if (text.startsWith(QLatin1String("expand:")))
            return storedText(text, 7);
    }
    const RegistryValue value = decodeValue(stored);
    if (value.type == ValueType::Sz || value.type == ValueType::ExpandSz)
        return value.toString();
    return defaultValue;
}

bool getProfileBinary(const QString& section, const QString& entry, QByteArray* out)
{
    RegistryValue value;
    if (!queryProfileValue(section, entry, &value) || value.type != ValueType::Binary)
        return false;
    *out = value.data;
    return true;
}

bool writeProfileInt(const QString& section, const QString& entry, int value)
{
    return writeProfileValue(section, entry, RegistryValue::fromDword(std::uint32_t(value)));
}

bool writeProfileString(const QString& section, const QString& entry, const QString& value)
{
    return writeProfileValue(section, entry, RegistryValue::fromString(value));
}

bool writeProfileBinary(const QString& section, const QString& entry, const QByteArray& value)
{
    return writeProfileValue(section, entry, RegistryValue::fromBinary(value));
}

QString classesRootDefault(const QString& keyPath)
{
    RegistryKey key;
    if (RegistryKey::open(Root::ClassesRoot, keyPath, false, &key) != ERROR_SUCCESS)
        return {};
    RegistryValue value;
    if (key.queryValue(QString(), &value) != ERROR_SUCCESS)
        return {};
    return value.type == ValueType::Sz || value.type == ValueType::ExpandSz ? value.toString() : QString();
}

namespace {

// The configuration folders held open by their bytes, while their names hold bytes that are not
// UTF-8 (see configFolder); -1 for one that cannot be had. A store may still be reading through
// one: they are let go only when the stores close.
struct HeldFolder {
    QByteArray bytes;
    int handle = -1;
};
std::vector<HeldFolder> g_held;
QMutex g_heldMutex;

void releaseHeldFolders()
{
    QMutexLocker lock(&g_heldMutex);
    for (const HeldFolder& held : g_held) {
        if (held.handle >= 0)
            ::close(held.handle);
    }
    g_held.clear();
}

// Makes every missing folder of the path, by its bytes.
bool makeFolderBytes(const QByteArray& path)
{
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        const QByteArray prefix = path.left(i);
        if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info{};
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder the stores live in. Its name comes from the environment as bytes; where they are
// not UTF-8 the decoded name holds U+FFFD for them, and by that name the stores would be read
// from and written to a twin folder made beside the user's. The folder is then held open by
// its bytes and reached through the handle, which keeps its name as the system gave it. Where
// it cannot be had so, the stores live in memory only: a path under a file, where no folder
// can be made, leaves every write failing and nothing made.
QString configFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.config");
    QByteArray bytes = qgetenv("XDG_CONFIG_HOME");
    if (bytes.isEmpty())
        bytes = qgetenv("HOME") + "/.config";
    // Only the bytes the decoded folder came from, and only where decoding lost some of them.
    if (QFile::decodeName(bytes) != folder || QFile::encodeName(folder) == bytes)
        return folder;
    // A path below a file, where no folder can be made: every write fails, and nothing is made.
    const QString inMemory = QStringLiteral("/dev/null");
    QMutexLocker lock(&g_heldMutex);
    const auto held = std::find_if(g_held.begin(), g_held.end(), [&](const HeldFolder& h) { return h.bytes == bytes; });
    if (held != g_held.end())
        return held->handle < 0 ? inMemory : QStringLiteral("/proc/self/fd/%1").arg(held->handle);
    const int handle = makeFolderBytes(bytes) ? ::open(bytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    const QString through = QStringLiteral("/proc/self/fd/%1").arg(handle);
    if (handle < 0 || !QFileInfo(through).isDir()) {
        if (handle >= 0)
            ::close(handle);
        qWarning("The settings folder %s cannot be reached by its name, which is not UTF-8 text: settings are "
                 "kept until the program ends and not saved.",
                 bytes.constData());
        g_held.push_back({bytes, -1});
        return inMemory;
    }
    g_held.push_back({bytes, handle});
    return through;
}

} // namespace

QString storeFile(Root root)
{
    return configFolder() + QStringLiteral("/Brackmoor/") + QLatin1String(rootFileName(root));
}

void flush()
{
    QMutexLocker lock(&g_mutex);
    for (Root root : {Root::CurrentUser, Root::ClassesRoot, Root::LocalMachine})
        store(root).sync();
}

void closeStores()
{
    QMutexLocker lock(&g_mutex);
    for (Root root : {Root::CurrentUser, Root::ClassesRoot, Root::LocalMachine}) {
        if (auto& slot = storeSlot(root)) {
            slot->sync();
            slot.reset();
        }
    }
    releaseHeldFolders();
}

} // namespace settings
