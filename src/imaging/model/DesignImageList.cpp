#include "imaging/model/DesignImageList.h"

#include "imaging/model/ClassIds.h"
#include "imaging/model/ObjectStream.h"

namespace vekImage {

namespace {

constexpr std::uint32_t kReadMode = storage::STGM_READ | storage::STGM_SHARE_EXCLUSIVE;
constexpr std::uint32_t kWriteMode = storage::STGM_CREATE | storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE;

void check(HRESULT hr)
{
    if (FAILED(hr))
        throw EngineError(hr, iid::DesignImageList);
}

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
    for (const storage::StatInfo& element : elements) {
        if (element.type == storage::ElementType::Stream && storage::compareElementNames(element.name, name) == 0)
            return S_OK;
    }
    return S_FALSE;
}

void DesignImageList::remove(const QString& name)
{
    check(bound().destroyElement(name));
    m_readCache.erase(cacheKey(name));
}

void DesignImageList::add(const com::Variant& name, const IImage& object, const BitmapPtr& preview)
{
    const QString text = name.toString();
    if (text.isEmpty())
        throw EngineError(E_INVALIDARG, iid::DesignImageList, QStringLiteral("An image list entry needs a name"));
    // Written to memory first, so that a failing object leaves the old entry as it was.
    ByteArrayStream bytes;
    saveObject(bytes, &object);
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

ImagePtr DesignImageList::fetch(const QString& name)
{
    const storage::StreamPtr stream = openEntry(name);
    ImagePtr object = loadObject(*stream);
    if (!object)
        throw EngineError(VEK_E_BADSTREAM, iid::DesignImageList, QStringLiteral("The entry holds no object"));
    return object;
}

BitmapPtr DesignImageList::fetchPreview(const QString& name)
{
    const storage::StreamPtr stream = openEntry(name);
    loadObject(*stream);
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
    if (it == m_readCache.end())
        it = m_readCache.emplace(key, fetch(name)).first;
    return it->second->clone();
}

} // namespace vekImage
