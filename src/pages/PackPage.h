// The base of the pages that print one pack for one subject image: the pack and its optional
// plate, the image the pack shows, and three page images (preview, print-job, print), each built
// once on first request from the pack layout and the plate, then filled through the page's own
// fields.
#pragma once

#include "joblists/InfoSource.h"
#include "joblists/ItemAttributes.h"
#include "orders/Packs.h"
#include "pages/Page.h"

#include "designs/Design.h"
#include "details/DetailsFields.h"

#include <array>
#include <map>
#include <set>

class CPackPage_ : public CPage, public CInfoSource {
public:
    CPackPage_(CTheDocument* document, bool load);
    ~CPackPage_() override;

    QString GetImageNumberText() const override;
    QString GetImageNameText() const override;
    QString GetExtraText() const override;
    QString GetAdjustmentText() const override;
    vekImage::TVekSize& GetPageSize(vekImage::TVekSize& size) const override;
    vekImage::ImagePtr GetPageImage(int index) override;
    CCutMarks& GetCutMarks(CCutMarks& marks) const override;
    QString GetSizeSource() const override;
    PageSizeDesign GetSizeDesign() const override;
    QString DrawnImageKey() const override;

    // The image's and the pack's own fields, in text mode only.
    bool GetImageField(const QString& key, com::Variant* out, std::int32_t mode);
    bool GetPackField(const QString& key, com::Variant* out, std::int32_t mode);

    const PackRecord& GetPack() const { return m_pack; }
    const PlateRecord& GetPlate() const { return m_plate; }
    bool HasPlate() const { return !m_plate.IsEmpty(); }
    const QString& GetImageKey() const { return m_imageKey; }

protected:
    using PictureMap = std::map<QString, vekImage::ImagePtr, ItemAttributes::NoCaseLess>;

    struct Slot {
        bool final = false;
        bool cached = false;
        bool failed = false;
        CompositePtr layout;
        vekImage::ImagePtr background;
        vekImage::ImagePtr subject;
        bool defaultLandscape = false;
        bool bitmapLandscape = false;
        PictureMap posePictures;
        PictureMap platePictures;
        bool backgroundPass = false;
    };

    // The page image of a job image for the slot's flags; null for an empty key or an image the
    // job cannot give.
    virtual vekImage::ImagePtr BuildPicture(const QString& imageKey, const Slot& slot);

    // The plate of that name composed around the slot's subject picture and filled through this
    // page, or null. A plate that is being filled already is not built again inside itself:
    // a plate naming itself would otherwise nest without end.
    vekImage::ImagePtr ComposePlate(const QString& plateName, Slot& slot, std::int32_t pictureArg);
    // The plate a hole's item or label asks ComposePlate for: the name itself when the collection
    // holds a plate of that name, else the name with this page's fields filled in; empty when
    // neither names one.
    QString PlateNamedBy(const QString& plateName);
    bool IsPlateInProgress(const QString& plateName) const { return m_platesInProgress.count(plateName) != 0; }
    // Whether the picture is a plate being filled: put into one of its own holes (a "fill" other
    // than 1 while it is filled) it would contain itself, and drawing it would never end.
    bool IsBeingFilled(const vekImage::IImage* picture) const
    {
        return picture && m_instancesInProgress.count(picture) != 0;
    }

    Slot* CurrentSlot() { return m_current; }

    bool m_load;
    QString m_customer;
    PackRecord m_pack;
    PlateRecord m_plate;
    QString m_imageKey;
    QString m_homeFolderKey;
    Details m_details;

private:
    // Marks a plate as being filled for the life of the guard.
    class PlateInProgress;

    void buildBackground(Slot& slot);

    std::array<Slot, 3> m_slots;
    Slot* m_current = nullptr;
    std::set<QString, ItemAttributes::NoCaseLess> m_platesInProgress;
    std::set<const vekImage::IImage*> m_instancesInProgress;
};

// A size of the picture's shape; a square picture is portrait.
bool IsLandscape(const vekImage::IImage* picture);
