// The group page: a group photo with the names of the people on it. The group's design (named by
// the group record) is filled with the job's fields, the group image goes into every image hole
// and the group's rows of names into every names table.
#pragma once

#include "details/DetailsFields.h"
#include "joblists/GroupsList.h"
#include "joblists/InfoSource.h"
#include "pages/DesignImagePage.h"

namespace vekImage {
class INamesTable;
}

class CGroupPage : public CDesignImagePage, public CInfoSource {
public:
    // A key that names no group fails as the group look-up fails (E_INVALIDARG).
    CGroupPage(CTheDocument* document, const QString& groupKey);
    ~CGroupPage() override;

    QString GetTitle() const override;
    QString GetSizeSource() const override;

    bool GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                 std::int32_t pictureArg) override;

private:
    CDesigns& Designs() const override;
    vekImage::ImagePtr BuildImage(int index) override;
    void PrepareSources();
    // The group's folder and its ancestors, each once: the first with a value answers.
    bool AskFolders(const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                    std::int32_t pictureArg);
    void FillNamesTable(vekImage::INamesTable& table) const;

    QString m_groupKey;
    CGroupImages m_images;
    CGroupNames m_names;
    QString m_folderKey;
    Details m_folderDetails;
    Details m_jobDetails;
    Details m_imageDetails;
    bool m_sourcesReady = false;
};
