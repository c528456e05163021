// An info source made in code: fixed answers by "key" or "scope:key", optionally repeated over
// rows (each row a set of answers), recording what it was asked.
#pragma once

#include "joblists/InfoSource.h"
#include "joblists/ItemAttributes.h"

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace pagestest {

class FakeInfoSource : public CInfoSource {
public:
    using Answers = std::map<QString, com::Variant>;

    Answers answers;
    // Pictures by key (the empty key answers holes); asked in image mode.
    Answers pictures;
    std::vector<Answers> rows;
    bool multiple = false;
    // Repetitions MoveNext grants in all; keeps nested repeats of a scripted source bounded.
    int moveBudget = 1 << 20;
    std::vector<QString> asked;
    // The attribute names of each request's context, as they were when asked.
    std::vector<QStringList> contextNames;
    std::vector<std::int32_t> pictureArgs;

    bool GetInfoWithContext(const ItemAttributes* context, const QString* scope, const QString& key,
                            std::int32_t arg, com::Variant* out, std::int32_t mode, std::int32_t pictureArg) override
    {
        QStringList names;
        if (context) {
            for (const auto& entry : context->values)
                names.append(entry.first);
        }
        contextNames.push_back(names);
        pictureArgs.push_back(pictureArg);
        return answer(scope, key, arg, out, mode);
    }
    bool GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                 std::int32_t) override
    {
        return answer(scope, key, arg, out, mode);
    }
    bool IsMultiple() override { return multiple; }
    void MoveFirst() override { m_row = -1; }
    bool MoveNext() override
    {
        if (moveBudget <= 0 || m_row + 1 >= int(rows.size()))
            return false;
        --moveBudget;
        ++m_row;
        return true;
    }

private:
    bool answer(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode)
    {
        const QString name = scope ? *scope + QLatin1Char(':') + key : key;
        asked.push_back((mode == ImageMode ? QStringLiteral("picture ") : QString()) + name
                        + (arg ? QStringLiteral(" quoted") : QString()));
        // The current row answers first, then the fixed answers (fields of the page itself).
        std::vector<const Answers*> tables;
        if (mode == ImageMode) {
            tables.push_back(&pictures);
        } else {
            if (m_row >= 0 && m_row < int(rows.size()))
                tables.push_back(&rows[std::size_t(m_row)]);
            tables.push_back(&answers);
        }
        for (const Answers* table : tables) {
            const auto it = table->find(name);
            if (it != table->end()) {
                *out = it->second;
                return true;
            }
        }
        return false;
    }

    int m_row = -1;
};

} // namespace pagestest
