#include "platform/settings/Settings.h"

#include "platform/storage/RegularFile.h"
#include "platform/ui/UserPrompt.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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

// The folder the stores live in where none can be had (see configFolder): a path below a
// device, where nothing can be made.
const QString& noFolder()
{
    static const QString path = QStringLiteral("/dev/null");
    return path;
}

// The store of one root, on its INI file. QSettings also saves by itself when the event loop
// turns; those saves come through event() so that a named pipe in the file's place is never
// opened: Qt reads the file again before it writes, and would wait there for a writer for good.
class Store : public QSettings {
public:
    enum Kind { OnFile, StandIn };

    // A stand-in holds the root's values in memory only, while its file is something no store
    // may read (a named pipe, a folder, a device): Qt reads the file as it opens a store.
    Store(Root root, const QString& file, Kind kind)
        : QSettings(kind == StandIn ? standInPath(root) : file, QSettings::IniFormat), m_root(root), m_file(file),
          m_standIn(kind == StandIn), m_hadFile(kind == OnFile && QFileInfo(file).isFile())
    {
    }

    Root root() const { return m_root; }
    const QString& file() const { return m_file; }
    bool standsIn() const { return m_standIn; }
    // Whether values were set or removed since the last save that went through.
    bool changed() const { return m_changed; }
    void setChanged(bool changed) { m_changed = changed; }
    void setHadFile() { m_hadFile = true; }
    // Whether the file the store read or wrote is gone from a folder that is still there.
    bool fileWentAway() const
    {
        return m_hadFile && !QFileInfo::exists(m_file) && QFileInfo(QFileInfo(m_file).path()).isDir();
    }

    // Puts every value among the changes, so that the next save writes them all.
    void holdAll()
    {
        for (const QString& key : allKeys())
            setValue(key, value(key));
        m_changed = true;
    }

protected:
    bool event(QEvent* event) override;

private:
    static QString standInPath(Root root);

    Root m_root;
    QString m_file;
    bool m_standIn;
    bool m_hadFile; // the store has read or written its file: a missing file was taken away
    bool m_changed = false;
};

// The stores let go with values no save could write (see release): never destroyed, as QSettings
// writes what a store holds as it goes, without the test a save makes first.
std::vector<std::unique_ptr<Store>>& keptStores()
{
    static auto* kept = new std::vector<std::unique_ptr<Store>>;
    return *kept;
}

// The store of the root's file. A store kept unsaved on that file is taken back: Qt shares the
// unsaved values of one file among its stores, and a new one would write them as it opens.
std::unique_ptr<Store> storeOnFile(Root root, const QString& file)
{
    auto& kept = keptStores();
    const auto found = std::find_if(kept.begin(), kept.end(), [&](const std::unique_ptr<Store>& s) {
        return s->root() == root && s->file() == file;
    });
    if (found == kept.end())
        return std::make_unique<Store>(root, file, Store::OnFile);
    std::unique_ptr<Store> back = std::move(*found);
    kept.erase(found);
    return back;
}

std::unique_ptr<Store> openStore(Root root, const QString& file)
{
    if (storage::whyNotARegularFile(file).isEmpty())
        return storeOnFile(root, file);
    for (const std::unique_ptr<Store>& kept : keptStores()) {
        if (kept->root() == root && kept->file() == file)
            return storeOnFile(root, file);
    }
    return std::make_unique<Store>(root, file, Store::StandIn);
}

// Lets the store go, unless it holds values no save has written or its file is no file: such a
// store is kept (see keptStores).
void release(std::unique_ptr<Store>& slot);

struct StoreSlots {
    std::unique_ptr<Store> stores[3];
    ~StoreSlots();
};

std::unique_ptr<Store>& storeSlot(Root root)
{
    static StoreSlots slots;
    return slots.stores[int(root)];
}

