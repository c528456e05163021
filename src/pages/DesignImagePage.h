// A page of one design version with one job image in its holes: the group and subject strip
// pages. The design is chosen by name from a collection, its version by the image's orientation
// (wider than high; horizontal without an image), and size and drawing always come from that one
// version, whichever is asked first. The three page images are built once each.
#pragma once

#include "pages/Page.h"

#include <array>
#include <functional>
#include <optional>

class CDesigns;
class CInfoSource;
namespace vekImage {
class INamesTable;
}

class CDesignImagePage : public CPage {
public:
    QString GetImageNumberText() const override;
    QString GetImageNameText() const override;
    QString GetAdjustmentText() const override;
    vekImage::TVekSize& GetPageSize(vekImage::TVekSize& size) const override;
    PageSizeDesign GetSizeDesign() const override;
    // 0 final, 1 the draft bitmap, 2 the page's choice (drafts or the full refresh); built once.
    // Any other index: CMyException E_UNEXPECTED.
    vekImage::ImagePtr GetPageImage(int index) override;
    CCutMarks& GetCutMarks(CCutMarks& marks) const override;
    QString DrawnImageKey() const override { return m_imageKey; }

    const QString& GetDesignName() const { return m_designName; }
    const QString& GetImageKey() const { return m_imageKey; }

protected:
    // unit and line locate the error of a wrong page-image index.
    CDesignImagePage(CTheDocument* document, const char* unit, int badIndexLine);

    virtual CDesigns& Designs() const = 0;
    // Fills the chosen version's texts and puts the image into its holes; null without the design
    // or when the image has no bitmap.
    virtual vekImage::ImagePtr BuildImage(int index) = 0;

    // The version the image asks for, filled from the page's fields (source) with the picture in
    // every hole (rotateHoles turns each hole to the picture's orientation); fillNamesTable, when
    // given, fills the names tables.
    vekImage::ImagePtr BuildDesignImage(int index, CInfoSource& source, bool rotateHoles,
                                        const std::function<void(vekImage::INamesTable&)>& fillNamesTable);
    bool IsHorizontal() const;

    QString m_designName;
    QString m_imageKey;

private:
    const char* m_unit;
    int m_badIndexLine;
    std::array<vekImage::ImagePtr, 3> m_pageImages;
    mutable std::optional<bool> m_horizontal;
};
