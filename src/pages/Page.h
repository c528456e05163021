// CPage: the base of every printable page. It answers what the previews, the print run and the
// output back-ends ask of a page (texts for titles and file names, image variants, the page size,
// the page images, cut marks, step-by-step building) with defaults, and draws a page image into a
// device through the colour transform of that device.
#pragma once

#include "designs/CutMarks.h"
#include "document/Document.h"
#include "foundation/VekFrame.h"
#include "imaging/model/Image.h"
#include "platform/storage/Storage.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class CDesigns;
class QPainter;
class PageImageHolder;
namespace vekImage {
class IImageHole;
}

class CPage;

// Why a page cannot be shown or printed at its size (not wider and taller than nothing), naming
// what gives it that size; empty when the size is one. A page whose template is not found (its
// design folder missing, its file refused or unreadable) is told of with that cause: a page of
// no size is one whose template was found. The design folders are looked at again first.
QString PageSizeFault(const CPage& page);

// The template that gives a page its size, when one does: its family's collection and the name
// the page asks it for.
struct PageSizeDesign {
    CDesigns* designs = nullptr;
    QString name;
};

class CPage : public CTheDocumentUser {
public:
    explicit CPage(CTheDocument* document);
    ~CPage() override;
    CPage(const CPage&) = delete;
    CPage& operator=(const CPage&) = delete;

    // Texts for the progress dialog, previews and output file names; empty in the base.
    virtual QString GetTitle() const;
    virtual QString GetImageNumberText() const;
    virtual QString GetImageNameText() const;
    virtual QString GetExtraText() const;
    virtual QString GetAdjustmentText() const;

    // Image variants: a page without any has one, variant 0, and refuses a change (-1).
    virtual int GetVariantCount() const;
    virtual int GetVariant() const;
    virtual int SetVariant(int variant);

    // The page's physical size (units, width, height, rotation in turns).
    virtual vekImage::TVekSize& GetPageSize(vekImage::TVekSize& size) const = 0;
    // What gives the page its size, as the user knows it ('pack layout "Name"'); empty in the base.
    virtual QString GetSizeSource() const;
    // The template that gives the page its size; none in the base.
    virtual PageSizeDesign GetSizeDesign() const;
    // Page image 0 is what previews draw, 2 what printers, bitmaps and PDF draw; null when the
    // page has none of that index.
    virtual vekImage::ImagePtr GetPageImage(int index) = 0;

    virtual bool IsComposite() const;
    virtual void PrepareImage();
    // Step-by-step building for the preview; only composite pages have steps.
    virtual bool HasPendingSteps();
    virtual bool CanStartSteps();
    virtual bool DoNextStep(int* step);
    // Readies the page for output: its designs read, its arrangement done and the pictures of its
    // preview (image 0) loaded, as a run's progress shows it.
    virtual void PrepareForOutput();
    // The same for a run that shows no page while it prints: no output draws image 0, so a page
    // may leave its preview's pictures unloaded.
    virtual void PrepareForUnshownOutput();
    // PrepareForOutput in parts, for a run that keeps its windows answering between them: each
    // call does the next part and answers whether any remains. All at once by default.
    virtual bool PrepareNextPartForOutput();
    // Whether work the page started on threads of its own (a class photo's arrangement) is still
    // running, which the preparation above would wait for.
    virtual bool IsPreparingAhead() const;
    // The picture file the next call of PrepareNextPartForOutput decodes on the calling thread
    // (a preview's draft made from its file), with the draft limit of that load: a caller that
    // keeps its windows answering can have it decoded ahead on a thread. False when that part
    // decodes no file.
    virtual bool NextPartDraftFile(QString* path, std::int64_t* draftBytes);
    // The job image whose picture the page loads as it is drawn (a pack's photo, a group's),
    // known before it is built: a caller that keeps its windows answering can have what its load
    // would decode whole decoded ahead on a thread. Empty where the page readies its pictures
    // otherwise (a class photo) or shows no job image.
    virtual QString DrawnImageKey() const;
    virtual CCutMarks& GetCutMarks(CCutMarks& marks) const;
    virtual bool HasSeparateLayer() const;

    // Draws page image `index` into the frame under the mapping: the page rectangle is filled
    // white, then the image is drawn through the print (flags bit 0) or the display colour
    // transform. A page without that image draws nothing, not even the white. A failed drawing
    // is raised as the engine's error; `further` is passed through unread.
    virtual void Draw(QPainter& painter, int index, const vekImage::TVekMapping& mapping,
                      const vekImage::TVekFrame& frame, const vekImage::TVekRenderRecord& record,
                      std::uint32_t flags, std::uint32_t further);

    // The image files found missing or unreadable while an engine drew the page for an output
    // that draws it without Draw (PDF): forgotten before the drawing, asked about after it as
    // Draw asks. True when the user chose Retry and the page is to be drawn again; Abort raises
    // the reported error.
    void ForgetImageFileErrors();
    bool AskAboutImageFileErrors();

