// Job images as pages show them: the raster graphic that wraps a job image's bitmap with its crop
// and scale, mask and background; the checks that keep image keys from naming anything outside
// the output they are written into; the messages pages give when an image's file is missing; and
// the seam through which the job's masks and backgrounds reach the pages. The page operations
// themselves (GetImageBitmapForKey, BuildImageObject) are CPage's.
#pragma once

#include "imaging/model/Image.h"
#include "imaging/pixels/Bitmap.h"
#include "platform/com/ComObject.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <utility>

class CTheDocument;
class CMyException;
struct CropScale;

// The stored form of the bitmaps that go into print-job files with their pages: the refreshed
// bitmap of a page and the print-job output take the same, so a bitmap stored by either reads
// back alike. Lossless: what the job file prints later is the picture the run printed.
struct StoredBitmapForm {
    int format;
    int options;
};
// Photos go in as their own JPEG bytes (a turned one with its turn); what has no such bytes (a
// CMYK or PNG photo, converted pixels) is compressed at zlib's level 2: several times faster than
// the smallest level, for a few per cent more bytes.
inline constexpr StoredBitmapForm kPrintJobBitmapForm{1, 2};

// A new raster graphic over the bitmap (which may be null) with the crop and scale of the record,
// its fixed pixel size when the record asks for one (the larger value along the bitmap's longer
// side), and the mask and background when given. No raster graphic class: CMyException
// E_NOINTERFACE.
vekImage::ImagePtr CreateRasterGraphic(const vekImage::BitmapPtr& bitmap, const vekImage::BitmapPtr& mask,
                                       const com::UnknownPtr& background, const CropScale& cropScale);

// The crop and scale record on a graphic: its scale as the zoom, x and y as the centre's
// offsets, and the fixed pixel size when the record asks for one and a bitmap is given.
void ApplyCropScale(const vekImage::ImagePtr& graphic, const vekImage::IBitmap* bitmap, const CropScale& cropScale);

// Names a job image's picture by its key (the "id" attribute) and, when the image is known by its
// file name and the pages do not draw from drafts, by that file's path too ("reference"), which an
// output that can place the photo's own file (PDF) places instead of encoding the pixels again.
// Answers whether the image is known by its file name, drafts or not.
bool NameJobPicture(vekImage::IImage& picture, const CTheDocument& document, const QString& key);

// An image key as a stream name in a print-job storage, or as a file name in the PDF output's
// image folder. Keys come from the job file, so they are not trusted: a separator, "..", a control
// character, a character a compound file refuses (stream names), or more than 31 characters
// (stream names) is refused with CMyException E_INVALIDARG naming the image.
QString ImageStreamName(const QString& key);
QString ImageFileName(const QString& key);

// The mask and background that the job gives an image: by the image's own settings (background
// name empty) or a named background, from the document's caches when `cached` is set. The job's
// masks and backgrounds answer, unless a look-up of its own was installed (tests).
struct JobImageExtras {
    vekImage::BitmapPtr mask;
    com::UnknownPtr background;
};
using JobImageExtrasLookup = std::function<JobImageExtras(CTheDocument& document, const QString& key,
                                                          const QString& backgroundName, bool cached)>;
void SetJobImageExtrasLookup(JobImageExtrasLookup lookup);
JobImageExtras GetJobImageExtras(CTheDocument& document, const QString& key, const QString& backgroundName,
                                 bool cached);

// Whether the exception is the full refresh's "file missing" (0x80080210) or "file unreadable"
// (0x80080211), which the user may retry.
bool IsImageFileError(const CMyException& error);

// The Abort, Retry, Ignore box (strings 912 and 913) for a file error of the image: the answer
// (Abort, Retry or Ignore) comes from the user-prompt layer.
// While a run's ImageFileAnswers lives, an image the user chose to Ignore is not asked about again:
// the run's later pages show it as missing without a box, on every output alike.
// While a PreviewImageFiles lives, nothing is asked: the answer is Ignore, and the failure is
// kept for the preview to tell of once its work is done.
enum class ImageFileChoice { Abort, Retry, Ignore };
ImageFileChoice AskImageFileError(CTheDocument* document, const QString& key, const CMyException& error);

// What the boxes say of a file error of the image: string 912 or 913 with the file's full path
// where it was found (else its name as the job holds it), then why it failed (the folders looked
// in, or the reason the decoder gave).
QString ImageFileErrorText(CTheDocument* document, const QString& key, const CMyException& error);

// The preview's work on its pages (fetching, drawing, building step by step), which must never
// ask the print run's question: it runs from idle time and timers, and a box's own event loop
// would run that work again inside it. A missing or unreadable picture is shown as missing, and
// its text kept for the preview to tell of after the work, once a session for each file
// (TellImageFileErrors). One lives at a time; an inner one keeps what it meets itself.
class PreviewImageFiles {
public:
    PreviewImageFiles();
    ~PreviewImageFiles();
    PreviewImageFiles(const PreviewImageFiles&) = delete;
    PreviewImageFiles& operator=(const PreviewImageFiles&) = delete;

    // Keeps the failure when a preview's work is under way: true then, and the page goes on
    // without the picture; false outside one (the caller asks or fails as it would).
    static bool Keep(CTheDocument* document, const QString& key, const CMyException& error);
    // The texts kept since the scope began, each once, in the order met.
    QStringList Take() { return std::exchange(m_texts, {}); }
    // The images met missing or unreadable since the scope began, by key, with the state of
    // their files then (ImageFileState).
    std::map<QString, QString> TakeMissed() { return std::exchange(m_missed, {}); }

private:
    PreviewImageFiles* m_outer;
    QStringList m_texts;
    std::map<QString, QString> m_missed;
};

// How a job image's file stands: where it is found, its size and its last change; empty when it
// is not found. A page that drew without the picture may draw it once this changes (the file put
// back, or a good copy over a damaged one).
QString ImageFileState(CTheDocument* document, const QString& key);

// Tells, in one box with OK, of the texts whose files were not met before this session: the
// preview draws the same pages over and over. One such file's text is the box; several are
// counted, the first few named, with the first's reason.
void TellImageFileErrors(const QStringList& texts);

// The answers of one print run about its missing and unreadable image files, by image key. One
// lives at a time; a preview outside a run asks every time it draws.
class ImageFileAnswers {
public:
    ImageFileAnswers();
    ~ImageFileAnswers();
    ImageFileAnswers(const ImageFileAnswers&) = delete;
    ImageFileAnswers& operator=(const ImageFileAnswers&) = delete;

    // The kept answer for the image, if the user gave one that holds for the rest of the run.
    static const ImageFileChoice* Kept(const QString& key);
    static void Keep(const QString& key, ImageFileChoice choice);

private:
    ImageFileAnswers* m_outer;
    std::map<QString, ImageFileChoice> m_answers;
};
