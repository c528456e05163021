// The named attributes of one design object, handed by the page renderer to info sources as the
// context of a picture request (the hole's attributes choose which picture it shows).
#pragma once

#include "platform/com/Variant.h"

#include <QString>

#include <map>

struct ItemAttributes {
    // Designers type attribute names in any case; "Fill" and "fill" are one attribute.
    struct NoCaseLess {
        bool operator()(const QString& a, const QString& b) const
        {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        }
    };

    std::map<QString, com::Variant, NoCaseLess> values;

    // Null when the attribute is not there.
    const com::Variant* find(const QString& name) const
    {
        const auto it = values.find(name);
        return it == values.end() ? nullptr : &it->second;
    }
    bool empty() const { return values.empty(); }
};
