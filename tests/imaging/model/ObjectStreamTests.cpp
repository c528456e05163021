// Persistence: every object round-trips through a stream, reading stops exactly where writing
// ended, and damaged streams give engine errors, never crashes.
#include "ImageTestHelpers.h"
#include "SampleDesign.h"

#include "imaging/model/ObjectStream.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QtEndian>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace vekImage;
using namespace vekImage::test;
using com::Variant;

namespace {

QByteArray bytesOf(const IImage* object)
{
    ByteArrayStream stream;
    saveObject(stream, object);
    return stream.data();
}

ImagePtr roundTrip(const IImage* object)
{
    ByteArrayStream stream(bytesOf(object));
    ImagePtr loaded = loadObject(stream);
    EXPECT_EQ(stream.position(), std::uint64_t(stream.data().size()));
    return loaded;
}

} // namespace

TEST(ObjectStream, EveryObjectOfTheSampleDesignRoundTrips)
{
    const auto design = sampleDesign();
    const QByteArray first = bytesOf(design.get());

    const auto loaded = std::dynamic_pointer_cast<Composite>(roundTrip(design.get()));
    ASSERT_TRUE(loaded);
    // Symmetric: what was read writes the same bytes again.
    EXPECT_EQ(bytesOf(loaded.get()), first);

    // Each item on its own, too.
    for (int i = 0; i < design->Count(); ++i) {
        const ImagePtr item = design->GetItem(Variant(i));
        SCOPED_TRACE(item->classId().toString().toStdString());
        const ImagePtr back = roundTrip(item.get());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->classId(), item->classId());
        EXPECT_EQ(bytesOf(back.get()), bytesOf(item.get()));
        EXPECT_EQ(back->attributeNames(), item->attributeNames());
        EXPECT_EQ(loaded->GetItemFrame(Variant(i)), design->GetItemFrame(Variant(i)));
        EXPECT_EQ(loaded->GetItemPlacement(Variant(i)), design->GetItemPlacement(Variant(i)));
        EXPECT_EQ(loaded->GetItemName(Variant(i)), design->GetItemName(Variant(i)));
    }

    // Spot checks of values behind the bytes.
    EXPECT_EQ(loaded->size(), TVekSize(VekUnitInch, 5.0, 7.0, 0.0));
    EXPECT_EQ(loaded->attribute(QStringLiteral("title")).bstrVal(), QStringLiteral("Class of 2027"));
    EXPECT_EQ(loaded->attribute(QStringLiteral("ratio")).dblVal(), 0.85);
    const auto hole = std::dynamic_pointer_cast<ImageHole>(loaded->GetItem(Variant(QStringLiteral("bitmap/0"))));
    ASSERT_TRUE(hole);
    EXPECT_EQ(hole->fitMode(), FitModeStretch);
    EXPECT_EQ(hole->holeRecord().bytes[40], 0xA5);
    const auto graphic = std::dynamic_pointer_cast<RasterGraphic>(hole->image());
    ASSERT_TRUE(graphic && graphic->bitmap());
    EXPECT_EQ(graphic->bitmap()->width(), 12);
    EXPECT_EQ(graphic->bitmap()->pixel(11, 7) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(graphic->cropValues(), (std::array<double, 3>{1.5, -0.1, 0.2}));
    EXPECT_EQ(graphic->geometry(), (std::array<std::int32_t, 4>{1, -2, 3, -4}));
    EXPECT_TRUE(graphic->isLimitOn());
    EXPECT_EQ(graphic->fitMode(), FitModeFill);
    // The shared hole and the item of the same object stay one object.
    EXPECT_EQ(loaded->GetNamedObject(QStringLiteral("default")), loaded->GetItem(Variant(QStringLiteral("shared"))));
}

