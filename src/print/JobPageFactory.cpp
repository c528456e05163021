/*
 * Turns the ids the print run hands over into page objects, each built on the same job document,
 * which is passed on as a plain pointer and so must outlive the pages' use of it.
 */
#include "print/JobPageFactory.h"

#include "pages/CompositePage.h"
#include "pages/FolderHeaderPage.h"
#include "pages/GroupPage.h"
#include "pages/PackItemPage.h"
#include "pages/SubjectStripPage.h"

std::unique_ptr<CPage> JobPageFactory::MakePackItem(const QString& entryId)
{
    return std::make_unique<CPackPageItem>(m_document, entryId);
}

// Nothing is cached: a second call with the same id builds a second page.
std::shared_ptr<CPage> JobPageFactory::MakeComposite(const QString& compositeId)
{
    return std::make_shared<CCompositePage>(m_document, compositeId);
}

std::shared_ptr<CPage> JobPageFactory::MakeGroup(const QString& groupId)
{
    return std::make_shared<CGroupPage>(m_document, groupId);
}

std::unique_ptr<CPage> JobPageFactory::MakeFolderHeader(const QString& folderId, const QString& design)
{
    return std::make_unique<CFolderHeaderPage>(m_document, folderId, design);
}

std::unique_ptr<CPage> JobPageFactory::MakeSubjectStrip(const QString& subjectId, const QString& design)
{
    return std::make_unique<CSubjectStripPage>(m_document, subjectId, design);
}