    // The storage into which the page writes the bitmaps of its images (print-job output); the
    // page keeps one reference, the previous storage is let go.
    void SetImageInterface(storage::StoragePtr storage);
    const storage::StoragePtr& GetImageInterface() const { return m_outputStorage; }
    // Told of each bitmap the page stores into that storage, with the stream's name (the output
    // then names the bitmap there rather than carrying it again).
    using StoredBitmapSink = std::function<void(const QString& stream, const vekImage::BitmapPtr& bitmap)>;
    void SetStoredBitmapSink(StoredBitmapSink sink) { m_storedBitmapSink = std::move(sink); }
    // Stores a job image's bitmap in that storage, once per key; nothing without one.
    void StoreBitmapInOutput(const QString& key, const vekImage::BitmapPtr& bitmap);
    // The folder (ending in a separator) into which the page writes its images' bitmaps when no
    // storage is held (PDF output).
    void SetImageFolder(const QString& folder);
    const QString& GetImageFolder() const { return m_imageFolder; }

    // Set by the print run before each page: pages draw from the job images' drafts.
    static bool s_bUseDrafts;
    // Set by the print run while a page is output: asked before each picture the page decodes
    // for it (a class photo's cells decode theirs one after another), so that the run's windows
    // answer between them. False when the user aborted the run: the picture is left unloaded.
    static bool (*s_beforePictureLoad)();
    static bool PictureLoadGoesOn() { return !s_beforePictureLoad || s_beforePictureLoad(); }

    // ---- job images (PageImages.cpp) ----
    // The bitmap of a job image: the draft while drafts are in use, else fully refreshed. A file
    // that is missing or unreadable asks Abort (raised again), Retry or Ignore (null, with
    // `ignored` set); inside an engine drawing nothing is asked and the error goes to the page's
    // Draw.
    vekImage::BitmapPtr GetImageBitmapForKey(const QString& key, bool* ignored = nullptr);
    // The engine image of a job image for this page (null when there is none). Cached, it is
    // shared through the page-image cache with its geometry remembered per key, carries "id",
    // "reference" and "file", and its bitmap is stored with the page's output.
    vekImage::ImagePtr BuildImageObject(const QString& key, const QString& backgroundName, bool final, bool cached,
                                        bool load);
    vekImage::ImagePtr BuildImageObject(const QString& key, bool final, bool cached, bool load)
    {
        return BuildImageObject(key, QString(), final, cached, load);
    }

    // ---- holes the page fills when the engine draws them (PageImageHolder.cpp) ----
    enum ImageLoadMode { LoadFinal = 0, LoadDraft = 1, LoadPageChoice = 2 };
    void AdviseImage(const std::shared_ptr<vekImage::IImageHole>& hole, int mode, const QString& key);
    void UnadviseImage(const std::shared_ptr<vekImage::IImageHole>& hole);
    // Puts the job image into the hole now (an empty key empties it).
    void ReloadPageImage(const std::shared_ptr<vekImage::IImageHole>& hole, const QString& key, int mode);
    void RefreshHoleGraphic(const std::shared_ptr<vekImage::IImageHole>& hole);
    PageImageHolder& ImageHolder() { return *m_holder; }
    // The files the holes' print accesses are to load, in the order the holes were advised, each
    // once: the job images they show fully refreshed (not drafts), that the run's pictures do not
    // hold yet and no correction changes. What a print run can read ahead while the page is
    // written; a file missing here is met by the access itself, as ever.
    std::vector<QString> PrintPictureFiles();
    // The same files with the keys of their images.
    struct PrintPictureFile {
        QString key;
        QString path;
    };
    std::vector<PrintPictureFile> PrintPicturesToRead();
    // The same of the images named, in their order.
    std::vector<PrintPictureFile> PrintPicturesToRead(const std::vector<QString>& keys);
    // How many of the files the holes' print accesses load the run's pictures hold already (a
    // subject's photo read for its pack page before its class photo).
    std::size_t PrintPicturesHeld();
    // Loads the job image into the run's pictures as the page's print access would, ahead of it;
    // false when it cannot. Nothing is asked here: a file that fails is met by the access itself.
    bool ReadPrintPicture(const QString& key);

private:
    // Stores the bitmap of a job image with the page's output: once per key in the print-job
    // storage, else as "<key>.jpg" in the image folder (named in the object's "file").
    void StoreImageBitmap(vekImage::IImage& object, const QString& key, const vekImage::BitmapPtr& bitmap,
                          bool byFileName);
    void DrawImageOnce(QPainter& painter, vekImage::IImage& image, const vekImage::TVekMapping& mapping,
                       const vekImage::TVekFrame& frame, const vekImage::TVekRenderRecord& record,
                       std::uint32_t flags);

    storage::StoragePtr m_outputStorage;
    StoredBitmapSink m_storedBitmapSink;
    QString m_imageFolder;
    std::unique_ptr<PageImageHolder> m_holder;
};

// Empties the process-wide cache of composed page images and the remembered image geometry;
// the print run's last step.
void ClearPageImageCache();

using CPagePtr = std::shared_ptr<CPage>;
