// A field definition in one call, for the document tests' jobs.
#pragma once

#include "details/DetailsFields.h"

inline FieldDefinition field(const char* id, const char* name, std::int32_t type, std::int32_t special = SpecialNone)
{
    FieldDefinition f;
    f.id = QString::fromLatin1(id);
    f.name = QString::fromLatin1(name);
    f.type = type;
    f.special = special;
    return f;
}
