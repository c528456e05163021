// The colour profiles of the images lists: each list's "@ICM" stream (a 32-bit value, then the
// ICC profile's bytes when the value is -2), read on first use, handed out through a sink,
// written back at save when changed. Jobs of the older layout kept one "@ICM" at the root: both
// lists take it over, through a temporary file, before a save removes it.
#include "document/Document.h"
#include "document/DocumentState.h"

#include "colour/IcmSettings.h"
#include "foundation/Exceptions.h"
#include "foundation/StorageSections.h"
#include "platform/ui/UserPrompt.h"

#include <QDir>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include <unistd.h>

namespace {

constexpr const char* kUnit = "DocumentIcm";
const QString kIcm = QStringLiteral("@ICM");
constexpr std::int32_t kEmbedded = -2;
constexpr std::uint32_t kBlock = 262144;
constexpr std::uint32_t kReadMode = storage::STGM_SHARE_EXCLUSIVE | storage::STGM_READ;
constexpr HRESULT CO_E_PATHTOOLONG = makeHResult(0x80040212);

enum IcmStrings : int { IDS_ICM_READ_FAILED = 1809, IDS_ICM_DEFAULT_FAILED = 1810 };

// The failure of a file operation as an HRESULT: the system's error number in the low word under
// 0x8007. A failure whose number was lost is still a failure.
HRESULT hresultFromErrno(int error)
{
    if (error == 0)
        return E_FAIL;
    return HRESULT(0x80070000u | (std::uint32_t(error) & 0xFFFFu));
}

[[noreturn]] void throwErrno(int line) { ThrowLocated(hresultFromErrno(errno), "HRESULT_FROM_WIN32(GetLastError())", kUnit, line); }

void check(HRESULT hr, int line)
{
    if (FAILED(hr))
        ThrowLocated(hr, "hr", kUnit, line);
}

QString imagesStorageName(std::int32_t listId)
{
    return listId == CTheDocument::kGroupImages ? QStringLiteral("@Images-Group") : QStringLiteral("@Images-Individual");
}

QString profileSectionPath(std::int32_t listId) { return imagesStorageName(listId) + QLatin1Char('/') + kIcm; }

// Reads up to count bytes, as many reads as the stream needs.
std::uint32_t readSome(storage::Stream& stream, char* buffer, std::uint32_t count, int line)
{
    std::uint32_t total = 0;
    while (total < count) {
        std::uint32_t done = 0;
        check(stream.read(buffer + total, count - total, &done), line);
        if (done == 0)
            break;
        total += done;
    }
    return total;
}

// The value of the first bytes of an "@ICM" stream: a profile value of -2 with nothing after it
// counts as no profile, and so does a stream too short to hold a value.
std::int32_t valueOf(const char* head, std::uint32_t got)
{
    if (got < 4)
        return 0;
    std::int32_t value;
    std::memcpy(&value, head, 4);
    if (value == kEmbedded && got == 4)
        return 0;
    return value;
}

std::shared_ptr<QTemporaryFile> createProfileFile()
{
    const QString folder = QDir::tempPath();
    // Empty when the folder the environment names is not there.
    if (folder.isEmpty())
        ThrowLocated(hresultFromErrno(ENOENT), "HRESULT_FROM_WIN32(GetLastError())", kUnit, 61);
    if (folder.size() >= 4096)
        ThrowLocated(CO_E_PATHTOOLONG, "CO_E_PATHTOOLONG", kUnit, 62);
    // Three attempts, as names taken by another process between choosing and opening are tried
    // again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto file = std::make_shared<QTemporaryFile>(folder + QStringLiteral("/~xoXXXXXX"));
        // Asking the name gives the file one in the folder (it may start as an unnamed file).
        if (file->open() && !file->fileName().isEmpty())
            return file;
    }
    // The file layer keeps no error number: the folder tells why nothing could be made in it.
    const int error = ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0 ? errno : EIO;
    ThrowLocated(hresultFromErrno(error), "HRESULT_FROM_WIN32(GetLastError())", kUnit, 70);
}

