// The image hole: a frame of a design that shows an image put into it (a raster graphic, a
// vector graphic, a subject picture), or the image of a shared hole it is linked to, under a fit
// mode. Holes tell their access listeners when they are about to be drawn, so that pages load
// their pictures only when needed.
#pragma once

#include "imaging/effects/EffectObjects.h"
#include "imaging/model/Image.h"

#include <array>
#include <cstdint>

namespace vekImage {

class IImageHole;

// The 64-byte hole record, read and written whole. The first field (32-bit, little-endian) is
// the fit mode; the rest is kept as given.
struct HoleRecord {
    std::array<std::uint8_t, 64> bytes{};

    std::int32_t fitMode() const;
    void setFitMode(std::int32_t mode);

    friend bool operator==(const HoleRecord&, const HoleRecord&) = default;
};

// `vekImage::IImageAccessEvents`: six notifications, in this order, that a hole sends to the
// listeners advised on it. Each passes the hole. Listeners must not let exceptions out.
class IImageAccessEvents {
public:
    virtual ~IImageAccessEvents() = default;
    // 1: the hole is drawn for the screen and wants its image (it may have none yet).
    virtual bool imageRequested(IImageHole& hole) = 0;
    // 2: the hole's graphic must reload its pixels: the file its "reference" attribute names
    // has changed since they were read (drawn for the screen; see IRasterGraphic::needsRefresh).
    // Sent before 3, every time the hole is drawn until the graphic has been reloaded.
    virtual void graphicRefreshRequested(IImageHole& hole) = 0;
    // 3: the hole is about to draw its image.
    virtual bool imageAccessStarting(IImageHole& hole) = 0;
    // 4: the hole has drawn its image.
    virtual void imageAccessEnded(IImageHole& hole) = 0;
    // 5: as 1, drawn for print.
    virtual bool imageRequestedForPrint(IImageHole& hole) = 0;
    // 6: as 2, drawn for print (after 5).
    virtual void graphicRefreshRequestedForPrint(IImageHole& hole) = 0;
};

class IImageHole : public virtual IImage {
public:
    // The image shown; null empties the hole. Setting an image clears a shared-hole link.
    virtual ImagePtr image() const = 0;
    virtual void setImage(const ImagePtr& image) = 0;
    // The link to a shared hole whose image this hole shows while it has none of its own.
    virtual std::shared_ptr<IImageHole> source() const = 0;
    virtual void setSource(const std::shared_ptr<IImageHole>& source) = 0;
    // What the hole shows: its image, else its source's (followed through further links).
    virtual ImagePtr effectiveImage() const = 0;

    virtual HoleRecord holeRecord() const = 0;
    virtual void setHoleRecord(const HoleRecord& record) = 0;

    // Access listeners (not owned; they remove themselves before they go).
    virtual void adviseAccess(IImageAccessEvents* listener) = 0;
    virtual void unadviseAccess(IImageAccessEvents* listener) = 0;
};

class ImageHole : public ImageBase, public virtual IImageHole, public LayerEffectsHolder {
public:
    ImageHole();
    ImageHole(const ImageHole& other);

    QUuid classId() const override;
    ImagePtr clone() const override { return std::make_shared<ImageHole>(*this); }
    void draw(const DrawContext& context, const TVekFrame& frame) override;
    // The hole's item, with its picture's items under it.
    void layout(ImageLayout& layout, const TVekFrame& frame, const ParseItemPtr& parent) override;

    // The fit mode lives in the hole record.
    FitMode fitMode() const override;
    void setFitMode(FitMode mode) override;

    ImagePtr image() const override { return m_image; }
    void setImage(const ImagePtr& image) override;
    std::shared_ptr<IImageHole> source() const override { return m_source; }
    void setSource(const std::shared_ptr<IImageHole>& source) override;
    ImagePtr effectiveImage() const override;
    HoleRecord holeRecord() const override { return m_record; }
    void setHoleRecord(const HoleRecord& record) override;
    void adviseAccess(IImageAccessEvents* listener) override;
    void unadviseAccess(IImageAccessEvents* listener) override;
    std::vector<const IImage*> containedObjects() const override;
    ~ImageHole() override;