Store& store(Root root)
{
    auto& slot = storeSlot(root);
    if (!slot)
        slot = openStore(root, storeFile(root));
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
    Store& s = store(root);
    QString group = groupOf(path);
    if (create) {
        // The marker also goes into a key that was there without one, so that its next opening
        // finds it at once.
        if (!group.isEmpty()) {
            const QString marker = group + QLatin1Char('/') + QLatin1String(kKeyMarker);
            if (!s.contains(marker)) {
                s.setValue(marker, true);
                s.setChanged(true);
            }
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
    Store& s = store(root);
    QString group = groupOf(path);
    if (!keyExists(s, group))
        return ERROR_FILE_NOT_FOUND;
    s.remove(group);
    s.setChanged(true);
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
    Store& s = store(m_root);
    const QString key = valueKey(m_path, name);
    s.setValue(key, encodeValue(value));
    s.setChanged(true);
    // The value is held for the run whether or not the file can be written: a save that fails is
    // told by flush, once. QSettings keeps its first error for good, so its status said every
    // later value failed, even after the file could be written again.
    return ERROR_SUCCESS;
}

long RegistryKey::deleteValue(const QString& name)
{
    if (!m_open)
        return ERROR_INVALID_HANDLE;
    QMutexLocker lock(&g_mutex);
    Store& s = store(m_root);
    const QString key = valueKey(m_path, name);
    if (!s.contains(key))
        return ERROR_FILE_NOT_FOUND;
    s.remove(key);
    s.setChanged(true);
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
    const QString& inMemory = noFolder();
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

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why the file cannot be written, found by doing what a save does: QSettings says only that it
// failed. Empty when nothing is found in the way.
QString whyNotSaved(const QString& file)
{
    if (const QString why = storage::whyNotARegularFile(file); !why.isEmpty())
        return why;
    const QString folder = QFileInfo(file).path();
    if (const QString why = storage::whyNoFolderAt(folder); !why.isEmpty())
        return why;
    if (!makeFolderBytes(QFile::encodeName(folder)))
        return systemReason(errno);
    const QByteArray path = QFile::encodeName(file);
    qint64 size = 0;
    struct stat info{};
    if (::stat(path.constData(), &info) == 0) {
        size = info.st_size;
        // QSettings opens the file for writing before it writes anything.
        const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return systemReason(errno);
        ::close(fd);
    }
    // The new contents go to a new file beside it (and a lock file is made there): one of about
    // their size is made and written to the disk. A kill must not leave it behind: it is made
    // without a name where the file system can (not on every share), else named and unlinked.
    int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return systemReason(errno);
    if (fd < 0) {
        QByteArray probe = path + ".XXXXXX";
        fd = ::mkostemp(probe.data(), O_CLOEXEC);
        if (fd < 0)
            return systemReason(errno);
        ::unlink(probe.constData());
    }
    const QByteArray block(4096, '\0');
    int error = 0;
    for (qint64 left = std::max<qint64>(2 * size, block.size()); left > 0 && error == 0;) {
        const ssize_t wrote = ::write(fd, block.constData(), std::size_t(std::min<qint64>(left, block.size())));
        if (wrote > 0)
            left -= wrote;
        else if (errno != EINTR)
            error = wrote < 0 ? errno : EIO;
    }
    // A share may say the disk is full only when the data goes out.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error != 0 ? systemReason(error) : QString();
}

// Whether the file system of the folder may take writes and refuse them only as the data goes
// out, at fsync or close: a share over the network (NFS, SMB), or a FUSE one.
bool refusesWritesLate(const QString& folder)
{
    struct statfs info{};
    if (::statfs(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    switch (std::uint32_t(info.f_type)) {
    case 0x6969u:     // NFS_SUPER_MAGIC
    case 0x517Bu:     // SMB_SUPER_MAGIC
    case 0xFF534D42u: // CIFS_MAGIC_NUMBER
    case 0xFE534D42u: // SMB2_MAGIC_NUMBER
    case 0x65735546u: // FUSE_SUPER_MAGIC
        return true;
    default:
        return false;
    }
}

// Why a save of the changes would be refused as its data goes out; empty when it can go ahead.
// QSaveFile does not heed an error at fsync or close: on such a file system it would put a file
// it could not write in place of the last one saved, and call it a success. There a file of
// about the size is written first, and the save is left for later when that one is refused.
QString whyRefusedLate(const Store& s)
{
    if (!s.changed() || !refusesWritesLate(QFileInfo(s.file()).path()))
        return {};
    return whyNotSaved(s.file());
}

struct SaveResult {
    enum Outcome { Saved, Failed, KeptInMemory } outcome = Saved;
    QString cause;
};

// Writes the store's changes (under g_mutex). A store that cannot be written keeps them, and the
// next save tries them again.
SaveResult save(std::unique_ptr<Store>& slot)
{
    const QString file = slot->file();
    if (file.startsWith(noFolder() + QLatin1Char('/'))) {
        // Kept in memory on purpose, as configFolder said when it chose so.
        slot->sync();
        return {SaveResult::KeptInMemory, {}};
    }
    if (QString why = storage::whyNotARegularFile(file); !why.isEmpty())
        return {SaveResult::Failed, why};
    if (slot->standsIn()) {
        // Something that can be read is there again: the values go into a store on it.
        auto onFile = storeOnFile(slot->root(), file);
        for (const QString& key : slot->allKeys())
            onFile->setValue(key, slot->value(key));
        onFile->setChanged(true);
        slot = std::move(onFile);
    }
    Store& s = *slot;
    // QSettings takes a file that went away for emptied by another program, and would keep only
    // the values changed since (a file replaced by a folder and back): the run's values are kept.
    if (s.fileWentAway())
        s.holdAll();
    if (QString why = whyRefusedLate(s); !why.isEmpty())
        return {SaveResult::Failed, why};
    s.sync();
    if (s.status() == QSettings::NoError) {
        if (QFileInfo(file).isFile())
            s.setHadFile();
        s.setChanged(false);
        return {};
    }
    // QSettings keeps its first error for good. Whether this save went through is asked of a new
    // one on the same file, which shares the store's unsaved values and tries them once more.
    QSettings again(file, QSettings::IniFormat);
    const QSettings::Status status = again.status();
    const QString why = status == QSettings::NoError ? QString() : whyNotSaved(file);
    if (status != QSettings::AccessError && why.isEmpty()) {
        // Saved: a store opened anew has no error to carry.
        const Root root = s.root();
        slot = std::make_unique<Store>(root, file, Store::OnFile);
        return {};
    }
    return {SaveResult::Failed, why.isEmpty() ? QStringLiteral("the reason could not be found") : why};
}

// A store destroyed with values a save refused would write them through QSaveFile, which heeds
// no error at close: over a share's quota the settings file was replaced by an empty one. Nor can
// one whose file is no file be let go: QSettings would open the named pipe.
void release(std::unique_ptr<Store>& slot)
{
    if (!slot)
        return;
    const bool onFile = !slot->standsIn() && !slot->file().startsWith(noFolder() + QLatin1Char('/'));
    if (onFile && (slot->changed() || !storage::whyNotARegularFile(slot->file()).isEmpty()))
        keptStores().push_back(std::move(slot));
    slot.reset();
}

// The failures told this run, by file and cause.
QSet<QString>& toldFailures()
{
    static QSet<QString> told;
    return told;
}

enum class AfterSaving { Keep, Close };

QString failureText(const QString& file, const QString& cause, AfterSaving after)
{
    QString why = cause;
    if (!why.isEmpty())
        why[0] = why[0].toUpper();
    const QString outcome = after == AfterSaving::Close
        ? QStringLiteral("The settings changed since they were last saved are lost as the program ends; the file "
                         "keeps the settings it had.")
        : QStringLiteral("The program goes on with the changed settings until it ends; they are saved once the "
                         "file can be written again.");
    return QStringLiteral("The settings could not be saved in\n%1\n%2.\n\n%3")
        .arg(QDir::toNativeSeparators(file), why, outcome);
}

// Whether the program is ending: its last saves tell nothing, the stores' closing tells what
// is lost (see holdFailuresUntilClosed).
bool g_ending = false;

bool onTheApplicationsThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// Saves every store, and tells the user of each failure not told yet. A failure is told once per
// file and cause; a save of that file that goes through makes it worth telling again. A box
// cannot be shown off the application's thread: such a failure is told by the next save there,
// which meets it again (the program's last save is on that thread, as it ends).
void saveStores(AfterSaving after)
{
    std::vector<QString> toTell;
    {
        QMutexLocker lock(&g_mutex);
        const bool canTell = onTheApplicationsThread();
        for (Root root : {Root::CurrentUser, Root::ClassesRoot, Root::LocalMachine}) {
            auto& slot = storeSlot(root);
            if (!slot) {
                if (after == AfterSaving::Close)
                    continue;
                store(root);
            }
            const QString file = slot->file();
            const SaveResult result = save(slot);
            QSet<QString>& told = toldFailures();
            const QString prefix = file + QLatin1Char('\n');
            if (result.outcome == SaveResult::Saved) {
                told.removeIf([&](const QString& key) { return key.startsWith(prefix); });
            } else if (result.outcome == SaveResult::Failed && canTell && after == AfterSaving::Close) {
                // The last word on the run's changes, told whatever was told while it ran.
                toTell.push_back(failureText(file, result.cause, after));
            } else if (result.outcome == SaveResult::Failed && canTell && !g_ending
                       && !told.contains(prefix + result.cause)) {
                told.insert(prefix + result.cause);
                toTell.push_back(failureText(file, result.cause, after));
            }
            if (after == AfterSaving::Close)
                release(slot);
        }
    }
    // Outside the lock: a box turns the event loop, and QSettings saves from there.
    for (const QString& text : toTell)
        ui::messageBox(text, ui::Buttons::Ok, ui::Icon::Warning);
}

// As the process ends, what was changed since the last save goes out through a save's test.
StoreSlots::~StoreSlots()
{
    QMutexLocker lock(&g_mutex);
    for (auto& slot : stores) {
        if (slot && slot->changed())
            save(slot);
        release(slot);
    }
}

} // namespace

bool Store::event(QEvent* event)
{
    if (event->type() != QEvent::UpdateRequest)
        return QSettings::event(event);
    // The failure of such a save is told by the next flush, which meets it again. The store is
    // neither replaced nor let go here, in its own event.
    QMutexLocker lock(&g_mutex);
    if (storeSlot(m_root).get() == this && !m_standIn && storage::whyNotARegularFile(m_file).isEmpty()) {
        if (fileWentAway())
            holdAll();
        if (whyRefusedLate(*this).isEmpty())
            sync();
    }
    return true;
}

QString Store::standInPath(Root root)
{
    return noFolder() + QStringLiteral("/stand-in/") + QLatin1String(rootFileName(root));
}

void flush()
{
    saveStores(AfterSaving::Keep);
}

void holdFailuresUntilClosed()
{
    QMutexLocker lock(&g_mutex);
    g_ending = true;
}

void closeStores()
{
    saveStores(AfterSaving::Close);
    {
        QMutexLocker lock(&g_mutex);
        g_ending = false;
    }
    releaseHeldFolders();
}

} // namespace settings