void writeAll(QTemporaryFile& file, const char* bytes, qint64 count, int line)
{
    errno = 0;
    if (file.write(bytes, count) != count)
        throwErrno(line);
}

void rewind(QTemporaryFile& file)
{
    errno = 0;
    if (!file.seek(0))
        throwErrno(81);
}

} // namespace

// ---- what colour management reads ----

class DocumentJobProfiles final : public colour::IcmJobProfiles {
public:
    explicit DocumentJobProfiles(CTheDocument& document) : m_document(document)
    {
        // The program has one document; of several (tests), the first serves colour management.
        if (!colour::JobProfiles())
            colour::SetJobProfiles(this);
    }
    ~DocumentJobProfiles() override
    {
        if (colour::JobProfiles() == this)
            colour::SetJobProfiles(nullptr);
    }

    int ExtractColorProfile(int list) override { return m_document.IsJobOpen() ? m_document.ExtractColorProfile(list) : 0; }
    bool ReadColorProfile(int list, const std::function<bool(const char*, std::size_t)>& sink) override
    {
        struct Forward : CTheDocument::ColorProfileStreamOut {
            const std::function<bool(const char*, std::size_t)>& to;
            explicit Forward(const std::function<bool(const char*, std::size_t)>& f) : to(f) {}
            bool write(const char* bytes, std::size_t count) override { return to(bytes, count); }
        } forward(sink);
        return m_document.IsJobOpen() && m_document.ReadColorProfile(forward, list);
    }
    EventSource* JobEvents() override { return &m_document; }
    bool IsJobClosingEvent(const Event& event) const override
    {
        // Whatever replaces the job's lists makes their profiles to be read again.
        return dynamic_cast<const FileCloseEvent*>(&event) || dynamic_cast<const FileOpenEvent*>(&event)
               || dynamic_cast<const FileNewEvent*>(&event);
    }

private:
    CTheDocument& m_document;
};

std::shared_ptr<DocumentJobProfiles> MakeDocumentJobProfiles(CTheDocument& document)
{
    return std::make_shared<DocumentJobProfiles>(document);
}

// ---- the entries ----

CTheDocument::ColorProfileEntry& CTheDocument::GetColorProfileEntry(std::int32_t listId)
{
    if (listId == 0)
        listId = m_currentImageList != 0 ? m_currentImageList : kIndividualImages;
    return d->colorProfiles[listId];
}

std::int32_t CTheDocument::ExtractColorProfile(std::int32_t listId)
{
    if (listId == 0)
        listId = m_currentImageList != 0 ? m_currentImageList : kIndividualImages;
    ColorProfileEntry& entry = GetColorProfileEntry(listId);
    if (entry.state != ColorProfileEntry::Unread || !m_root)
        return entry.value;

    // A damaged profile was named when the job was read: the list has none.
    if (IsSectionFaulted(profileSectionPath(listId))) {
        entry.value = 0;
        entry.state = ColorProfileEntry::AsStored;
        return entry.value;
    }
    char head[5];
    storage::StoragePtr list;
    storage::StreamPtr stream;
    if (TryOpenStorage(m_root, imagesStorageName(listId), &list) && TryOpenStream(list, kIcm, &stream)) {
        entry.value = valueOf(head, readSome(*stream, head, 5, 389));
        entry.state = ColorProfileEntry::AsStored;
        return entry.value;
    }

    // The older layout: one profile for the job at the root. The list takes it over, and the
    // next save writes it into the list's own storage.
    if (IsSectionFaulted(kIcm) || !TryOpenStream(m_root, kIcm, &stream)) {
        entry.value = 0;
        entry.state = ColorProfileEntry::AsStored;
        return entry.value;
    }
    const std::uint32_t got = readSome(*stream, head, 5, 436);
    std::int32_t value = valueOf(head, got);
    std::shared_ptr<QTemporaryFile> file;
    if (value == kEmbedded) {
        check(stream->seek(4, storage::SeekOrigin::Set, nullptr), 450);
        // A file that cannot be filled goes at once (the temporary file deletes itself).
        file = createProfileFile();
        std::vector<char> block(kBlock);
        for (;;) {
            const std::uint32_t n = readSome(*stream, block.data(), kBlock, 461);
            if (n == 0)
                break;
            writeAll(*file, block.data(), n, 465);
        }
    }
    ReleaseColorProfileFile(listId);
    entry.value = value;
    entry.file = std::move(file);
    entry.state = ColorProfileEntry::Changed;
    return entry.value;
}

