/*
 * Keeps engine objects in a storage, one stream per name, and reads them back as new objects. An
 * entry holds the saved object, either plain or deflated behind a marker id, then one flag byte
 * and, if that byte is 1, the preview picture. The readers rely on this order: the flag can be
 * reached only by reading the object first. The storage is reached through bound(), so
 * attachStorage has to come before the other calls. Objects read for fetchForReading stay in a
 * cache, and writing or removing a name drops its cached object.
 */
#include "imaging/model/DesignImageList.h"

#include "imaging/model/ClassIds.h"
#include "imaging/model/ObjectStream.h"

#include <QUuid>
#include <QtEndian>

namespace vekImage {

namespace {

constexpr std::uint32_t kReadMode = storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE;
constexpr std::uint32_t kWriteMode = storage::STGM_CREATE | storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE;

void check(HRESULT hr)
{
    if (FAILED(hr))
        throw EngineError(hr, iid::DesignImageList);
}

// Where an entry's object starts with its class id, a deflated one starts with this id, which
// no class has: a reader that does not know the form fails on an unknown class.
const QUuid kDeflatedObject(0x6b2f0c1e, 0x93a4, 0x4d2b, 0x8f, 0x61, 0x0c, 0x5e, 0x27, 0xd9, 0xb3, 0x4a);
constexpr int kDeflateLevel = 6;

// Names that differ only in case share one cache slot: "Logo" and "LOGO" both give "LOGO".
QString cacheKey(const QString& name)
{
    return name.toUpper();
}

} // namespace

void DesignImageList::attachStorage(const storage::StoragePtr& storage)
{
    if (!storage)
        throw EngineError(E_POINTER, iid::DesignImageList);
    m_storage = storage;
    // The cached objects came from the former storage; kept, they would answer for entries of the
    // same name in the new one.
    m_readCache.clear();
}

storage::Storage& DesignImageList::bound() const
{
    if (!m_storage)
        throw EngineError(E_UNEXPECTED, iid::DesignImageList, QStringLiteral("The image list has no storage"));
    return *m_storage;
}

HRESULT DesignImageList::exists(const QString& name) const
{
    std::vector<storage::StatInfo> elements;
    check(bound().enumElements(&elements));
    // Walks the elements instead of opening the stream, so a missing name is an answer and not an
    // exception. A sub-storage of that name does not count.
    for (const storage::StatInfo& element : elements) {
        if (element.type == storage::ElementType::Stream && storage::compareElementNames(element.name, name) == 0)
            return S_OK;
    }
    return S_FALSE;
}

void DesignImageList::remove(const QString& name)
{
    check(bound().destroyElement(name));
    // Reached only when the stream is gone, since a failed destroy throws above.
    m_readCache.erase(cacheKey(name));
}

void DesignImageList::add(const com::Variant& name, const IImage& object, const BitmapPtr& preview)
{
    const QString text = name.toString();
    if (text.isEmpty())
        throw EngineError(E_INVALIDARG, iid::DesignImageList, QStringLiteral("An image list entry needs a name"));
    // Written to memory first, so that a failing object leaves the old entry as it was.
    ByteArrayStream bytes;
    if (m_compressed) {
        ByteArrayStream plain;
        saveObject(plain, &object);
        const QByteArray packed = qCompress(plain.data(), kDeflateLevel);
        const QByteArray marker = kDeflatedObject.toRfc4122();
        writeBytes(bytes, marker.constData(), std::uint32_t(marker.size()));
        // The reader needs this length to step over the object: it loads from an inflated copy,
        // which does not move the entry's stream on to the flag byte.
        const quint32 length = qToLittleEndian(quint32(packed.size()));
        writeBytes(bytes, &length, sizeof length);
        writeBytes(bytes, packed.constData(), std::uint32_t(packed.size()));
    } else {
        saveObject(bytes, &object);
    }
    const bool hasPreview = preview && !preview->isNull();
    const char flag = hasPreview ? 1 : 0;
    writeBytes(bytes, &flag, 1);
    if (hasPreview)
        check(preview->saveToStream(bytes));

    storage::StreamPtr stream;
    check(bound().createStream(text, kWriteMode, &stream));
    writeBytes(*stream, bytes.data().constData(), std::uint32_t(bytes.data().size()));
    m_readCache.erase(cacheKey(text));
}

storage::StreamPtr DesignImageList::openEntry(const QString& name) const
{
    storage::StreamPtr stream;
    check(bound().openStream(name, kReadMode, &stream));
    return stream;
}

ImagePtr DesignImageList::readEntryObject(storage::Stream& stream)
{
    char id[16];
    readBytes(stream, id, sizeof id);
    if (QUuid::fromRfc4122(QByteArrayView(id, sizeof id)) != kDeflatedObject) {
        // In the plain form these sixteen bytes belong to the object itself, so loadObject has to
        // start again from the first byte.
        check(stream.seek(0, storage::SeekOrigin::Set, nullptr));
        return loadObject(stream);
    }
    quint32 length = 0;
    readBytes(stream, &length, sizeof length);
    length = qFromLittleEndian(length);
    // A damaged length cannot ask for more than the entry holds.
    storage::StatInfo info;
    check(stream.stat(&info, storage::STATFLAG_NONAME));
    // qCompress puts the plain length in four bytes before its data, so a shorter block cannot be
    // one.
    if (length < 4 || std::uint64_t(length) > info.size)
        throw EngineError(VEK_E_BADSTREAM, iid::DesignImageList, QStringLiteral("Damaged image list entry"));
    QByteArray packed(qsizetype(length), Qt::Uninitialized);
    readBytes(stream, packed.data(), length);
    QByteArray plain = qUncompress(packed);
    // qUncompress returns an empty array for data it cannot inflate.
    if (plain.isEmpty())
        throw EngineError(VEK_E_BADSTREAM, iid::DesignImageList, QStringLiteral("Damaged image list entry"));
    ByteArrayStream inflated(std::move(plain));
    return loadObject(inflated);
}

ImagePtr DesignImageList::fetch(const QString& name)
{
    const storage::StreamPtr stream = openEntry(name);
    ImagePtr object = readEntryObject(*stream);
    if (!object)
        throw EngineError(VEK_E_BADSTREAM, iid::DesignImageList, QStringLiteral("The entry holds no object"));
    return object;
}

BitmapPtr DesignImageList::fetchPreview(const QString& name)
{
    const storage::StreamPtr stream = openEntry(name);
    // The object is read and dropped just to bring the stream to the flag byte.
    readEntryObject(*stream);
    char flag = 0;
    readBytes(*stream, &flag, 1);
    if (!flag)
        return nullptr;
    com::UnknownPtr object;
    check(com::ClassFactory::instance().create(clsid::Bitmap, &object));
    auto bitmap = std::dynamic_pointer_cast<IBitmap>(object);
    if (!bitmap || FAILED(bitmap->loadFromStream(*stream)))
        throw EngineError(VEK_E_BADSTREAM, iid::DesignImageList, QStringLiteral("Damaged preview picture"));
    return bitmap;
}

ImagePtr DesignImageList::fetchForReading(const QString& name)
{
    const QString key = cacheKey(name);
    auto it = m_readCache.find(key);
    // fetch runs before emplace stores anything, so a failed read leaves no cache entry behind.
    if (it == m_readCache.end())
        it = m_readCache.emplace(key, fetch(name)).first;
    return it->second->clone();
}

} // namespace vekImage