TEST(ObjectStream, ReadsAndWritesOnlyAtTheStreamsPosition)
{
    auto fill = std::make_shared<Fill>();
    fill->setColors(1, 2);
    ByteArrayStream stream;
    writeBytes(stream, "HEAD", 4);
    saveObject(stream, fill.get());
    saveObject(stream, nullptr);
    writeBytes(stream, "TAIL", 4);
    const std::uint64_t end = stream.position();

    ASSERT_EQ(stream.seek(4, storage::SeekOrigin::Set, nullptr), S_OK);
    const auto back = std::dynamic_pointer_cast<Fill>(loadObject(stream));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->color2(), 2u);
    EXPECT_EQ(loadObject(stream), nullptr);
    char tail[4];
    readBytes(stream, tail, 4);
    EXPECT_EQ(QByteArray(tail, 4), QByteArray("TAIL"));
    EXPECT_EQ(stream.position(), end);
}

TEST(ObjectStream, DamagedStreamsRaiseEngineErrors)
{
    const QByteArray good = bytesOf(sampleDesign().get());

    // Every truncation, at a stride that still reaches all the small objects' headers.
    for (qsizetype length = 0; length < good.size(); length += std::max<qsizetype>(1, good.size() / 2000)) {
        ByteArrayStream stream(good.left(length));
        EXPECT_THROW(loadObject(stream), EngineError) << "length " << length;
    }

    // Corrupted bytes: either the object still reads, or an engine error says it cannot.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        QByteArray bad = good;
        for (int n = 0; n < 3; ++n)
            bad[qsizetype(rng() % std::uint32_t(bad.size()))] = char(rng());
        ByteArrayStream stream(bad);
        try {
            loadObject(stream);
        } catch (const EngineError&) {
        }
    }

    // A plausible newer format version is refused with its own message; a damaged version or
    // framing word is damage, not a newer program's object.
    const struct {
        const char* name;
        int at;           // the byte changed: the content version (big-endian) or the framing
        char value;
        bool newer;
    } versions[] = {
        {"a few versions on", 16 + 8 + 3, 9, true},
        {"a high byte set", 16 + 8 + 0, 0x41, false},
        {"version zero", 16 + 8 + 3, 0, false},
        {"framing word damaged", 16 + 4 + 0, 0x13, false},
    };
    for (const auto& c : versions) {
        SCOPED_TRACE(c.name);
        auto fill = std::make_shared<Fill>();
        QByteArray bytes = bytesOf(fill.get());
        bytes[c.at] = c.value;
        ByteArrayStream stream(bytes);
        try {
            loadObject(stream);
            FAIL() << "the changed object was read";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.error() == STG_E_OLDDLL, c.newer) << error.errorMessage().toStdString();
            EXPECT_EQ(error.errorMessage().contains(QStringLiteral("newer version")), c.newer) << error.errorMessage().toStdString();
        }
    }
}

TEST(ObjectStream, DeeplyNestedCompositesAreRefusedNotOverflowed)
{
    // The writer refuses such a stream, as a crafted file is: it is made here by putting each
    // level's bytes where a composite holding one marker object keeps the marker's.
    const auto marker = std::make_shared<Fill>();
    const auto holder = Composite::create();
    holder->Add(Variant(), QString(), TVekFrame(VekUnitInch, 1, 1, 1, 1, 0), {}, marker);
    const QByteArray markerBytes = bytesOf(marker.get());
    const QByteArray holderBytes = bytesOf(holder.get());
    const auto prefixed = [](const QByteArray& bytes) {
        QByteArray block;
        QDataStream out(&block, QIODevice::WriteOnly);
        out << bytes;
        return block;
    };
    const qsizetype at = holderBytes.indexOf(prefixed(markerBytes));
    ASSERT_GT(at, 0);
    // The content's length: after the class id, the header's magic, framing and version words.
    constexpr qsizetype kContentLength = 16 + 12;
    QByteArray bytes = bytesOf(Composite::create().get());
    for (int depth = 1; depth < kMaxObjectNesting + 4; ++depth) {
        QByteArray outer = holderBytes;
        outer.replace(at, prefixed(markerBytes).size(), prefixed(bytes));
        const quint32 length = qFromBigEndian<quint32>(outer.constData() + kContentLength)
                               + quint32(bytes.size() - markerBytes.size());
        qToBigEndian(length, outer.data() + kContentLength);
        bytes = outer;
        if (depth == kMaxObjectNesting - 1) {
            ByteArrayStream stream(bytes);
            EXPECT_NO_THROW(loadObject(stream)) << "the splice makes a stream the reader takes";
        }
    }
    ByteArrayStream stream(bytes);
    EXPECT_THROW(loadObject(stream), EngineError);
}

