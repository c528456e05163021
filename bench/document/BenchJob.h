// Building blocks of the generated jobs the document benchmarks measure.
#pragma once

#include "details/DetailsFields.h"

#include <QString>

#include <cstdint>

namespace benchjob {

inline FieldDefinition field(const char* id, const char* name, std::int32_t type, std::int32_t special = SpecialNone)
{
    FieldDefinition f;
    f.id = QString::fromLatin1(id);
    f.name = QString::fromLatin1(name);
    f.type = type;
    f.special = special;
    return f;
}

// A fixed pseudo-random sequence, so that every run builds the same job.
struct Sequence {
    std::uint32_t state = 12345;
    std::uint32_t next() { return state = state * 1103515245u + 12345u, state >> 8; }
};

// A capitalised word of random letters.
inline QString word(Sequence& random, int length)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
    QString text;
    text += QChar(QLatin1Char(kLetters[random.next() % 26])).toUpper();
    for (int i = 1; i < length; ++i)
        text += QLatin1Char(kLetters[random.next() % 26]);
    return text;
}

} // namespace benchjob
