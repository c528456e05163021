// The page of one pack item: one pack, optionally on a plate, printed for one subject with one
// of its images. As the info source of its pack layout and plates it answers the subject's
// fields, those of related subjects, the pose pictures its holes ask for, plates composed around
// a picture, and the image and pack fields of the base.
#pragma once

#include "pages/PackPage.h"

#include <map>
#include <memory>
#include <vector>

class CItemInfoSource;

class CPackPageItem : public CPackPage_ {
public:
    // The page of one entry of the document's print queues (print run, preview).
    CPackPageItem(CTheDocument* document, const QString& queueEntryKey);
    // The page of one line of the queue import, with its pack and plate already looked up.
    static std::shared_ptr<CPackPageItem> ConstructFromQueue(CTheDocument* document, const QString& subjectKey,
                                                             const QString& customer, const QString& pose,
                                                             const PackRecord& pack, const PlateRecord& plate,
                                                             bool load);
    ~CPackPageItem() override;

    QString GetTitle() const override;
    // Before the page goes out: a pack layout that is not among the designs, or whose design
    // cannot be loaded, fails here with CMyException naming the subject, the pack layout and
    // (through the design's own error) its file and the cause. Every output then stops with the
    // same words, where each would otherwise fail on an empty page in words of its own.
    void PrepareForOutput() override;

    bool GetInfoWithContext(const ItemAttributes* context, const QString* scope, const QString& key, std::int32_t arg,
                            com::Variant* out, std::int32_t mode, std::int32_t pictureArg) override;
    bool GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                 std::int32_t pictureArg) override;

    const QString& GetSubjectKey() const { return m_subjectKey; }
    const QString& GetPose() const { return m_pose; }

protected:
    // A page without a subject yet (a tag keeps a text key from being read as the load flag).
    struct EmptyPage {};
    CPackPageItem(CTheDocument* document, bool load, EmptyPage);
    // What ConstructFromQueue gives a new page: the records are taken as they are.
    void SetQueueLine(const QString& subjectKey, const QString& customer, const QString& pose, const PackRecord& pack,
                      const PlateRecord& plate);
    // The picture of a related subject's image (its bitmap with mask, background and crop).
    virtual vekImage::ImagePtr BuildRelatedPicture(const QString& imageKey, std::int32_t pictureArg);

private:
    // The pose chooses the image; the page's pose text is the import line's alone.
    void setSubject(const QString& subjectKey, const QString& imagePose, const QString& pose);
    bool answerRelated(const QString& subject, const QString& key, std::int32_t arg, com::Variant* out,
                       std::int32_t mode, std::int32_t pictureArg);
    vekImage::ImagePtr holePicture(const ItemAttributes* context, Slot& slot, std::int32_t pictureArg);
    vekImage::ImagePtr chooseHolePicture(const ItemAttributes* context, Slot& slot, std::int32_t pictureArg);
    vekImage::ImagePtr posePicture(const QString& poses, Slot& slot);
    vekImage::ImagePtr plateStep(const QString& plateName, Slot& slot, std::int32_t pictureArg);
    bool inPoseList(const QString& pose) const;
    // Reads every plate the page will ask for when it is drawn (see the definition).
    void readPlates(const DesignPtr& layout);
    // What the design's holes ask ComposePlate for: a hole's item when it shows a plate, a labeled
    // image's label as a token and as a field pattern.
    std::vector<QString> namesAskedForByHoles(const CompositePtr& design);

    QString m_subjectKey;
    QString m_pose;
    std::vector<QString> m_poseList;
    std::map<QString, std::shared_ptr<CItemInfoSource>> m_itemSources;
    std::map<QString, QString> m_poseImageKeys;
};
