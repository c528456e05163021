// Opening the sections of a stored file for reading, with the one rule every reader follows: only a
// missing element is absent. One that is there but cannot be opened (its chain in the file is
// damaged) throws CMyException with the storage's failure, since a section read as missing would be
// lost at the next save.
#pragma once

#include "platform/storage/Storage.h"

#include <QString>

// False when parent is null or holds no element of that name (out is then null).
bool TryOpenStorage(const storage::StoragePtr& parent, const QString& name, storage::StoragePtr* out);
bool TryOpenStream(const storage::StoragePtr& parent, const QString& name, storage::StreamPtr* out);
