/*
 * Answers the look-ups of the info sources by passing each to the job document, of which it keeps
 * only a reference. Subjects, folders and field lists are asked of the document itself; images,
 * orders and graphics go through its JobNeighbours, except an image's folder and poses. The
 * neighbours are fetched anew on each call, so a set installed later by SetJobNeighbours is used
 * at once, and ImageNeighbours() answers while none is set. CTheDocument::GetItemText builds a
 * short-lived job over a const_cast document, so the look-ups must stay read-only.
 */
#include "document/DocumentInfoSource.h"

#include "document/Document.h"
#include "document/DocumentState.h"
#include "document/DocumentLookups.h"

DocumentInfoJob::DocumentInfoJob(CTheDocument& document) : m_document(document), m_source(document) {}

DetailsFields DocumentInfoJob::GetFileFields() const { return m_document.GetFileFields(); }
DetailsFields DocumentInfoJob::GetFolderFields() const { return m_document.GetFolderFields(); }
DetailsFields DocumentInfoJob::GetItemFields() const { return m_document.GetItemFields(); }
DetailsFields DocumentInfoJob::GetImageFields() const { return m_document.GetImageFields(); }
DetailsValues DocumentInfoJob::GetFileValues() const { return m_document.GetFileValues(); }

bool DocumentInfoJob::HasItem(const QString& id) const { return m_document.HasItem(id); }
DetailsValues DocumentInfoJob::GetItemValues(const QString& id) const { return m_document.GetItemValues(id); }
QString DocumentInfoJob::GetItemFirstName(const QString& id) const { return m_document.GetItemFirstName(id); }
QString DocumentInfoJob::GetItemLastName(const QString& id) const { return m_document.GetItemLastName(id); }
// False for an id the job lacks: the document tests HasItem before it reads the record.
bool DocumentInfoJob::IsItemRetouch(const QString& id) const { return m_document.IsItemRetouch(id); }
QString DocumentInfoJob::FindSubjectHome(const QString& id) const { return m_document.FindSubjectHome(id); }
// A flagged match row wins, the last one unless the job puts its primary match first: with rows 1
// and 2 of three flagged, row 2 answers, or row 1 in the other case. Empty without rows, or where
// the chosen row's number is 0.
QString DocumentInfoJob::FindMatchedImage(const QString& id) const { return m_document.FindMatchedImage(id); }

bool DocumentInfoJob::HasFolder(const QString& id) const { return m_document.HasFolder(id); }
QString DocumentInfoJob::GetFolderName(const QString& id) const { return m_document.GetFolderName(id); }
DetailsValues DocumentInfoJob::GetFolderValues(const QString& id) const { return m_document.GetFolderValues(id); }
QString DocumentInfoJob::FindLinkedParent(const QString& id) const { return m_document.FindLinkedParent(id); }

bool DocumentInfoJob::ImageExists(const QString& image) const { return m_document.GetJobNeighbours().ImageExists(image); }
std::int32_t DocumentInfoJob::GetImageNumber(const QString& image) const
{
    return m_document.GetJobNeighbours().GetImageNumber(image);
}
QString DocumentInfoJob::GetImageName(const QString& image, bool withExtension) const
{
    return m_document.GetJobNeighbours().GetImageName(image, withExtension);
}
int DocumentInfoJob::GetImageCount() const { return m_document.GetJobNeighbours().GetImageCount(); }
QString DocumentInfoJob::GetImageFolder(const QString& image) const { return m_document.GetImageFolder(image); }
Details DocumentInfoJob::GetImageDetails(const QString& image) const
{
    return m_document.GetJobNeighbours().GetImageDetails(image);
}
std::array<std::int32_t, 6> DocumentInfoJob::GetImageExtraSettings(const QString& image) const
{
    return m_document.GetJobNeighbours().GetImageExtraSettings(image);
}
std::vector<QString> DocumentInfoJob::GetImagePoses(const QString& image) const
{
    // The image's match row holds its poses separated by tabs. Blanks and repeats that differ only
    // in case are dropped and numbers sort first, so "A", "10", "2" come out as 2, 10, A. Empty
    // when no row matches the image.
    return SplitToKeySet(m_document, image);
}

bool DocumentInfoJob::HasOrder(const QString& id) const { return m_document.GetJobNeighbours().HasOrder(id); }
QString DocumentInfoJob::GetOrderText(const QString& id) const { return m_document.GetJobNeighbours().GetOrderText(id); }
QString DocumentInfoJob::GetOrderCode(const QString& id) const { return m_document.GetJobNeighbours().GetOrderCode(id); }
QString DocumentInfoJob::GetOrderDecoded(const QString& id) const
{
    return m_document.GetJobNeighbours().GetOrderDecoded(id);
}
QString DocumentInfoJob::GetOrderCostText(const QString& id) const
{
    return m_document.GetJobNeighbours().GetOrderCostText(id);
}
bool DocumentInfoJob::IsOrderPaid(const QString& id) const { return m_document.GetJobNeighbours().IsOrderPaid(id); }
QString DocumentInfoJob::GetPaymentComment(const QString& id) const
{
    return m_document.GetJobNeighbours().GetPaymentComment(id);
}

HRESULT DocumentInfoJob::GetGraphicObject(const QString& name, std::int32_t pictureArg, bool* found,
                                          com::UnknownPtr* object) const
{
    // Failure and absence stay apart: GetDocumentInfo throws on a failed HRESULT but returns false
    // when found is not set.
    return m_document.GetJobNeighbours().GetGraphicObject(name, pictureArg, found, object);
}

bool DocumentInfoJob::DocumentSource::GetInfo(const QString* scope, const QString& key, std::int32_t arg,
                                              com::Variant* out, std::int32_t mode, std::int32_t pictureArg)
{
    // In text mode "date(3)" gives the date three days from today. In another mode a key without a
    // scope names a graphic object, and one with a scope gets false. The document ignores arg.
    return m_document.GetDocumentInfo(scope, key, arg, out, mode, pictureArg);
}
