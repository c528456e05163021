// Opening the sections of a stored file for reading, with the one rule every reader follows: only a
// missing element is absent. One that is there but cannot be opened (its chain in the file is
// damaged) throws CMyException with the storage's failure, since a section read as missing would be
// lost at the next save.
#pragma once

#include "platform/storage/Storage.h"

#include <QString>

#include <cstdint>

// False when parent is null or holds no element of that name (out is then null).
bool TryOpenStorage(const storage::StoragePtr& parent, const QString& name, storage::StoragePtr* out);
bool TryOpenStream(const storage::StoragePtr& parent, const QString& name, storage::StreamPtr* out);

// Whether a section word (a major version in its high byte) names a later version of a section
// whose reader knows versions up to knownMajor. Only a few majors ahead are a version at all:
// a zeroed section, or one written over with other bytes, is damage, not the work of a newer
// program.
bool IsNewerSectionWord(std::uint16_t word, int knownMajor);
