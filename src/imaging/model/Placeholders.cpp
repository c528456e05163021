/*
 * Keeps a placeholder's one optional content object and hands it on to drawing, listing and
 * streaming. Copies clone it, and both setContent and loadContent put it in place through
 * replaceWatched.
 */
#include "imaging/model/Placeholders.h"

#include "imaging/model/ClassIds.h"
#include "imaging/model/ObjectStream.h"

namespace vekImage {

Placeholder::Placeholder(const Placeholder& other)
    : IImage(other), IPlaceholder(other), ImageBase(other),
      m_content(other.m_content ? other.m_content->clone() : nullptr)
{
    // The clone is a new object, so the copy has to watch it itself.
    watch(m_content.get());
}

Placeholder::~Placeholder()
{
    // Runs in the destructor body, while m_content still exists; members go only afterwards.
    stopWatching();
}

std::vector<const IImage*> Placeholder::containedObjects() const
{
    std::vector<const IImage*> result = ImageBase::containedObjects();
    if (m_content)
        result.push_back(m_content.get());
    return result;
}

void Placeholder::setContent(const ImagePtr& content)
{
    // Comes before any change, so a throw here leaves the old content in place.
    checkNoCycle(*this, content.get(), iid::Placeholder);
    if (content == m_content)
        return;
    replaceWatched(m_content, content);
    notifyChanged();
}

void Placeholder::draw(const DrawContext& context, const TVekFrame& frame)
{
    if (m_content)
        m_content->draw(context, frame);
}

void Placeholder::saveContent(QDataStream& out) const
{
    // Without content a null pointer is written, so loadContent has an object to read in either
    // case.
    writeObject(out, m_content.get());
}

void Placeholder::loadContent(QDataStream& in, std::uint32_t)
{
    replaceWatched(m_content, readObject(in));
}

QUuid BlockArea::classId() const { return clsid::BlockArea; }
QUuid MainBlockArea::classId() const { return clsid::MainBlockArea; }
QUuid UnfeaturedArea::classId() const { return clsid::UnfeaturedArea; }
QUuid ReservedElement::classId() const { return clsid::ReservedElement; }

} // namespace vekImage
