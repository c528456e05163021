// The group page: a group photo with the names of the people on it. The group's design (named by
// the group record) is filled with the job's fields, the group image goes into every image hole
// and the group's rows of names into every names table.
#pragma once

#include "details/DetailsFields.h"
#include "joblists/GroupsList.h"
#include "joblists/InfoSource.h"
#include "pages/Page.h"

#include <array>
#include <optional>

namespace vekImage {
class INamesTable;
}

class CGroupPage : public CPage, public CInfoSource {
public:
    // A key that names no group fails as the group look-up fails (E_INVALIDARG).
    CGroupPage(CTheDocument* document, const QString& groupKey);
    ~CGroupPage() override;

    QString GetTitle() const override;
    QString GetImageNumberText() const override;
    QString GetImageNameText() const override;
    QString GetAdjustmentText() const override;
    vekImage::TVekSize& GetPageSize(vekImage::TVekSize& size) const override;
    // 0 final, 1 the draft bitmap, 2 the page's choice (drafts or the full refresh); built once.
    // Any other index: CMyException E_UNEXPECTED.
    vekImage::ImagePtr GetPageImage(int index) override;
    CCutMarks& GetCutMarks(CCutMarks& marks) const override;

    bool GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                 std::int32_t pictureArg) override;

    const QString& GetDesignName() const { return m_designName; }
    const QString& GetImageKey() const { return m_imageKey; }

private:
    vekImage::ImagePtr BuildImage(int index);
    // Size and image come from one version of the design: the image's orientation (wider than
    // high), horizontal without an image, settled by whichever is asked first.
    bool IsHorizontal() const;
    void PrepareSources();
    // The group's folder and its ancestors, each once: the first with a value answers.
    bool AskFolders(const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                    std::int32_t pictureArg);
    void FillNamesTable(vekImage::INamesTable& table) const;

    QString m_groupKey;
    QString m_designName;
    QString m_imageKey;
    CGroupImages m_images;
    CGroupNames m_names;
    std::array<vekImage::ImagePtr, 3> m_pageImages;
    mutable std::optional<bool> m_horizontal;
    QString m_folderKey;
    Details m_folderDetails;
    Details m_jobDetails;
    Details m_imageDetails;
    bool m_sourcesReady = false;
};
