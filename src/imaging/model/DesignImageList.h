// The design image list: engine objects kept by name in a storage (the "@Images" storage of a
// design template, or of a print-job file), one stream per entry.
#pragma once

#include "imaging/pixels/Bitmap.h"
#include "imaging/model/Image.h"
#include "platform/storage/Storage.h"

#include <QString>

#include <map>

namespace vekImage {

class IDesignImageList : public virtual com::IUnknown {
public:
    // Binds the list to a storage; every other call needs one (E_UNEXPECTED without).
    virtual void attachStorage(const storage::StoragePtr& storage) = 0;
    // S_OK when an entry of the name exists, S_FALSE when not.
    virtual HRESULT exists(const QString& name) const = 0;
    // Removes the entry; a missing entry is STG_E_FILENOTFOUND.
    virtual void remove(const QString& name) = 0;
    // Stores the object under the name (a text variant), replacing an entry of that name,
    // with an optional preview picture beside it.
    virtual void add(const com::Variant& name, const IImage& object, const BitmapPtr& preview = nullptr) = 0;
    // A new object read from the entry, for the caller to edit; a missing entry is
    // STG_E_FILENOTFOUND.
    virtual ImagePtr fetch(const QString& name) = 0;
    virtual BitmapPtr fetchPreview(const QString& name) = 0;
};

// Fetching for callers that do not edit: entries are read once and handed out as clones,
// which share the pixels of the object read.
class IDesignImageReader : public virtual com::IUnknown {
public:
    virtual ImagePtr fetchForReading(const QString& name) = 0;
};

class DesignImageList final : public IDesignImageList, public IDesignImageReader {
public:
    void attachStorage(const storage::StoragePtr& storage) override;
    HRESULT exists(const QString& name) const override;
    void remove(const QString& name) override;
    void add(const com::Variant& name, const IImage& object, const BitmapPtr& preview = nullptr) override;
    ImagePtr fetch(const QString& name) override;
    BitmapPtr fetchPreview(const QString& name) override;
    ImagePtr fetchForReading(const QString& name) override;

    // Entries added from now on keep their object deflated (a page's text objects are most of
    // its bytes, and repeat themselves); their previews stay as they are. Entries of either
    // form read back the same.
    void setCompressed(bool on) { m_compressed = on; }

private:
    storage::Storage& bound() const;
    storage::StreamPtr openEntry(const QString& name) const;
    // The object at the start of an entry, of either form, leaving the stream after it.
    static ImagePtr readEntryObject(storage::Stream& stream);

    storage::StoragePtr m_storage;
    std::map<QString, ImagePtr> m_readCache;   // by upper-cased name
    bool m_compressed = false;
};

} // namespace vekImage