    // The access a draw makes, for output that reads the hole's laid-out picture instead of
    // drawing it: the listeners hear 1 (or 5 and 6 for print) and 3, and the picture shown is
    // answered (null when there is none: then no close follows). closeAccess sends 4.
    ImagePtr openAccess(bool print);
    void closeAccess();

protected:
    // 2: the layer effects close the content (after a labeled image's label and caption).
    // 3: the name of the linked shared hole follows them.
    std::uint32_t contentVersion() const override { return 3; }
    void saveContent(QDataStream& out) const override;
    void loadContent(QDataStream& in, std::uint32_t version) override;
    void effectsChanged() override { notifyChanged(); }
    // The box a picture takes in the frame under the hole's fit mode.
    TVekFrame pictureBox(const TVekFrame& frame, const IImage& picture) const;
    // Draws a picture into the frame under the fit mode, cut to the frame.
    void drawPicture(const DrawContext& context, const TVekFrame& frame, IImage& picture) const;

    // The hole's own part of the content (record and image), read without changing the hole;
    // and the whole content taken at once when everything has been read.
    void writeHole(QDataStream& out) const;
    void readHole(QDataStream& in, HoleRecord& record, ImagePtr& image) const;
    // The effects block of a content of that version (none before 2).
    LayerEffectList readEffects(QDataStream& in, std::uint32_t version) const;
    void takeContent(const HoleRecord& record, const ImagePtr& image, const LayerEffectList& effects);
    // The link's name (version 3 on), and asking the enclosing composite for the link.
    void writeLink(QDataStream& out) const;
    void readLink(QDataStream& in, std::uint32_t version);

private:
    ImagePtr m_image;
    std::shared_ptr<IImageHole> m_source;
    // A link read where no composite names it: kept, so that the hole writes it back.
    QString m_linkName;
    HoleRecord m_record;
    std::vector<IImageAccessEvents*> m_accessListeners;
};

// Links of holes to named shared holes travel in streams by the shared hole's name. While a
// composite writes or reads its content it opens a scope with its named objects; the holes
// inside it (at any depth) name their links through the innermost scope that knows them, and
// links read back are made when the composite that names them has been read whole.
class HoleLinkScope {
public:
    HoleLinkScope();
    ~HoleLinkScope();
    HoleLinkScope(const HoleLinkScope&) = delete;
    HoleLinkScope& operator=(const HoleLinkScope&) = delete;

    void addNamed(const QString& name, const IImage* object);
    // Makes the links read inside this scope to its named objects; links to names it does
    // not know go to the enclosing scope. A link that would make a loop raises VEK_E_BADSTREAM.
    void resolve();

    // The name under which the innermost scope knows the object; empty when none does.
    static QString nameOf(const IImage* object);
    // A hole read inside a scope asks for its link to be made.
    static void requestLink(const std::shared_ptr<IImageHole>& hole, const QString& name);

private:
    struct Pending {
        std::shared_ptr<IImageHole> hole;
        QString name;
    };
    std::vector<std::pair<QString, const IImage*>> m_named;
    std::vector<Pending> m_pending;
    HoleLinkScope* m_outer = nullptr;
};

// The labeled image: an image hole whose image is looked up by its label.
class ILabeledImage : public virtual IImageHole {
public:
    virtual com::Variant label() const = 0;
    virtual void setLabel(const com::Variant& label) = 0;
    virtual QString caption() const = 0;
    virtual void setCaption(const QString& caption) = 0;
};

class LabeledImage final : public ImageHole, public ILabeledImage {
public:
    LabeledImage() = default;
    LabeledImage(const LabeledImage& other) = default;

    QUuid classId() const override;
    ImagePtr clone() const override { return std::make_shared<LabeledImage>(*this); }

    com::Variant label() const override { return m_label; }
    void setLabel(const com::Variant& label) override;
    QString caption() const override { return m_caption; }
    void setCaption(const QString& caption) override;

protected:
    void saveContent(QDataStream& out) const override;
    void loadContent(QDataStream& in, std::uint32_t version) override;

private:
    com::Variant m_label;
    QString m_caption;
};

} // namespace vekImage
