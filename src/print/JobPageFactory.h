// The page kinds of the job as the print run makes them: one page per output entry, folder
// change or subject strip, built on the job document the run prints.
#pragma once

#include "print/PrintRun.h"

class CTheDocument;

class JobPageFactory final : public IPrintPageFactory {
public:
    // The document is the program's one; it outlives the factory.
    explicit JobPageFactory(CTheDocument* document) : m_document(document) {}

    std::unique_ptr<CPage> MakePackItem(const QString& entryId) override;
    std::shared_ptr<CPage> MakeComposite(const QString& compositeId) override;
    std::shared_ptr<CPage> MakeGroup(const QString& groupId) override;
    std::unique_ptr<CPage> MakeFolderHeader(const QString& folderId, const QString& design) override;
    std::unique_ptr<CPage> MakeSubjectStrip(const QString& subjectId, const QString& design) override;

private:
    CTheDocument* m_document;
};
