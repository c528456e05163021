// Opening the sections of a stored file for reading, with the one rule every reader follows: only a
// missing element is absent. One that is there but cannot be opened (its chain in the file is
// damaged) throws CMyException with the storage's failure, since a section read as missing would be
// lost at the next save.
#pragma once

#include "foundation/Archive.h"
#include "platform/storage/Storage.h"

#include <QByteArray>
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

// The bytes of a whole stream, read in one go.
QByteArray ReadWholeStream(const storage::StreamPtr& stream);

// A section stream read into memory at once and parsed there (reading a stream field by field
// would cost one storage call per field).
struct SectionReader {
    explicit SectionReader(const storage::StreamPtr& stream)
        : bytes(ReadWholeStream(stream)), archive(bytes.data(), std::uint32_t(bytes.size()))
    {
    }
    SectionReader(const SectionReader&) = delete;
    SectionReader& operator=(const SectionReader&) = delete;

    QByteArray bytes;
    vek::ArchiveMemory archive;
};
