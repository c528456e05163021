// The pack collage page: one pack whose holes show the images of a list of job images, in
// order, instead of one subject's picture several times. The queue import builds it for its
// collage lines.
#pragma once

#include "joblists/InfoSource.h"
#include "orders/Packs.h"
#include "pages/Page.h"

#include "designs/Design.h"
#include "details/DetailsFields.h"

#include <array>
#include <vector>

class CPacksPageCollage : public CPage, public CInfoSource {
public:
    CPacksPageCollage(CTheDocument* document, std::vector<QString> imageKeys, std::int32_t collageNumber,
                      const QString& customer, const PackRecord& pack, const PlateRecord& plate, bool load);
    ~CPacksPageCollage() override;

    QString GetTitle() const override;
    QString GetImageNumberText() const override;
    QString GetImageNameText() const override;
    QString GetExtraText() const override;
    QString GetAdjustmentText() const override;
    vekImage::TVekSize& GetPageSize(vekImage::TVekSize& size) const override;
    vekImage::ImagePtr GetPageImage(int index) override;
    CCutMarks& GetCutMarks(CCutMarks& marks) const override;
    QString GetSizeSource() const override;
    PageSizeDesign GetSizeDesign() const override;

    bool GetInfoWithContext(const ItemAttributes* context, const QString* scope, const QString& key, std::int32_t arg,
                            com::Variant* out, std::int32_t mode, std::int32_t pictureArg) override;
    bool GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                 std::int32_t pictureArg) override;

    const QString& GetCommonFolder() const { return m_commonFolder; }
    const QString& GetCollageNumberText() const { return m_numberText; }

protected:
    struct Slot {
        bool final = false;
        bool cached = false;
        bool failed = false;
        CompositePtr layout;
        std::vector<vekImage::ImagePtr> images;
        int holeCounter = 0;
    };

    // The page image of a job image for the slot's flags; null for an image the job cannot give.
    virtual vekImage::ImagePtr BuildPicture(const QString& imageKey, const Slot& slot);

private:
    bool packField(const QString& key, com::Variant* out, std::int32_t mode) const;

    bool m_load;
    std::vector<QString> m_imageKeys;
    QString m_commonFolder;
    QString m_numberText;
    QString m_customer;
    PackRecord m_pack;
    PlateRecord m_plate;
    std::array<Slot, 3> m_slots;
    Slot* m_current = nullptr;
    Details m_details;
};

// A collage number in base 32 ("0"-"9", "A"-"V"); 0 is the empty text.
QString CollageNumberText(std::int32_t number);
