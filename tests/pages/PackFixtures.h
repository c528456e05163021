// Pack layouts and plates made in code and registered in the process-wide design collections
// for the length of a test (the registration goes when the guard does).
#pragma once

#include "designs/Design.h"
#include "designs/DesignCollection.h"
#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"

#include <QString>

#include <memory>
#include <vector>

namespace pagestest {

// A design whose versions are composites given in code; each instance asked for is a clone.
class CodeDesign : public CDesign {
public:
    CompositePtr single, first, second;
    CCutMarks marks;

    int GetKind() const override { return 1; }
    int UsesAbstractUnits() const override { return 0; }
    int KindConstantInt() const override { return 0; }
    bool KindConstantBool() const override { return false; }
    bool HasCutMarks() const override { return true; }
    bool HasVersions() const override { return first && second; }
    CompositePtr GetImage(bool) override { return single ? single : first; }
    CompositePtr GetFirstVersionImage(bool) override { return first; }
    CompositePtr GetSecondVersionImage(bool) override { return second; }
    const CCutMarks& GetCutMarks() const override { return marks; }
};

// Registers designs under names and removes them again.
class DesignRegistration {
public:
    DesignRegistration() = default;
    DesignRegistration(const DesignRegistration&) = delete;
    DesignRegistration& operator=(const DesignRegistration&) = delete;
    ~DesignRegistration()
    {
        for (const auto& [designs, name] : m_names)
            designs->Remove(name);
    }

    std::shared_ptr<CodeDesign> add(CDesigns& designs, const QString& name, const QString& description = {})
    {
        auto design = std::make_shared<CodeDesign>();
        DesignEntry entry;
        entry.name = name;
        entry.description = description.isEmpty() ? name : description;
        entry.record = std::make_shared<DesignFileRecord>();
        entry.record->design = design;
        designs.Remove(name);
        designs.Add(entry);
        m_names.emplace_back(&designs, name);
        return design;
    }

    // A design read from its file when first asked for, as the collection reads one it found.
    void addFile(CDesigns& designs, const QString& name, const QString& file)
    {
        DesignEntry entry;
        entry.name = name;
        entry.description = name;
        entry.file = file;
        entry.record = std::make_shared<DesignFileRecord>();
        entry.record->path = file;
        designs.Remove(name);
        designs.Add(entry);
        m_names.emplace_back(&designs, name);
    }

private:
    std::vector<std::pair<CDesigns*, QString>> m_names;
};

inline vekImage::TVekFrame inches(double x, double y, double width, double height, double rotation = 0.0)
{
    return vekImage::TVekFrame(vekImage::VekUnitInch, x, y, width, height, rotation);
}

// A picture of a given shape: its size is what holes and plates look at.
inline vekImage::ImagePtr shapedPicture(double width, double height, std::uint32_t colour = 0x808080)
{
    auto image = std::make_shared<vekImage::Fill>();
    image->setColors(colour, colour);
    image->setSize(vekImage::TVekSize(vekImage::VekUnitInch, width, height, 0.0));
    return image;
}

// A composite of the given size in inches.
inline std::shared_ptr<vekImage::Composite> sheet(double width, double height)
{
    auto composite = vekImage::Composite::create();
    composite->setSize(vekImage::TVekSize(vekImage::VekUnitInch, width, height, 0.0));
    return composite;
}

// A hole added to the composite under the name, with an optional "fill".
inline std::shared_ptr<vekImage::ImageHole> addHole(vekImage::Composite& composite, const QString& name,
                                                    const vekImage::TVekFrame& frame, int fill = -1)
{
    auto hole = std::make_shared<vekImage::ImageHole>();
    if (fill >= 0)
        hole->setAttribute(QStringLiteral("fill"), com::Variant::fromI2(std::int16_t(fill)));
    composite.Add(com::Variant(), name, frame, {}, hole);
    return hole;
}

} // namespace pagestest
