/*
 * Feeds each binary file of a corpus folder through one list type and compares the bytes written
 * with the bytes read. The first byte of a file picks the type and the rest is the stream, so a
 * single loop and switch serve every type. The check is on bytes, not on objects: a value that
 * Read dropped or Write changed shows up as a difference.
 */
#include "details/DetailsDefinitions.h"
#include "joblists/CompositesList.h"
#include "joblists/FoldersList.h"
#include "joblists/GroupsList.h"
#include "joblists/ItemRelationships.h"
#include "joblists/ItemsList.h"
#include "joblists/MatchTable.h"
#include "joblists/ObjectLinks.h"
#include "joblists/PictureLists.h"

#include "../details/ArchiveTesting.h"

#include <QDir>
#include <QFile>

using namespace testing_archive;

namespace {

// Reads a stream with T and writes it back; the bytes must come back as they were.
template <class T>
void roundTripsExactly(const QByteArray& stream)
{
    T target;
    read(stream, [&](vek::Archive& a) { target.Read(a); });
    EXPECT_EQ(bytesOf([&](vek::Archive& a) { target.Write(a); }).toHex(), stream.toHex());
}

} // namespace

// The fuzz corpus holds streams of every list, composed apart from our writers; each must read
// completely and write back byte for byte.
TEST(Corpus, StreamsComposedElsewhereReadAndWriteBack)
{
    const QDir folder(QStringLiteral(BRACKMOOR_TEST_DATA "/joblists/corpus"));
    const QStringList files = folder.entryList({QStringLiteral("*.bin")}, QDir::Files);
    // The exact count keeps the test from passing on an empty or wrong folder, where the loop
    // would never run. Adding a corpus file means raising this number.
    ASSERT_EQ(files.size(), 15);
    for (const QString& name : files) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        // Byte 0 is the selector used by the switch and must not reach Read.
        const QByteArray stream = data.mid(1);
        SCOPED_TRACE(name.toStdString());
        switch (std::uint8_t(data[0])) {
        case 0: roundTripsExactly<CFoldersList>(stream); break;
        case 1: roundTripsExactly<CItemsList>(stream); break;
        case 2: roundTripsExactly<CObjectLinksOneOne>(stream); break;
        case 3: roundTripsExactly<CObjectLinksOneMany>(stream); break;
        case 4: roundTripsExactly<CObjectLinksManyMany>(stream); break;
        case 5: roundTripsExactly<CMatchTable>(stream); break;
        case 6: roundTripsExactly<CBackgrounds>(stream); break;
        case 7: roundTripsExactly<CGraphics>(stream); break;
        case 8: roundTripsExactly<CItemsSet>(stream); break;
        case 9: roundTripsExactly<CCompositesList>(stream); break;
        case 10: roundTripsExactly<CGroupsList>(stream); break;
        case 11: roundTripsExactly<CItemRelationships>(stream); break;
        case 12: roundTripsExactly<DetailsValues>(stream); break;
        case 13: roundTripsExactly<Details>(stream); break;
        // Selectors from 14 to 255 all land here, so a new type needs its own case above.
        default: roundTripsExactly<DetailsDefinitions>(stream); break;
        }
    }
}
