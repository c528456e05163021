// The interface through which producers of named field values (the document, subjects, images,
// folders, image groups, a composite's members) answer the keys of page texts and file names.
#pragma once

#include "platform/com/Variant.h"

#include <QString>

#include <cstdint>

// The asking item's attributes (name → value), passed by the page renderer.
struct ItemAttributes;

class CInfoSource {
public:
    enum Mode : std::int32_t { TextMode = 0, ImageMode = 1 };

    // Sources are owned and deleted through this interface.
    virtual ~CInfoSource() = default;

    // The default drops the context and asks GetInfo.
    virtual bool GetInfoWithContext(const ItemAttributes* context, const QString* scope, const QString& key,
                                    std::int32_t arg, com::Variant* out, std::int32_t mode, std::int32_t pictureArg)
    {
        (void)context;
        return GetInfo(scope, key, arg, out, mode, pictureArg);
    }
    // scope: null for the whole chain, else one level ("folder", "file"; the document also "" and
    // "*"). arg 0 lets well-known keys find the field of their role. True when answered; a field
    // without a value answers true and leaves out as it was.
    virtual bool GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out,
                         std::int32_t mode, std::int32_t pictureArg) = 0;
    // A source that repeats a text over several subjects.
    virtual bool IsMultiple() { return false; }
    virtual void MoveFirst() {}
    virtual bool MoveNext() { return false; }
    virtual void Close() {}

protected:
    CInfoSource() = default;
    CInfoSource(const CInfoSource&) = default;
    CInfoSource& operator=(const CInfoSource&) = default;
};
