// The folder header page: printed before or after a folder's subjects to separate the folders of
// a print run. A folder header design filled with the folder's fields, those of objects related
// to the folder, and the job's.
#pragma once

#include "joblists/InfoSource.h"
#include "pages/Page.h"

#include <array>
#include <memory>

class CFolderInfoSource;

class CFolderHeaderPage : public CPage, public CInfoSource {
public:
    CFolderHeaderPage(CTheDocument* document, const QString& folderKey, const QString& designName);
    ~CFolderHeaderPage() override;

    QString GetTitle() const override;
    vekImage::TVekSize& GetPageSize(vekImage::TVekSize& size) const override;
    // Index 0 and 1 final, 2 with drafts; built at first request and kept. Any other index:
    // CMyException E_UNEXPECTED.
    vekImage::ImagePtr GetPageImage(int index) override;
    CCutMarks& GetCutMarks(CCutMarks& marks) const override;
    QString GetSizeSource() const override;
    PageSizeDesign GetSizeDesign() const override;

    // The folder, then an object the folder relates to exactly one of under the scope (or under
    // the key without one), then the job document.
    bool GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                 std::int32_t pictureArg) override;

private:
    vekImage::ImagePtr BuildImage(bool draft);

    QString m_designName;
    QString m_folderKey;
    std::array<vekImage::ImagePtr, 3> m_images;
    std::unique_ptr<CFolderInfoSource> m_folderSource;
};
