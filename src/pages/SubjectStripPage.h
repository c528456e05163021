// The subject strip page: printed before or after a subject's pages to mark the subject in the
// print run. A subject strip design filled with the subject's fields, the subject's matched image
// in every image hole (turned with the hole to the picture's orientation).
#pragma once

#include "details/DetailsFields.h"
#include "joblists/InfoSource.h"
#include "pages/DesignImagePage.h"

#include <memory>

class CItemInfoSource;

class CSubjectStripPage : public CDesignImagePage, public CInfoSource {
public:
    CSubjectStripPage(CTheDocument* document, const QString& subjectId, const QString& designName);
    ~CSubjectStripPage() override;

    QString GetTitle() const override;
    QString GetSizeSource() const override;

    bool GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                 std::int32_t pictureArg) override;

private:
    CDesigns& Designs() const override;
    vekImage::ImagePtr BuildImage(int index) override;
    bool AnswerRelated(const QString& subject, const QString& key, std::int32_t arg, com::Variant* out,
                       std::int32_t mode, std::int32_t pictureArg);
    bool AnswerImageKey(const QString& key, com::Variant* out, std::int32_t mode) const;

    QString m_subjectId;
    QString m_home;
    Details m_ownDetails;
    std::unique_ptr<CItemInfoSource> m_itemSource;
};