// Writes the loader fuzzer's seeds; run with BRACKMOOR_WRITE_CORPUS=1 after a format change.
TEST(ObjectStream, FuzzCorpusIsCurrent)
{
    const QString folder = QStringLiteral(BRACKMOOR_TEST_DATA "/imaging/corpus");
    const auto design = sampleDesign();
    std::vector<std::pair<QString, QByteArray>> seeds{{QStringLiteral("design.bin"), bytesOf(design.get())}};
    for (int i = 0; i < design->Count(); ++i) {
        const ImagePtr item = design->GetItem(Variant(i));
        seeds.emplace_back(QStringLiteral("item%1.bin").arg(i), bytesOf(item.get()));
    }
    const bool write = qEnvironmentVariableIsSet("BRACKMOOR_WRITE_CORPUS");
    if (write)
        QDir().mkpath(folder);
    for (const auto& [name, bytes] : seeds) {
        QFile file(folder + QLatin1Char('/') + name);
        if (write) {
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            continue;
        }
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        // The stored seed must still load (the format reads what it wrote before).
        ByteArrayStream stream(file.readAll());
        EXPECT_NO_THROW(loadObject(stream)) << name.toStdString();
    }
}

// A graphic read from a PNG file (a studio's background art: large and flat) is stored as the
// file's own bytes, not as its pixels: a design holding it is the file and the rest of the
// design, through every save and reopen.
TEST(ObjectStream, AGraphicReadFromAPngFileIsStoredAsTheFilesBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage art(1500, 1000, QImage::Format_ARGB32);
    art.fill(QColor(230, 220, 200, 255));
    for (int y = 0; y < 300; ++y)
        std::fill_n(reinterpret_cast<QRgb*>(art.scanLine(y)), 1500, qRgba(40, 60 + y / 5, 120, 200));
    const QString path = dir.filePath(QStringLiteral("border.png"));
    ASSERT_TRUE(art.save(path, "PNG"));
    const qint64 fileSize = QFileInfo(path).size();

    auto bitmap = Bitmap::create();
    ASSERT_EQ(bitmap->loadFile(path), S_OK);
    auto graphic = std::make_shared<RasterGraphic>();
    graphic->setBitmap(bitmap);
    auto design = Composite::create();
    design->setSize(TVekSize(VekUnitInch, 10.0, 8.0, 0.0));
    const TVekFrame frame(VekUnitInch, 5, 4, 10, 8, 0);
    design->Add(Variant(), QStringLiteral("background"), frame, ContentPlacement::at(frame), graphic);
    const qsizetype rest = bytesOf(Composite::create().get()).size() + 1024;

    QByteArray saved = bytesOf(design.get());
    EXPECT_LE(saved.size(), 2 * fileSize + rest) << "the file is " << fileSize << " bytes";
    for (int save = 0; save < 3; ++save) {
        ByteArrayStream stream(saved);
        const auto reopened = std::dynamic_pointer_cast<Composite>(loadObject(stream));
        ASSERT_TRUE(reopened);
        const auto back = std::dynamic_pointer_cast<RasterGraphic>(reopened->GetItem(Variant(0)));
        ASSERT_TRUE(back && back->bitmap());
        EXPECT_EQ(back->bitmap()->pixels(), bitmap->pixels());
        const QByteArray again = bytesOf(reopened.get());
        EXPECT_EQ(again, saved) << "save " << save;
        saved = again;
    }

    // The same design as it was written before: the graphic's pixels stored raw. It reads to the
    // same pixels and stores as it did.
    auto rawBitmap = Bitmap::create();
    ASSERT_EQ(rawBitmap->setPixels(bitmap->pixels()), S_OK);
    graphic->setBitmap(rawBitmap);
    const QByteArray old = bytesOf(design.get());
    EXPECT_GT(old.size(), 1500 * 1000 * 4);
    ByteArrayStream stream(old);
    const auto reopened = std::dynamic_pointer_cast<Composite>(loadObject(stream));
    ASSERT_TRUE(reopened);
    const auto back = std::dynamic_pointer_cast<RasterGraphic>(reopened->GetItem(Variant(0)));
    ASSERT_TRUE(back && back->bitmap());
    EXPECT_EQ(back->bitmap()->pixels(), rawBitmap->pixels());
    EXPECT_EQ(bytesOf(reopened.get()), old);
}

