// The page's part as the listener of the image holes it shows: which holes it is advised on and
// which job image belongs in each, what it does when the engine is about to draw a hole, and the
// image-file errors met while the engine draws, kept for the page to ask about once the drawing
// is over (no box may open from inside the engine).
#pragma once

#include "foundation/Exceptions.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/RasterGraphic.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CPage;

class PageImageHolder final : public vekImage::IImageAccessEvents {
public:
    explicit PageImageHolder(CPage& page) : m_page(page) {}
    // Holes keep plain listener pointers and may outlive the page (composed images are shared),
    // so every hole still advised is unadvised here.
    ~PageImageHolder() override;
    PageImageHolder(const PageImageHolder&) = delete;
    PageImageHolder& operator=(const PageImageHolder&) = delete;

    // A hole already advised: CMyException E_UNEXPECTED, the first entry kept.
    void Advise(const std::shared_ptr<vekImage::IImageHole>& hole, int mode, const QString& key);
    // A hole that is not advised is ignored.
    void Unadvise(const std::shared_ptr<vekImage::IImageHole>& hole);
    bool IsAdvised(const vekImage::IImageHole& hole) const { return m_entries.count(&hole) != 0; }
    std::size_t AdvisedCount() const { return m_entries.size(); }
    // The keys of the holes advised in a mode, in the order they were advised, each once.
    std::vector<QString> AdvisedKeys(int mode) const;

    // The six notifications; none lets an exception out to the engine.
    bool imageRequested(vekImage::IImageHole& hole) override;
    void graphicRefreshRequested(vekImage::IImageHole& hole) override;
    bool imageAccessStarting(vekImage::IImageHole& hole) override;
    void imageAccessEnded(vekImage::IImageHole& hole) override;
    bool imageRequestedForPrint(vekImage::IImageHole& hole) override;
    void graphicRefreshRequestedForPrint(vekImage::IImageHole& hole) override;

    // True while a notification runs: the page then asks nothing of the user.
    bool IsInsideAccess() const { return m_insideAccess > 0; }

    struct FileError {
        QString key;
        CMyException error;
    };
    // The image-file errors met inside notifications since the last call, in the order met.
    std::vector<FileError> TakeFileErrors() { return std::exchange(m_fileErrors, {}); }

private:
    struct Entry {
        std::shared_ptr<vekImage::IImageHole> hole;
        int mode = 0;
        QString key;
        std::uint64_t advised = 0; // the order of the advice
        // A print access puts the final pixels in; once the hole is drawn they go again and the
        // pixels it had before come back, so a print holds one full-size picture at a time.
        bool printLoaded = false;
        vekImage::BitmapPtr beforePrint;
        // The print pixels went and there were none before: the next screen access reloads.
        bool dropped = false;
        // What the last print access of the run put in and what its end put back (nothing when
        // `dropped`): while the graphic still holds the latter and the run's pictures still hold
        // the former, the next print access only sets the same picture into the graphic again,
        // with no look-up of the picture, no crop, mask, background or attributes, and no storing
        // of its bitmap. Weak: the run's picture budget alone decides how long a picture lives.
        std::weak_ptr<vekImage::IRasterGraphic> printGraphic;
        std::weak_ptr<vekImage::IImage> printImage; // the same object, as the hole holds it
        std::weak_ptr<vekImage::IBitmap> printPicture;
        std::weak_ptr<vekImage::IBitmap> restored;
        // The page's image folder then: the picture's file there was written by that access.
        QString printFolder;
    };

    Entry* find(const vekImage::IImageHole& hole);
    // Puts the entry's image into the hole; false when it did not complete. An image-file error
    // is kept and the hole left empty.
    bool reload(vekImage::IImageHole& hole);
    // Puts the entry's print picture back in when nothing has touched the graphic since the
    // last print access ended, skipping the rest of the reload (the picture's look-up, crop, mask,
    // background and attributes, the storing of its bitmap); false when the full reload is needed.
    bool putPrintPictureAgain(Entry& entry);
    // The raster graphic in the entry's hole, or null; the one of the last print access without
    // a cast when the hole still holds it (a class's composite asks on every cell of every page).
    std::shared_ptr<vekImage::IRasterGraphic> graphicOf(const Entry& entry) const;
    template <class F>
    auto guarded(F&& f, decltype(f()) failed) noexcept -> decltype(f());

    CPage& m_page;
    std::map<const vekImage::IImageHole*, Entry> m_entries;
    std::uint64_t m_advised = 0;
    int m_insideAccess = 0;
    std::vector<FileError> m_fileErrors;
};
