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
#include <memory>

class QPainter;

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
    // Page image 0 is what previews draw, 2 what printers, bitmaps and PDF draw; null when the
    // page has none of that index.
    virtual vekImage::ImagePtr GetPageImage(int index) = 0;

    virtual bool IsComposite() const;
    virtual void PrepareImage();
    // Step-by-step building for the preview; only composite pages have steps.
    virtual bool HasPendingSteps();
    virtual bool CanStartSteps();
    virtual bool DoNextStep(int* step);
    virtual void PrepareForOutput();
    virtual CCutMarks& GetCutMarks(CCutMarks& marks) const;
    virtual bool HasSeparateLayer() const;

    // Draws page image `index` into the frame under the mapping: the page rectangle is filled
    // white, then the image is drawn through the print (flags bit 0) or the display colour
    // transform. A page without that image draws nothing, not even the white. A failed drawing
    // is raised as the engine's error; `further` is passed through unread.
    virtual void Draw(QPainter& painter, int index, const vekImage::TVekMapping& mapping,
                      const vekImage::TVekFrame& frame, const vekImage::TVekRenderRecord& record,
                      std::uint32_t flags, std::uint32_t further);

    // The storage into which the page writes the bitmaps of its images (print-job output); the
    // page keeps one reference, the previous storage is let go.
    void SetImageInterface(storage::StoragePtr storage);
    const storage::StoragePtr& GetImageInterface() const { return m_outputStorage; }
    // The folder (ending in a separator) into which the page writes its images' bitmaps when no
    // storage is held (PDF output).
    void SetImageFolder(const QString& folder);
    const QString& GetImageFolder() const { return m_imageFolder; }

    // Set by the print run before each page: pages draw from the job images' drafts.
    static bool s_bUseDrafts;

    // The cache of composed job images is the job images' page-image cache; the print run
    // empties it at its end through ClearPageImageCache.

private:
    storage::StoragePtr m_outputStorage;
    QString m_imageFolder;
    // The image holder's advised images (the engine's change notifications of the images a page
    // shows) join here with the page images of job images.
};

// Empties the process-wide cache of composed page images; the print run's last step.
void ClearPageImageCache();

using CPagePtr = std::shared_ptr<CPage>;
