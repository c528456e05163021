// A field definition in one call, for the tests' and benchmarks' jobs.
#pragma once

#include "details/DetailsFields.h"

inline FieldDefinition field(const char* id, const char* name, std::int32_t type = FieldTypeText,
                             std::int32_t special = SpecialNone)
{
    FieldDefinition f;
    f.id = QString::fromUtf8(id);
    f.name = QString::fromUtf8(name);
    f.type = type;
    f.special = special;
    return f;
}
