// Info sources made in code for the print tests: keys answered from a table.
#pragma once

#include "joblists/InfoSource.h"

#include <QMap>
#include <QString>

#include <utility>
#include <vector>

class TableInfoSource : public CInfoSource {
public:
    struct Ask {
        QString scope;
        bool hasScope = false;
        QString key;
        std::int32_t arg = 0;
    };

    QMap<QString, com::Variant> values; // "key" or "scope:key"
    std::vector<Ask> asked;

    bool GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out, std::int32_t,
                 std::int32_t) override
    {
        asked.push_back({scope ? *scope : QString(), scope != nullptr, key, arg});
        const QString name = scope ? *scope + QLatin1Char(':') + key : key;
        const auto it = values.find(name);
        if (it == values.end())
            return false;
        *out = *it;
        return true;
    }
};
