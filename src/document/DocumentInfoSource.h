// The job document as the info sources see it: every look-up they ask for, answered from the
// document's lists, and the document's own keys as the last level of every chain.
#pragma once

#include "joblists/InfoSources.h"

// The declaration is enough for the references kept below; only the .cpp needs Document.h, for the
// calls.
class CTheDocument;

// CTheDocument::GetInfoJob makes one on first use and keeps it, while GetItemText makes one on the
// stack for a single text. Construction should therefore stay as cheap as binding references.
class DocumentInfoJob : public InfoJob {
public:
    explicit DocumentInfoJob(CTheDocument& document);

    DetailsFields GetFileFields() const override;
    DetailsFields GetFolderFields() const override;
    DetailsFields GetItemFields() const override;
    DetailsFields GetImageFields() const override;
    DetailsValues GetFileValues() const override;

    bool HasItem(const QString& id) const override;
    // The document returns a reference into the subject's record; this returns by value, so the
    // result does not depend on the record staying in place.
    DetailsValues GetItemValues(const QString& id) const override;
    QString GetItemFirstName(const QString& id) const override;
    QString GetItemLastName(const QString& id) const override;
    bool IsItemRetouch(const QString& id) const override;
    QString FindSubjectHome(const QString& id) const override;
    QString FindMatchedImage(const QString& id) const override;

    bool HasFolder(const QString& id) const override;
    QString GetFolderName(const QString& id) const override;
    DetailsValues GetFolderValues(const QString& id) const override;
    // Reads the folder tree, whereas FindSubjectHome reads the separate table of subjects' home
    // folders.
    QString FindLinkedParent(const QString& id) const override;

    bool ImageExists(const QString& image) const override;
    std::int32_t GetImageNumber(const QString& image) const override;
    QString GetImageName(const QString& image, bool withExtension) const override;
    int GetImageCount() const override;
    QString GetImageFolder(const QString& image) const override;
    Details GetImageDetails(const QString& image) const override;
    std::array<std::int32_t, 6> GetImageExtraSettings(const QString& image) const override;
    std::vector<QString> GetImagePoses(const QString& image) const override;

    bool HasOrder(const QString& id) const override;
    QString GetOrderText(const QString& id) const override;
    QString GetOrderCode(const QString& id) const override;
    QString GetOrderDecoded(const QString& id) const override;
    QString GetOrderCostText(const QString& id) const override;
    bool IsOrderPaid(const QString& id) const override;
    QString GetPaymentComment(const QString& id) const override;

    HRESULT GetGraphicObject(const QString& name, std::int32_t pictureArg, bool* found,
                             com::UnknownPtr* object) const override;

    // Refers to a member, so it must not be used after this job is gone.
    CInfoSource& GetJobSource() override { return m_source; }

private:
    // The document's own keys.
    class DocumentSource : public CInfoSource {
    public:
        explicit DocumentSource(CTheDocument& document) : m_document(document) {}
        // Returns false for a key the document does not answer and then leaves out untouched. A
        // null out only asks whether there is an answer.
        bool GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                     std::int32_t pictureArg) override;

    private:
        CTheDocument& m_document;
    };

    // Not owned: the document must outlive the job and any use of its source.
    CTheDocument& m_document;
    // Built from the constructor's argument, not from m_document, so the order of these two
    // members does not matter.
    DocumentSource m_source;
};
