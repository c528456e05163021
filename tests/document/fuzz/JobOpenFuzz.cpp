// Fuzz target for the open of a job with one damaged section: a small studio job (its file in the
// test data) has the stream the first byte picks replaced by the rest of the input, in memory,
// and is opened as the program opens a job; then what the main window asks of a job as it shows
// it is asked (each composite's and group's members, the subjects sorted, each folder's
// subjects). The first byte picks the same kind of section as it picks a reader in the section
// readers' target, so the two share their corpus. A refused job is fine; crashes, hangs and huge
// allocations are not.
#include "document/Document.h"
#include "foundation/Options.h"
#include "joblists/FoldersList.h"
#include "joblists/GroupsList.h"
#include "joblists/ItemsList.h"
#include "joblists/ItemsSort.h"
#include "platform/storage/Storage.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

namespace {

// The job's bytes, read once.
const QByteArray& jobBytes()
{
    static const QByteArray bytes = [] {
        QFile file(QStringLiteral(BRACKMOOR_SECTIONS_JOB));
        if (!file.open(QIODevice::ReadOnly))
            std::abort();
        return file.readAll();
    }();
    return bytes;
}

// The stream of each kind of section, by the first byte of an input.
constexpr const char* kStreams[] = {
    "@Details/@Subjects/@List",
    "@Details/@Subjects/@List",
    "@Details/@Folders/@Links#SubjectsHome",
    "@Details/@Folders/@Links#FolderImage",
    "@Details/@Folders/@Links#Subjects",
    "@Details/@Folders/@List",
    "@Details/@Match/@Table",
    "@Images-Individual/@List",
    "@Images-Group/@List",
    "#Packs*/-Q1",
    "#Group/@List",
    "#Composite/@List",
    "@Graphics/@List",
    "@Details/@Folders/@Links#SubjectsRelationships",
};

// Puts bytes in the stream at path (storages separated by '/'), made when absent.
bool replaceStream(const storage::StoragePtr& root, const QString& path, const QByteArray& bytes)
{
    const std::uint32_t mode = storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE;
    const QStringList parts = path.split(QLatin1Char('/'));
    storage::StoragePtr storage = root;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        storage::StoragePtr sub;
        if (FAILED(storage->openStorage(parts[i], mode, &sub)))
            return false;
        storage = sub;
    }
    storage::StreamPtr stream;
    if (FAILED(storage->createStream(parts.back(), mode | storage::STGM_CREATE, &stream)))
        return false;
    std::uint32_t written = 0;
    return SUCCEEDED(stream->write(bytes.constData(), std::uint32_t(bytes.size()), &written))
        && SUCCEEDED(storage->commit()) && (storage == root || SUCCEEDED(root->commit()));
}

// What the main window asks of a job it shows.
void askAsTheWindowDoes(CTheDocument& doc)
{
    for (const QString& composite : doc.GetCompositeIds())
        (void)doc.BuildCompositeSubjects(composite);
    for (const QString& group : doc.GetGroupIds()) {
        GroupCopyCount counts;
        doc.CollectGroupMembers(group, &counts);
    }
    CObjectIDList subjects;
    for (int i = 0; i < doc.Items().GetCount(); ++i)
        subjects.push_back(doc.Items().GetAt(i).id.text());
    (void)doc.SortItems(subjects, CItemsSort(), {}); // folder by name, then subject by name
    for (int i = 0; i < doc.Folders().GetCount(); ++i)
        (void)doc.GetSubjectLinks(doc.Folders().GetAt(i).id.text());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    static const bool setUp = [] {
        GetOptions() = COptions();
        return true;
    }();
    (void)setUp;
    auto file = std::make_shared<storage::MemoryFile>();
    file->bytes = jobBytes();
    storage::StoragePtr root;
    if (FAILED(storage::openStorageOnMemory(file, storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &root)))
        std::abort(); // the job itself is sound
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (!replaceStream(root, QString::fromLatin1(kStreams[data[0] % std::size(kStreams)]), stream))
        return 0;
    CTheDocument doc;
    try {
        if (doc.OpenJobFrom(QStringLiteral("/nonexistent/Studio.qrx"), root, true))
            askAsTheWindowDoes(doc);
    } catch (const std::exception&) {
    }
    doc.CloseJob();
    return 0;
}
