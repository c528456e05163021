#include "imaging/model/Placeholders.h"

#include "imaging/model/ClassIds.h"
#include "imaging/model/ObjectStream.h"

namespace vekImage {

Placeholder::Placeholder(const Placeholder& other)
    : IImage(other), IPlaceholder(other), ImageBase(other),
      m_content(other.m_content ? other.m_content->clone() : nullptr)
{
    watch(m_content.get());
}

Placeholder::~Placeholder()
{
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
    checkNoCycle(*this, content.get(), iid::Placeholder);
    if (content == m_content)
        return;
    const ImagePtr old = m_content;
    m_content = content;
    watch(m_content.get());
    unwatch(old.get());
    notifyChanged();
}

void Placeholder::draw(const DrawContext& context, const TVekFrame& frame)
{
    if (m_content)
        m_content->draw(context, frame);
}

void Placeholder::saveContent(QDataStream& out) const
{
    writeObject(out, m_content.get());
}

void Placeholder::loadContent(QDataStream& in, std::uint32_t)
{
    const ImagePtr content = readObject(in);
    const ImagePtr old = m_content;
    m_content = content;
    watch(m_content.get());
    unwatch(old.get());
}

QUuid BlockArea::classId() const { return clsid::BlockArea; }
QUuid MainBlockArea::classId() const { return clsid::MainBlockArea; }
QUuid UnfeaturedArea::classId() const { return clsid::UnfeaturedArea; }
QUuid ReservedElement::classId() const { return clsid::ReservedElement; }

} // namespace vekImage