bool CTheDocument::ReadColorProfile(ColorProfileStreamOut& sink, std::int32_t listId)
{
    if (listId == 0)
        listId = m_currentImageList != 0 ? m_currentImageList : kIndividualImages;
    if (ExtractColorProfile(listId) != kEmbedded)
        return false;
    ColorProfileEntry& entry = GetColorProfileEntry(listId);
    std::vector<char> block(kBlock);
    if (entry.state == ColorProfileEntry::AsStored) {
        storage::StoragePtr list;
        storage::StreamPtr stream;
        check(m_root->openStorage(imagesStorageName(listId), kReadMode, &list), 498);
        check(list->openStream(kIcm, kReadMode, &stream), 498);
        check(stream->seek(4, storage::SeekOrigin::Set, nullptr), 498);
        bool handed = false;
        for (;;) {
            const std::uint32_t n = readSome(*stream, block.data(), kBlock, 513);
            if (n == 0)
                break;
            if (!sink.write(block.data(), n))
                return false;
            handed = true;
        }
        return handed;
    }
    if (entry.state == ColorProfileEntry::Changed) {
        // A list whose profile went from embedded bytes to a choice is no longer -2; one that
        // is -2 here holds its bytes in the temporary file.
        if (!entry.file)
            return false;
        rewind(*entry.file);
        for (;;) {
            errno = 0;
            const qint64 n = entry.file->read(block.data(), kBlock);
            if (n < 0)
                throwErrno(542);
            if (n == 0)
                break;
            if (!sink.write(block.data(), std::size_t(n)))
                return false;
        }
        return true;
    }
    ThrowLocated(E_UNEXPECTED, "E_UNEXPECTED", kUnit, 580);
}

bool CTheDocument::SetColorProfile(bool markModified, std::int32_t listId)
{
    return SetColorProfileEntry(1, markModified, listId);
}

bool CTheDocument::SetColorProfileEntry(std::int32_t value, bool markModified, std::int32_t listId)
{
    if (value == 0 || value == kEmbedded)
        return false;
    ColorProfileEntry& entry = GetColorProfileEntry(listId);
    if (entry.state != ColorProfileEntry::Unread && entry.value == value)
        return true;
    ReleaseColorProfileFile(listId);
    entry.value = value;
    entry.state = ColorProfileEntry::Changed;
    if (markModified)
        SetDirty();
    return true;
}

