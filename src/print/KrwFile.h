// Print-job (KRW) files: compound files (4096-byte sectors) that downstream software prints
// later. The stream "@Header" holds the job header and one record per page; the storages
// "@Images" (the engine's image list) and "@Bitmaps" (the page images' bitmaps, by key) hold
// the pages themselves. The file is written only by us, under a hidden name of the run's own
// beside its final one, and given that name once whole: under it, it is complete or absent.
//
// A page's entry in "@Images" names each bitmap that a page stored in "@Bitmaps" instead of
// carrying its pixels again, and photos there keep their JPEG bytes; the page's objects are
// deflated and its preview is a JPEG.
// Files written before carried every picture inside each page and a raw preview: the reader
// reads both.
#pragma once

#include "platform/com/HResult.h"
#include "platform/storage/Storage.h"

#include <QByteArray>
#include <QDateTime>
#include <QSize>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class OutputFolderThread;
class RunMark;

namespace vekImage {
class DesignImageList;
class IImage;
class IBitmap;
using BitmapPtr = std::shared_ptr<IBitmap>;
} // namespace vekImage

// A list's colour profile: its code, and the ICC bytes when the code is -2 (kept in the job).
struct KrwProfile {
    std::int32_t code = 0;
    QByteArray bytes;
};

struct KrwJobHeader {
    QUuid jobId;                // made for the file
    std::uint32_t jobStamp = 0; // seconds since 1970
    QString userName;
    QString computerName;
    QDateTime created; // local time
    QString application;
    QString jobTitle;
    std::optional<KrwProfile> individualProfile; // list -2
    std::optional<KrwProfile> groupProfile;      // list -1

    // A header for now: a new id, the stamp, the user and host names.
    static KrwJobHeader ForNow(const QString& application, const QString& jobTitle);
};

struct KrwPageRecord {
    bool composite = false;
    QString title;
    QString name; // "Page%d"
    std::int32_t copies = 1;
    double width = 0; // inches
    double height = 0;
    QByteArray cutMarks; // as the cut-marks record writes itself
    std::int32_t align = 1;
};

// The low 16 bits of (sum of the id's eight little-endian words) xor (stamp >> 16) xor stamp.
std::uint16_t KrwCheckWord(const QUuid& jobId, std::uint32_t stamp);
// The header's bytes; pageCountAt receives the offset of the page count (written as 0).
QByteArray EncodeKrwHeader(const KrwJobHeader& header, qsizetype* pageCountAt);
QByteArray EncodeKrwPageRecord(const KrwPageRecord& page);
// "@" + the title cut after its last '.' with "\"\\/:|><?*" (and control characters) made '_'
// + "_" + the number as four digits + ".krw".
QString KrwFileName(const QString& jobTitle, int number);

class KrwFileWriter {
public:
    KrwFileWriter();
    KrwFileWriter(const KrwFileWriter&) = delete;
    KrwFileWriter& operator=(const KrwFileWriter&) = delete;
    // A file left open is a failed run: it goes.
    ~KrwFileWriter();

    using NumberSource = std::function<int()>;
    // Chooses a free name in the folder (numbers from random, each of the 10,000 tried once;
    // STG_E_FILEALREADYEXISTS when all are taken), creates the file under the run's own name
    // beside it, its stream and storages, and writes the header. Any failure after the file
    // exists deletes it. What killed runs left in the folder goes first.
    // With a run's folder thread, every call on the folder and the file is made there, the
    // writes handed over, the rest waited for as the thread waits; given up on (Abort), what the
    // writer made there is removed once the share answers.
    HRESULT Create(const QString& folder, const KrwJobHeader& header, NumberSource random = {},
                   std::shared_ptr<OutputFolderThread> thread = {});
    HRESULT AppendPage(const KrwPageRecord& page);
    // A whole page: its image stored by the engine's image list in "@Images" under the record's
    // name, with its preview, then its record. An engine failure fails the page with nothing of
    // it left in the file; *error receives the engine's text.
    HRESULT AddPage(const KrwPageRecord& page, const vekImage::IImage& image,
                    const std::shared_ptr<vekImage::IBitmap>& preview, QString* error = nullptr);
    // With ok: the page count and the commit, then the file takes its name, or the next free
    // one when another run has taken it meanwhile; a failure of any deletes the file and fails.
    // Without: the file is deleted.
    HRESULT Close(bool ok);

    // The first failure of a write handed to the folder thread, which the call that made it was
    // never told of: the calls after it fail with it.
    HRESULT Failure() const;
    // The file's name: the one it is to take until Close, then the one it took.
    const QString& Path() const { return m_path; }
    int PageCount() const { return m_pages; }
    storage::Storage* Images() const { return m_images.get(); }
    storage::Storage* Bitmaps() const { return m_bitmaps.get(); }
    // The "@Bitmaps" storage as the pages hold it while they store their bitmaps.
    const storage::StoragePtr& BitmapStorage() const { return m_bitmaps; }
    // A bitmap a page has just stored in "@Bitmaps" under the stream name: pages added from now
    // on name it there, as long as it is that same bitmap with the same pixels.
    void KeepBitmap(const QString& stream, const vekImage::BitmapPtr& bitmap);

private:
    class KeptBitmaps;
    class FolderCalls;
    struct Opening;
    // How the name is chosen: the folder, the title and the number first tried, and how many
    // on from it the name is; the file under way, and the run's mark beside it.
    struct Naming {
        QString folder;
        QString title;
        int firstNumber = 0;
        int taken = 0;
        QString path;
        QString partial;
        std::unique_ptr<RunMark> mark;

        // Gives the whole file its name, the chosen one or the next free.
        HRESULT place();
    };

    HRESULT Fail(HRESULT hr);
    void Release();

    QString m_path;
    Naming m_naming;
    std::shared_ptr<OutputFolderThread> m_thread;
    std::shared_ptr<FolderCalls> m_calls;
    storage::StoragePtr m_root;
    storage::StreamPtr m_header;
    storage::StoragePtr m_images;
    storage::StoragePtr m_bitmaps;
    std::shared_ptr<vekImage::DesignImageList> m_imageList;
    std::unique_ptr<KeptBitmaps> m_kept;
    std::uint64_t m_pageCountAt = 0;
    int m_pages = 0;
};

// Reads the pages of a print-job file, of either layout. Failures raise the engine's errors
// (damaged or missing entries) or come back as HRESULTs from Open.
class KrwFileReader {
public:
    KrwFileReader();
    ~KrwFileReader();
    KrwFileReader(const KrwFileReader&) = delete;
    KrwFileReader& operator=(const KrwFileReader&) = delete;

    HRESULT Open(const QString& path);
    // The page's image, with the pictures it names read from "@Bitmaps" (each read once per
    // reader and shared by the pages that show it).
    std::shared_ptr<vekImage::IImage> PageImage(const QString& name);
    std::shared_ptr<vekImage::IBitmap> Preview(const QString& name);

private:
    class StoredBitmaps;

    storage::StoragePtr m_root;
    std::shared_ptr<vekImage::DesignImageList> m_imageList;
    std::unique_ptr<StoredBitmaps> m_bitmaps;
};
