// The mask holder: an object drawn through a mask (the mask's grey level is the opacity).
#pragma once

#include "imaging/pixels/Bitmap.h"
#include "imaging/model/Image.h"
#include "imaging/model/ObjectMask.h"

namespace vekImage {

class IMaskHolder : public virtual IImage {
public:
    virtual ImagePtr content() const = 0;
    virtual void setContent(const ImagePtr& content) = 0;
    virtual BitmapPtr mask() const = 0;
    virtual void setMask(const BitmapPtr& mask) = 0;
};

class MaskHolder final : public ImageBase, public IMaskHolder, public IObjectMask {
public:
    MaskHolder() = default;
    // Clones the content and copies the mask, then watches its own pair, so changes to the
    // original's do not reach the copy.
    MaskHolder(const MaskHolder& other);
    ~MaskHolder() override;
    std::vector<const IImage*> containedObjects() const override;

    QUuid classId() const override;
    ImagePtr clone() const override { return std::make_shared<MaskHolder>(*this); }
    void draw(const DrawContext& context, const TVekFrame& frame) override;
    QRect drawnBounds(const DrawContext& context, const TVekFrame& frame) const override;
    TVekSize size() const override;

    ImagePtr content() const override { return m_content; }
    // Refuses content that would form a cycle; setting the same object again notifies nobody.
    void setContent(const ImagePtr& content) override;
    BitmapPtr mask() const override { return m_mask; }
    void setMask(const BitmapPtr& mask) override;
    BitmapPtr objectMask() const override { return m_mask; }

protected:
    // Writes the content, a flag, and the mask's bytes only if the flag is true; loadContent reads
    // in this order.
    void saveContent(QDataStream& out) const override;
    // Reads into locals first, so a stream that throws leaves the current content and mask in
    // place.
    void loadContent(QDataStream& in, std::uint32_t version) override;

private:
    ImagePtr m_content;
    // When null or empty, the content is drawn unmasked.
    BitmapPtr m_mask;
};

} // namespace vekImage