void CTheDocument::WriteColorProfiles()
{
    const std::int32_t lists[] = {kIndividualImages, kGroupImages};
    bool anyChanged = false;
    for (std::int32_t listId : lists)
        anyChanged = anyChanged || GetColorProfileEntry(listId).state == ColorProfileEntry::Changed;
    if (!anyChanged)
        return;
    // Writing a list removes the root-level "@ICM" of the older layout: a list not asked this
    // session takes it over first, or its profile would go with it.
    storage::StreamPtr rootProfile;
    if (TryOpenStream(m_root, kIcm, &rootProfile)) {
        rootProfile.reset();
        for (std::int32_t listId : lists)
            ExtractColorProfile(listId);
    }

    std::vector<char> block(kBlock);
    for (std::int32_t listId : lists) {
        ColorProfileEntry& entry = GetColorProfileEntry(listId);
        if (entry.state != ColorProfileEntry::Changed)
            continue;
        const storage::StoragePtr list = OpenImagesStorage(listId);
        const storage::StreamPtr stream = OpenOrCreateStream(list, kIcm, SectionWriteMode());
        const std::int32_t value = entry.value == kEmbedded && !entry.file ? 0 : entry.value;
        check(stream->seek(0, storage::SeekOrigin::Set, nullptr), 122);
        std::uint32_t done = 0;
        check(stream->write(&value, 4, &done), 122);
        if (value == kEmbedded) {
            rewind(*entry.file);
            for (;;) {
                errno = 0;
                const qint64 n = entry.file->read(block.data(), kBlock);
                if (n < 0)
                    throwErrno(132);
                if (n == 0)
                    break;
                check(stream->write(block.data(), std::uint32_t(n), &done), 136);
            }
        }
        std::uint64_t end = 0;
        check(stream->seek(0, storage::SeekOrigin::Current, &end), 146);
        check(stream->setSize(end), 148);
        const HRESULT removed = DeleteStorageElement(m_root, kIcm);
        if (FAILED(removed) && removed != STG_E_FILENOTFOUND)
            ThrowLocated(removed, "hr", kUnit, 152);
        entry.state = ColorProfileEntry::AsStored;
    }
}

void CTheDocument::ReadColorProfileSections()
{
    // Profiles are read on first use, and a lost one would fail that use (colour management,
    // every print) with the storage's error. Read through once now, it is a damaged section
    // like any other: named, and the job read-only so that no save makes the loss permanent.
    auto readThrough = [&](const storage::StoragePtr& parent) {
        storage::StreamPtr stream;
        if (!TryOpenStream(parent, kIcm, &stream))
            return;
        storage::StatInfo info;
        check(stream->stat(&info, storage::STATFLAG_NONAME), __LINE__);
        std::vector<char> block(kBlock);
        std::uint64_t total = 0;
        for (;;) {
            std::uint32_t done = 0;
            check(stream->read(block.data(), kBlock, &done), __LINE__);
            if (done == 0)
                break;
            total += done;
        }
        // A chain that ends before the stream's size is as damaged as one that cannot be followed.
        if (total != info.size)
            ThrowLocated(STG_E_DOCFILECORRUPT, "STG_E_DOCFILECORRUPT", kUnit, __LINE__);
    };
    for (std::int32_t listId : {kIndividualImages, kGroupImages}) {
        ReadSection(
            profileSectionPath(listId),
            [&] {
                storage::StoragePtr list;
                if (TryOpenStorage(m_root, imagesStorageName(listId), &list))
                    readThrough(list);
            },
            [] {});
    }
    ReadSection(kIcm, [&] { readThrough(m_root); }, [] {});
}

void CTheDocument::ReleaseColorProfileFiles()
{
    ReleaseColorProfileFile(kIndividualImages);
    ReleaseColorProfileFile(kGroupImages);
}

void CTheDocument::ReleaseColorProfileFile(std::int32_t listId)
{
    ColorProfileEntry& entry = GetColorProfileEntry(listId);
    entry.state = ColorProfileEntry::Unread;
    entry.value = 0;
    // The temporary file removes itself as it closes.
    entry.file.reset();
}

// ---- the check after a new job or an open ----

void CTheDocument::CheckColorSpaces(bool newJob)
{
    if (!newJob && !colour::GetColorManagementSettings().enabled)
        return;
    for (std::int32_t listId : {kIndividualImages, kGroupImages}) {
        bool reading = !newJob;
        try {
            if (newJob || ExtractColorProfile(listId) == 0) {
                reading = false;
                SetColorProfile(false, listId);
            }
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            SetColorProfileEntry(-1, false, listId);
            ui::messageBox(reading ? IDS_ICM_READ_FAILED : IDS_ICM_DEFAULT_FAILED, ui::Buttons::Ok, ui::Icon::Warning);
        }
    }
}
