// The composite placeholders: elements of a composite page design that mark where the
// arrangement puts things (block areas, main-block areas, unfeatured areas) and elements whose
// frame the arrangement must keep free (reserved elements). Each kind answers its own interface;
// all of them can be given content, which they draw in their frame. Content is not laid out:
// the parse items of a design list its own elements, not the pictures put into them.
#pragma once

#include "imaging/model/Image.h"

namespace vekImage {

class IPlaceholder : public virtual IImage {
public:
    virtual ImagePtr content() const = 0;
    virtual void setContent(const ImagePtr& content) = 0;
};

// A region for a grid of subject pictures; attributes "Board" and "Grouping".
class IBlockArea : public virtual IPlaceholder {};
// The place of the featured subject.
class IMainBlockArea : public virtual IPlaceholder {};
// The place of the unfeatured subjects.
class IUnfeaturedArea : public virtual IPlaceholder {};
// An element whose frame the blocks keep free.
class IReservedElement : public virtual IPlaceholder {};

class Placeholder : public ImageBase, public virtual IPlaceholder {
public:
    ImagePtr content() const override { return m_content; }
    void setContent(const ImagePtr& content) override;

    // Draws the content into the frame; without content a placeholder shows nothing.
    void draw(const DrawContext& context, const TVekFrame& frame) override;
    std::vector<const IImage*> containedObjects() const override;
    ~Placeholder() override;

protected:
    Placeholder() = default;
    Placeholder(const Placeholder& other);
    void saveContent(QDataStream& out) const override;
    void loadContent(QDataStream& in, std::uint32_t version) override;

private:
    ImagePtr m_content;
};

class BlockArea final : public Placeholder, public IBlockArea {
public:
    QUuid classId() const override;
    ImagePtr clone() const override { return std::make_shared<BlockArea>(*this); }
};

class MainBlockArea final : public Placeholder, public IMainBlockArea {
public:
    QUuid classId() const override;
    ImagePtr clone() const override { return std::make_shared<MainBlockArea>(*this); }
};

class UnfeaturedArea final : public Placeholder, public IUnfeaturedArea {
public:
    QUuid classId() const override;
    ImagePtr clone() const override { return std::make_shared<UnfeaturedArea>(*this); }
};

class ReservedElement final : public Placeholder, public IReservedElement {
public:
    QUuid classId() const override;
    ImagePtr clone() const override { return std::make_shared<ReservedElement>(*this); }
};

} // namespace vekImage