namespace {

// Keeps one bitmap under one name, and says which names were asked for.
class OneName : public IBitmapNames {
public:
    OneName(BitmapPtr bitmap, QString name) : m_bitmap(std::move(bitmap)), m_name(std::move(name)) {}
    QString nameOf(const IBitmap& bitmap) override { return &bitmap == m_bitmap.get() ? m_name : QString(); }
    BitmapPtr bitmapNamed(const QString& name) override
    {
        asked << name;
        if (name != m_name)
            return nullptr;
        auto copy = Bitmap::create();
        copy->copyFrom(*m_bitmap);
        return copy;
    }
    QStringList asked;

private:
    BitmapPtr m_bitmap;
    QString m_name;
};

BitmapPtr filled(int w, int h, QRgb colour)
{
    auto bitmap = Bitmap::create();
    QImage pixels(w, h, QImage::Format_RGB32);
    pixels.fill(colour);
    bitmap->setPixels(pixels);
    return bitmap;
}

std::shared_ptr<RasterGraphic> showing(const BitmapPtr& bitmap)
{
    auto graphic = std::make_shared<RasterGraphic>();
    graphic->setBitmap(bitmap);
    return graphic;
}

} // namespace

// A picture kept beside the stream is written as its name, not its pixels; read back through
// the same names it is the same picture, and without them (or under a name nobody keeps) the
// stream is damaged, never a picture quietly missing.
TEST(ObjectStream, BitmapsKeptBesideTheStreamAreWrittenByName)
{
    const BitmapPtr kept = filled(300, 200, qRgb(10, 200, 30));
    const BitmapPtr other = filled(40, 30, qRgb(250, 0, 0));
    auto page = Composite::create();
    page->Add(Variant(), QStringLiteral("a"), TVekFrame(VekUnitRelative, 0.25, 0.5, 0.5, 1.0, 0.0), {}, showing(kept));
    page->Add(Variant(), QStringLiteral("b"), TVekFrame(VekUnitRelative, 0.75, 0.5, 0.5, 1.0, 0.0), {}, showing(other));
    page->Add(Variant(), QStringLiteral("c"), TVekFrame(VekUnitRelative, 0.5, 0.5, 0.2, 0.2, 0.0), {}, showing(kept));

    const QByteArray plain = bytesOf(page.get());
    OneName names(kept, QStringLiteral("photo1"));
    QByteArray named;
    {
        BitmapNamesScope scope(names);
        named = bytesOf(page.get());
    }
    EXPECT_EQ(bytesOf(page.get()), plain) << "no scope, no names";
    EXPECT_LT(named.size() + 1000, plain.size());

    {
        BitmapNamesScope scope(names);
        ByteArrayStream stream(named);
        const auto back = std::dynamic_pointer_cast<Composite>(loadObject(stream));
        ASSERT_TRUE(back);
        EXPECT_EQ(names.asked, (QStringList{QStringLiteral("photo1"), QStringLiteral("photo1")}));
        for (const char* item : {"a", "b", "c"}) {
            const auto graphic = std::dynamic_pointer_cast<RasterGraphic>(back->GetItem(Variant(QString::fromLatin1(item))));
            ASSERT_TRUE(graphic && graphic->bitmap());
            EXPECT_EQ(graphic->bitmap()->pixels(), (*item == 'b' ? other : kept)->pixels());
        }
        // A stream without names reads the same inside a scope.
        ByteArrayStream old(plain);
        EXPECT_EQ(bytesOf(loadObject(old).get()), plain);
    }

    ByteArrayStream alone(named);
    EXPECT_THROW(loadObject(alone), EngineError);
    OneName stranger(other, QStringLiteral("photo2"));
    BitmapNamesScope scope(stranger);
    ByteArrayStream unknown(named);
    EXPECT_THROW(loadObject(unknown), EngineError);
}
