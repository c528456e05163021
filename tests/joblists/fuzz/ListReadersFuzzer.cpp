// Feeds untrusted bytes to every reader of the job's lists and details: the first byte picks the
// reader. A damaged stream may only raise the archive exception or CMyException (a stored field
// set that repeats a name); anything else, a crash or a leak is a fault.
#include "details/DetailsDefinitions.h"
#include "foundation/Archive.h"
#include "joblists/CompositesList.h"
#include "joblists/FoldersList.h"
#include "joblists/GroupsList.h"
#include "joblists/ItemRelationships.h"
#include "joblists/ItemsList.h"
#include "joblists/MatchTable.h"
#include "joblists/ObjectLinks.h"
#include "joblists/PictureLists.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

template <class T>
void readInto(vek::Archive& archive)
{
    T target;
    target.Read(archive);
    // A list that was read must write again.
    vek::ArchiveMemory out;
    target.Write(out);
}

// A one-to-many table read, then walked as the open's checks walk it.
void readOneMany(vek::Archive& archive)
{
    CObjectLinksOneMany links;
    links.Read(archive);
    for (const QString& parent : links.GetParents())
        (void)links.GetChildren(parent);
    links.VisitFirstChildren(256, [](QStringView, QStringView) { return true; });
    vek::ArchiveMemory out;
    links.Write(out);
}

// The subjects read keeping their stored bytes, which their writing copies back.
void readItemsKeeping(const QByteArray& source)
{
    CItemsList items;
    vek::ArchiveMemory archive(const_cast<char*>(source.constData()), std::uint32_t(source.size()));
    items.Read(archive, source);
    // What was only checked as it was read is decoded at the first look, and the labels are
    // sorted at the first look-up by name.
    for (int i = 0; i < items.GetCount(); ++i)
        (void)items.GetAt(i).values.GetMap();
    if (items.GetCount() > 0)
        (void)items.FindByName(items.GetAt(items.GetCount() - 1).label);
    vek::ArchiveMemory out;
    items.Write(out);
    if (items.GetCount() > 0) {
        items.Edit(items.GetAt(0).id.text())->retouch ^= true;
        items.Write(out);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // One spare byte, so that an empty stream still has a buffer to stand on.
    std::vector<std::uint8_t> bytes(size, 0);
    std::copy(data + 1, data + size, bytes.begin());
    vek::ArchiveMemory archive(bytes.data(), std::uint32_t(size - 1));
    try {
        switch (data[0] % 15) {
        case 0: readInto<CFoldersList>(archive); break;
        case 1:
            if (data[0] & 0x80)
                readItemsKeeping(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(size - 1)));
            else
                readInto<CItemsList>(archive);
            break;
        case 2: readInto<CObjectLinksOneOne>(archive); break;
        case 3: readOneMany(archive); break;
        case 4: readInto<CObjectLinksManyMany>(archive); break;
        case 5: readInto<CMatchTable>(archive); break;
        case 6: readInto<CBackgrounds>(archive); break;
        case 7: readInto<CGraphics>(archive); break;
        case 8: readInto<CItemsSet>(archive); break;
        case 9: readInto<CCompositesList>(archive); break;
        case 10: readInto<CGroupsList>(archive); break;
        case 11: readInto<CItemRelationships>(archive); break;
        case 12: readInto<DetailsValues>(archive); break;
        case 13: readInto<Details>(archive); break;
        default: readInto<DetailsDefinitions>(archive); break;
        }
    } catch (const vek::ArchiveException&) {
    } catch (const CMyException&) {
    }
    return 0;
}
