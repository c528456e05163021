// The subject strip page: printed before or after a subject's pages to mark the subject in the
// print run. A subject strip design filled with the subject's fields, the subject's matched image
// in every image hole (turned with the hole to the picture's orientation).
#pragma once

#include "details/DetailsFields.h"
#include "joblists/InfoSource.h"
#include "pages/Page.h"

#include <array>
#include <memory>
#include <optional>

class CItemInfoSource;

class CSubjectStripPage : public CPage, public CInfoSource {
public:
    CSubjectStripPage(CTheDocument* document, const QString& subjectId, const QString& designName);
    ~CSubjectStripPage() override;

    QString GetTitle() const override;
    QString GetImageNumberText() const override;
    QString GetImageNameText() const override;
    QString GetAdjustmentText() const override;
    vekImage::TVekSize& GetPageSize(vekImage::TVekSize& size) const override;
    // As the group page's: 0 final, 1 draft bitmap, 2 the page's choice; any other index
    // CMyException E_UNEXPECTED.
    vekImage::ImagePtr GetPageImage(int index) override;
    CCutMarks& GetCutMarks(CCutMarks& marks) const override;

    bool GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                 std::int32_t pictureArg) override;

    const QString& GetImageKey() const { return m_imageKey; }

private:
    vekImage::ImagePtr BuildImage(int index);
    bool IsHorizontal() const;
    bool AnswerRelated(const QString& subject, const QString& key, std::int32_t arg, com::Variant* out,
                       std::int32_t mode, std::int32_t pictureArg);
    bool AnswerImageKey(const QString& key, com::Variant* out, std::int32_t mode) const;

    QString m_designName;
    QString m_subjectId;
    QString m_home;
    QString m_imageKey;
    std::array<vekImage::ImagePtr, 3> m_pageImages;
    mutable std::optional<bool> m_horizontal;
    Details m_ownDetails;
    std::unique_ptr<CItemInfoSource> m_itemSource;
};
