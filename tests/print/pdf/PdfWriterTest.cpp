// The object writer: values and dictionaries byte for byte, the file's structure (header, objects,
// cross-reference table, trailer) checked by parsing and by qpdf, and every write failure ending
// in an error and no file.
#include "PdfTestSupport.h"

#include "print/pdf/Pdf.h"
#include "print/pdf/PdfCanvas.h"

#include "foundation/Exceptions.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <zlib.h>

#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

using namespace pdftest;
using VALUE = CPdf::VALUE;
using DICTIONARY = CPdf::DICTIONARY;

namespace {

DICTIONARY dict(std::initializer_list<std::pair<const char*, VALUE>> entries, const QByteArray& type = {})
{
    DICTIONARY d(type);
    for (const auto& [key, value] : entries)
        d.Set(key, value);
    return d;
}

TEST(PdfValues, AreWrittenAsTheWriterSpellsThem)
{
    const QByteArray nested = CPdf::Format(VALUE::dictionary(dict({{"A", VALUE::dictionary(dict({{"B", VALUE::integer(1)}}))}})), 1);
    struct Case {
        const char* what;
        VALUE value;
        int level;
        QByteArray expected;
    };
    const Case cases[] = {
        {"none", VALUE(), 1, ""},
        {"true", VALUE::boolean(true), 0, "true"},
        {"false", VALUE::boolean(false), 1, "false"},
        {"negative integer", VALUE::integer(-42), 0, "-42"},
        {"real rounds to one decimal", VALUE::real(841.89), 1, "841.9"},
        {"real one", VALUE::real(1), 0, "1.0"},
        {"real zero", VALUE::real(0), 0, "0.0"},
        {"real negative zero", VALUE::real(-0.0), 0, "0.0"},
        {"real whole", VALUE::real(612), 0, "612.0"},
        {"exact number keeps its fraction", VALUE::number(841.89), 0, "841.89"},
        {"exact number, six digits", VALUE::number(595.2755905511812), 0, "595.276"},
        {"string with backslashes", VALUE::string("C:\\jobs\\a.jpg"), 0, "(C:\\\\jobs\\\\a.jpg)"},
        {"string with parentheses", VALUE::string("a(b)c)"), 0, "(a\\(b\\)c\\))"},
        {"hex string", VALUE::hexString(QByteArray("\x00\xAB\x7F", 3)), 0, "<00ab7f>"},
        {"empty array", VALUE::array(), 1, "[ ]"},
        {"array", VALUE::array({VALUE::integer(1), VALUE::name("N"), VALUE::real(0.5)}), 1, "[ 1 /N 0.5 ]"},
        {"name", VALUE::name("Img1"), 0, "/Img1"},
        {"name with a blank", VALUE::name("a b"), 0, "/a#20b"},
        {"reference", VALUE::reference(12), 0, "12 0 R"},
        {"empty dictionary at level 0", VALUE::dictionary(DICTIONARY()), 0, "<< >>"},
        {"empty dictionary at level 1", VALUE::dictionary(DICTIONARY()), 1, "<<\r\n>>"},
        {"empty dictionary at level 3", VALUE::dictionary(DICTIONARY()), 3, "<<\r\n\t\t>>"},
        {"typed dictionary at level 0", VALUE::dictionary(dict({{"A", VALUE::integer(1)}}, "Page")), 0, "<< /Type /Page /A 1 >>"},
        {"typed dictionary at level 1", VALUE::dictionary(dict({{"A", VALUE::integer(1)}}, "Page")), 1,
         "<<\r\n\t/Type /Page\r\n\t/A 1\r\n>>"},
        {"dictionary in a dictionary", VALUE::dictionary(dict({{"A", VALUE::dictionary(dict({{"B", VALUE::integer(1)}}))}})), 1,
         "<<\r\n\t/A <<\r\n\t\t/B 1\r\n\t>>\r\n>>"},
        {"dictionary in an array is one line", VALUE::dictionary(dict({{"K", VALUE::array({VALUE::dictionary(dict({{"B", VALUE::integer(1)}}))})}})),
         1, "<<\r\n\t/K [ << /B 1 >> ]\r\n>>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPdf::Format(c.value, c.level), c.expected) << c.what;
    EXPECT_EQ(nested, "<<\r\n\t/A <<\r\n\t\t/B 1\r\n\t>>\r\n>>");

    // A key set again keeps its place; Item appends an empty slot.
    DICTIONARY d;
    d.Set("A", VALUE::integer(1));
    d.Set("B", VALUE::integer(2));
    d.Set("A", VALUE::integer(3));
    EXPECT_EQ(CPdf::Format(VALUE::dictionary(d), 0), "<< /A 3 /B 2 >>");
    d.Item("C") = VALUE::name("X");
    d.Item("A") = VALUE::integer(4);
    EXPECT_EQ(CPdf::Format(VALUE::dictionary(d), 0), "<< /A 4 /B 2 /C /X >>");
    // Copies are deep.
    VALUE a = VALUE::dictionary(d);
    VALUE b = a;
    b.toDictionary().Set("A", VALUE::integer(9));
    EXPECT_EQ(CPdf::Format(a, 0), "<< /A 4 /B 2 /C /X >>");

    EXPECT_THROW(CPdf::Format(VALUE::real(std::nan("")), 0), CMyException);
}

TEST(PdfValues, PathsBecomeForwardSlashes)
{
    EXPECT_EQ(CPdf::ToPdfPath(QStringLiteral("C:\\jobs\\a.jpg")), "C:/jobs/a.jpg");
    EXPECT_EQ(CPdf::ToPdfPath(QStringLiteral("\\\\server\\share\\a.jpg")), "/server/share/a.jpg");
    EXPECT_EQ(CPdf::ToPdfPath(QStringLiteral("/srv/photos/a.jpg")), "/srv/photos/a.jpg");
}

TEST(PdfValues, CompressionRoundTripsAnyInput)
{
    QByteArray random(100000, '\0');
    std::uint32_t x = 12345;
    for (char& c : random) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    for (const QByteArray& input : {QByteArray(), QByteArray("q\r\nQ\r\n"), QByteArray(50000, 'a'), random}) {
        const QByteArray packed = CompressToVector(input.constData(), input.size(), Z_DEFAULT_COMPRESSION);
        ASSERT_FALSE(packed.isEmpty());
        QByteArray back(input.size() + 1, '\0');
        uLongf size = uLongf(back.size());
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &size, reinterpret_cast<const Bytef*>(packed.constData()),
                             uLong(packed.size())),
                  Z_OK);
        EXPECT_EQ(back.left(qsizetype(size)), input);
    }
}

// Content text of any kind compressed one stream after another on one thread (which keeps its
// deflate state between streams) inflates back to itself: a large stream after small ones, text
// that does not compress at all, and small ones after them.
TEST(PdfValues, ContentTextCompressedOneAfterAnotherInflatesBack)
{
    QByteArray random(100000, '\0');
    std::uint32_t x = 777;
    for (char& c : random) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    QByteArray outlines;
    for (int j = 0; j < 30000; ++j)
        outlines += QByteArray::number((qint64(j) * 104729) % 100000 / 10.0) + ' ' + QByteArray::number(j % 977) + " l\r\n";
    const QByteArray texts[] = {"q\r\nQ\r\n", outlines, random, "0 0 m 10 10 l S\r\n", QByteArray(50000, 'a'),
                                random.left(300), outlines.left(1000)};
    auto buffer = std::make_unique<QBuffer>();
    QBuffer* device = buffer.get();
    ASSERT_TRUE(buffer->open(QIODevice::WriteOnly));
    CPdf pdf(std::move(buffer), QString(), 1.5);
    std::vector<std::pair<std::uint32_t, qint64>> written; // number and compressed length
    for (const QByteArray& text : texts) {
        CPdf::PAGE_CANVAS canvas(100, 100);
        canvas.WriteRaw(text);
        const qint64 length = canvas.Length();
        written.emplace_back(pdf.AddStreamObject(CPdf::DICTIONARY(), canvas), length);
    }
    pdf.Finish();
    const QByteArray file = device->data();
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(i);
        const auto [number, length] = written[i];
        const qsizetype object = file.indexOf("\n" + QByteArray::number(number) + " 0 obj\r\n");
        ASSERT_GE(object, 0);
        const qsizetype start = file.indexOf("stream\r\n", object) + 8;
        ASSERT_GT(start, object);
        ASSERT_EQ(file.mid(start + length, 11), "\r\nendstream");
        const QByteArray packed = file.mid(start, length);
        QByteArray back(texts[i].size() + 1, '\0');
        uLongf size = uLongf(back.size());
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &size, reinterpret_cast<const Bytef*>(packed.constData()),
                             uLong(packed.size())),
                  Z_OK);
        EXPECT_EQ(back.left(qsizetype(size)), texts[i]);
    }
}

// A parsed file: offsets from the cross-reference table, checked against the bytes.
struct Parsed {
    QByteArray bytes;
    std::vector<qint64> offsets;
    QByteArray trailer;
};

// Checks the frame every file must have and answers its table.
Parsed parseStructure(const QString& path)
{
    Parsed p;
    p.bytes = readAll(path);
    const QByteArray& b = p.bytes;
    EXPECT_TRUE(b.startsWith(QByteArray("%PDF-1.5\r\n%\x7F\x80\x81\x82\r\n\r\n", 18)));
    EXPECT_TRUE(b.endsWith("%%EOF")) << "no line end follows %%EOF";
    const qsizetype startxref = b.lastIndexOf("\r\nstartxref\r\n");
    EXPECT_GT(startxref, 0);
    const qint64 xref = b.mid(startxref + 13, b.size() - 5 - (startxref + 13)).trimmed().toLongLong();
    EXPECT_EQ(b.mid(xref - 2, 8), "\r\nxref\r\n");
    const qsizetype countEnd = b.indexOf("\r\n", xref + 6);
    const QList<QByteArray> sub = b.mid(xref + 6, countEnd - xref - 6).split(' ');
    EXPECT_EQ(sub.size(), 2);
    EXPECT_EQ(sub[0], "0");
    const int n = sub.value(1).toInt();
    qsizetype at = countEnd + 2;
    for (int i = 0; i < n; ++i, at += 20) {
        const QByteArray entry = b.mid(at, 20);
        EXPECT_TRUE(entry.endsWith("\r\n")) << i;
        if (i == 0) {
            EXPECT_EQ(entry, "0000000000 65535 f\r\n");
            p.offsets.push_back(0);
            continue;
        }
        EXPECT_EQ(entry.mid(10, 8), " 00000 n");
        const qint64 offset = entry.left(10).toLongLong();
        p.offsets.push_back(offset);
        EXPECT_EQ(b.mid(offset, 0).size(), 0);
        EXPECT_TRUE(b.mid(offset).startsWith(QByteArray::number(i) + " 0 obj\r\n")) << "object " << i << " at " << offset;
    }
    EXPECT_EQ(b.mid(at, 9), "trailer\r\n");
    p.trailer = b.mid(at + 9, startxref - at - 9);
    EXPECT_TRUE(p.trailer.startsWith("<<\r\n\t/Size " + QByteArray::number(n) + "\r\n\t/Root "));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\r\\n\\t/ID \\[ <([0-9a-f]{32})> <\\1> \\]\\r\\n>>$"))
                    .match(QString::fromLatin1(p.trailer))
                    .hasMatch())
        << p.trailer.toStdString();
    return p;
}

// A text stream of the writer's own kind, for stream objects without a page.
class Text : public CPdf::TEXT_DATA {
public:
    void add(const QByteArray& text) { append(text); }
};

TEST(PdfFile, OnePageFileHasEveryPartInOrder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("one.pdf"));
    {
        CPdf pdf(path, 1.5);
        // A number reserved and never written, as after a picture that could not be read.
        const std::uint32_t lost = pdf.NewObjectNumber();
        EXPECT_EQ(lost, 1u);
        // A body whose length is known only once written gets a length object right after it.
        class Unknown : public CPdf::STREAM_DATA {
        public:
            void Write(CPdf::OUTPUT& out) override { out.write("abc", 3); }
        } unknown;
        const std::uint32_t stream = pdf.AddStreamObject(DICTIONARY(), unknown);
        // An empty compressed text: "Length" 0, "Filter", and no line inside the stream.
        Text empty;
        const std::uint32_t emptyStream = pdf.AddStreamObject(DICTIONARY(), empty);
        CPdf::PAGE_CANVAS page(612, 841.89);
        page.SaveState();
        page.RestoreState();
        pdf.AddPage(page);
        pdf.Finish();
        EXPECT_TRUE(pdf.isClosed());

        const Parsed p = parseStructure(path);
        ASSERT_EQ(p.offsets.size(), 9u); // 0, lost, stream, its length, empty, tree, page, content, catalog
        EXPECT_TRUE(p.bytes.mid(p.offsets[stream]).startsWith(QByteArray::number(stream) + " 0 obj\r\n<<\r\n\t/Length "
                                                                + QByteArray::number(stream + 1) + " 0 R\r\n>>\r\nstream\r\nabc\r\nendstream\r\nendobj\r\n\r\n"
                                                                + QByteArray::number(stream + 1) + " 0 obj\r\n3\r\nendobj\r\n\r\n"));
        EXPECT_TRUE(p.bytes.mid(p.offsets[emptyStream]).startsWith(QByteArray::number(emptyStream) + " 0 obj\r\n<<\r\n\t/Length 0\r\n\t/Filter /FlateDecode\r\n>>\r\nstream\r\nendstream\r\nendobj\r\n\r\n"));
        EXPECT_TRUE(p.bytes.mid(p.offsets[lost]).startsWith("1 0 obj\r\nnull\r\nendobj\r\n\r\n"));
        EXPECT_TRUE(p.bytes.contains("\t/MediaBox [ 0 0 612 841.89 ]\r\n"));
        EXPECT_TRUE(p.bytes.contains("<<\r\n\t/Type /Pages\r\n\t/Kids [ 6 0 R ]\r\n\t/Count 1\r\n>>"));
        EXPECT_TRUE(p.bytes.contains("\t/Resources <<\r\n\t\t/ProcSet [ /PDF /Text /ImageB /ImageC /ImageI ]\r\n\t>>\r\n"));
        EXPECT_TRUE(p.trailer.contains("\t/Root 8 0 R\r\n"));
    }
    EXPECT_TRUE(qpdfClean(path));
    const Info info = pdfInfo(path);
    EXPECT_EQ(info.pages, 1);
    ASSERT_EQ(info.sizes.size(), 1u);
    EXPECT_NEAR(info.sizes[0].width(), 612, 1e-3);
    EXPECT_NEAR(info.sizes[0].height(), 841.89, 1e-3);
}

TEST(PdfFile, RunWithoutPagesHasAnEmptyPageTree)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("none.pdf"));
    {
        CPdf pdf(path, 1.5);
        pdf.Finish();
    }
    const Parsed p = parseStructure(path);
    EXPECT_TRUE(p.bytes.contains("1 0 obj\r\n<<\r\n\t/Type /Pages\r\n\t/Kids [ ]\r\n\t/Count 0\r\n>>\r\nendobj\r\n"));
    EXPECT_TRUE(qpdfClean(path));
    // poppler has nothing to show and refuses such a file ("Invalid page count 0"); qpdf reads it.
    const Process pages = run(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), path});
    EXPECT_EQ(pages.exitCode, 0);
    EXPECT_EQ(pages.out.trimmed(), "0");
}

TEST(PdfFile, AbortLeavesNoFileAndDestructionFinishes)
{
    QTemporaryDir dir;
    const QString aborted = dir.filePath(QStringLiteral("aborted.pdf"));
    {
        CPdf pdf(aborted, 1.5);
        CPdf::PAGE_CANVAS page(100, 100);
        pdf.AddPage(page);
        pdf.Abort();
        EXPECT_TRUE(pdf.isClosed());
        EXPECT_THROW(pdf.AddObject(VALUE::integer(1)), CMyException);
    }
    EXPECT_FALSE(QFileInfo::exists(aborted));

    const QString finished = dir.filePath(QStringLiteral("finished.pdf"));
    {
        CPdf pdf(finished, 1.5);
        CPdf::PAGE_CANVAS page(100, 100);
        pdf.AddPage(page);
    }
    EXPECT_TRUE(qpdfClean(finished));
    EXPECT_EQ(pdfInfo(finished).pages, 1);

    // A folder that is not there: the writer says so at once instead of losing every page.
    try {
        CPdf pdf(dir.filePath(QStringLiteral("missing/x.pdf")), 1.5);
        ADD_FAILURE() << "a file in a missing folder was opened";
    } catch (const CMyException& error) {
        EXPECT_EQ(error.Error(), E_CANNOT_CREATE_FILE);
    }

    // Writing an object twice, or one never reserved, would break the table.
    const QString misuse = dir.filePath(QStringLiteral("misuse.pdf"));
    CPdf pdf(misuse, 1.5);
    const std::uint32_t n = pdf.AddObject(VALUE::integer(1));
    EXPECT_THROW(pdf.WriteObject(n, VALUE::integer(2)), CMyException);
    EXPECT_THROW(pdf.WriteObject(99, VALUE::integer(2)), CMyException);
    EXPECT_THROW(pdf.WriteObject(0, VALUE::integer(2)), CMyException);
}

// A file that takes `limit` bytes and then fails, as a full disk does: every write after the
// limit fails, and the write that crosses it is short.
class FailingDevice : public QIODevice {
public:
    FailingDevice(const QString& path, qint64 limit) : m_file(path), m_limit(limit) {}
    bool open(OpenMode mode) override
    {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        return QIODevice::open(mode | QIODevice::Unbuffered);
    }
    void close() override
    {
        m_file.close();
        QIODevice::close();
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        const qint64 room = std::max<qint64>(0, m_limit - m_written);
        if (room == 0) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        const qint64 count = std::min(room, size);
        m_file.write(data, count);
        m_written += count;
        return count;
    }

private:
    QFile m_file;
    qint64 m_limit;
    qint64 m_written = 0;
};

// Everything a run does: a picture, a page drawing it twice, another page, finish.
void writeRun(CPdf& pdf, const QString& picture)
{
    const CPdf::IMAGE_INFO image = pdf.WriteImageXObject(picture, CPdf::ImageStorage::Embedded, {});
    ASSERT_NE(image.number, 0u);
    for (int i = 0; i < 2; ++i) {
        CPdf::PAGE_CANVAS page(200, 100);
        page.DrawImage(image.number, 10, 10, 80, 60, 0);
        page.DrawImage(image.number, 110, 10, 80, 60, 0.25);
        pdf.AddPage(page);
    }
    pdf.Finish();
}

QString makeJpeg(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    QImage image(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    EXPECT_TRUE(image.save(path, "JPEG", 90));
    return path;
}

// Forms compressed beside the caller: each keeps the number it was given and is written whole,
// whether pages went in while it waited, Finish wrote it, or the writer went without finishing.
TEST(PdfFile, FormsCompressedBesideTheCallerAreWrittenWhole)
{
    // Texts of several sizes; the large ones take the compressor long enough to be met unfinished.
    std::vector<QByteArray> texts;
    for (int i = 0; i < 12; ++i) {
        QByteArray text;
        for (int j = 0; j < (i % 3 == 0 ? 40000 : 30); ++j)
            text += QByteArray::number((qint64(i) * 7919 + qint64(j) * 104729) % 100000 / 100.0) + ' ' + QByteArray::number(j % 977) + " l\r\n";
        texts.push_back(text + "f\r\n");
    }
    enum class End { PagesBetween, FinishOnly, DestroyedUnfinished, Aborted };
    struct Case {
        const char* name;
        End end;
    } cases[] = {{"pages go in between the forms", End::PagesBetween},
                 {"Finish writes every form", End::FinishOnly},
                 {"the destructor writes the forms left and finishes", End::DestroyedUnfinished},
                 {"an aborted file", End::Aborted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("forms.pdf"));
        std::vector<std::uint32_t> numbers;
        {
            CPdf pdf(path, 1.5);
            CPdf::PAGE_CANVAS page(200, 200);
            for (const QByteArray& text : texts) {
                auto form = std::make_unique<CPdf::FORM_CANVAS>(0, 0, CPdf::FORM_CANVAS::Box{0, 200, 0, 200});
                form->WriteRaw(text);
                numbers.push_back(pdf.WriteFormXObjectBeside(std::move(form)));
                page.DrawImage(numbers.back(), 0, 0, 1, 1, 0);
                if (c.end == End::PagesBetween) {
                    pdf.AddPage(page);
                    page = CPdf::PAGE_CANVAS(200, 200);
                }
            }
            if (c.end != End::PagesBetween)
                pdf.AddPage(page);
            if (c.end == End::FinishOnly)
                pdf.Finish();
            if (c.end == End::Aborted)
                pdf.Abort();
        }
        if (c.end == End::Aborted) {
            EXPECT_FALSE(QFileInfo::exists(path));
            continue;
        }
        ASSERT_TRUE(qpdfClean(path));
        std::set<std::uint32_t> distinct(numbers.begin(), numbers.end());
        EXPECT_EQ(distinct.size(), texts.size()) << "each form its own number";
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const Process shown = run(QStringLiteral("qpdf"), {QStringLiteral("--show-object=") + QString::number(numbers[i]),
                                                                 QStringLiteral("--filtered-stream-data"), path});
            EXPECT_EQ(shown.out, texts[i]) << "form " << i;
        }
    }
}

// Pages whose content is compressed beside the caller keep the order they were added in, each
// with its own content whole, however far the compressor falls behind (more pages wait than it
// holds at once), with forms between them, whether Finish or the destructor ends the file.
TEST(PdfFile, PagesCompressedBesideTheCallerKeepTheirOrderAndContent)
{
    enum class End { Finish, DestroyedUnfinished, Aborted };
    const struct Case {
        const char* name;
        int pages;
        bool forms;
        End end;
    } cases[] = {{"one page", 1, false, End::Finish},
                 {"more pages than wait at once, with forms", 70, true, End::Finish},
                 {"the destructor finishes", 40, false, End::DestroyedUnfinished},
                 {"an aborted file", 40, true, End::Aborted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("pages.pdf"));
        std::vector<QByteArray> contents;
        {
            CPdf pdf(path, 1.5);
            for (int i = 0; i < c.pages; ++i) {
                auto page = std::make_unique<CPdf::PAGE_CANVAS>(200 + i, 300);
                if (c.forms) {
                    auto form = std::make_unique<CPdf::FORM_CANVAS>(0, 0, CPdf::FORM_CANVAS::Box{0, 10, 0, 10});
                    form->WriteRaw("0 0 m 10 10 l S\r\n");
                    page->DrawImage(pdf.WriteFormXObjectBeside(std::move(form)), 0, 0, 1, 1, 0);
                }
                // Every few pages a large one, which keeps the compressor busy while others queue.
                QByteArray text = "% page " + QByteArray::number(i) + "\r\n";
                for (int j = 0; j < (i % 5 == 0 ? 20000 : 10); ++j)
                    text += QByteArray::number((qint64(i) * 7919 + qint64(j) * 104729) % 100000 / 100.0) + " 0 m 5 5 l S\r\n";
                page->WriteRaw(text);
                contents.push_back(page->Text());
                pdf.AddPageBeside(std::move(page));
            }
            if (c.end == End::Finish)
                pdf.Finish();
            if (c.end == End::Aborted)
                pdf.Abort();
        }
        if (c.end == End::Aborted) {
            EXPECT_FALSE(QFileInfo::exists(path));
            continue;
        }
        ASSERT_TRUE(qpdfClean(path));
        const Process pages = run(QStringLiteral("qpdf"), {QStringLiteral("--show-pages"), path});
        const QRegularExpression entry(QStringLiteral("page (\\d+): \\d+ 0 R\\s+content:\\s+(\\d+) 0 R"));
        int seen = 0;
        for (auto match = entry.globalMatch(QString::fromLatin1(pages.out)); match.hasNext();) {
            const QRegularExpressionMatch m = match.next();
            const int index = m.captured(1).toInt() - 1;
            ASSERT_GE(index, 0);
            ASSERT_LT(index, c.pages);
            const Process shown = run(QStringLiteral("qpdf"), {QStringLiteral("--show-object=") + m.captured(2),
                                                                 QStringLiteral("--filtered-stream-data"), path});
            EXPECT_EQ(shown.out, contents[std::size_t(index)]) << "page " << index + 1;
            ++seen;
        }
        EXPECT_EQ(seen, c.pages);
    }
}

// Content whose compression fails on the writer's thread (zlib out of memory) fails the call
// that comes to write it, and the writer with it: nothing later is taken, and no file is left,
// though the caller never aborts it.
TEST(PdfFile, ContentThatCannotBeCompressedBesideTheCallerFailsTheFile)
{
    // What TEXT_DATA throws when zlib fails.
    class UncompressiblePage : public CPdf::PAGE_CANVAS {
    public:
        UncompressiblePage() : PAGE_CANVAS(200, 200) {}
        qint64 Length() override
        {
            throw CMyException(E_OUTOFMEMORY, QStringLiteral("The page content cannot be compressed."));
        }
    };
    class UncompressibleForm : public CPdf::FORM_CANVAS {
    public:
        UncompressibleForm() : FORM_CANVAS(0, 0, Box{0, 10, 0, 10}) {}
        qint64 Length() override
        {
            throw CMyException(E_OUTOFMEMORY, QStringLiteral("The page content cannot be compressed."));
        }
    };
    const auto goodPage = [] {
        auto page = std::make_unique<CPdf::PAGE_CANVAS>(200, 200);
        page->WriteRaw("0 0 m 10 10 l S\r\n");
        return page;
    };
    for (const bool form : {false, true}) {
        SCOPED_TRACE(form ? "a form" : "a page");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("uncompressible.pdf"));
        {
            CPdf pdf(path, 1.5);
            pdf.AddPageBeside(goodPage());
            if (form)
                pdf.WriteFormXObjectBeside(std::make_unique<UncompressibleForm>());
            else
                pdf.AddPageBeside(std::make_unique<UncompressiblePage>());
            // The call that meets the failure is one after it, at the latest the one that has to
            // wait for it because more wait than the writer keeps.
            bool thrown = false;
            for (int i = 0; i < 70 && !thrown; ++i) {
                try {
                    pdf.AddPageBeside(goodPage());
                } catch (const CMyException& error) {
                    thrown = true;
                    EXPECT_TRUE(error.message().contains(QLatin1String("cannot be compressed"))) << error.what();
                }
            }
            ASSERT_TRUE(thrown);
            EXPECT_TRUE(pdf.hasFailed());
            try {
                pdf.AddObject(VALUE::integer(1));
                ADD_FAILURE() << "a failed writer took an object";
            } catch (const CMyException& error) {
                EXPECT_TRUE(error.message().contains(QLatin1String("cannot be compressed"))) << error.what();
            }
            EXPECT_THROW(pdf.AddPageBeside(goodPage()), CMyException);
            EXPECT_FALSE(pdf.isClosed()) << "left for the destructor to end";
        }
        EXPECT_FALSE(QFileInfo::exists(path)) << "no file without the content";
    }
}

// Photos of any size, smaller than one copy buffer or several of them (a class picture is tens
// of megabytes), one after another into one file, go in byte for byte.
TEST(PdfFile, PhotosOfEverySizeAreCopiedByteForByte)
{
    QTemporaryDir dir;
    const struct Case {
        int wide, high;
    } cases[] = {{8, 8}, {300, 200}, {900, 700}, {1600, 1200}, {40, 30}};
    std::vector<QString> paths;
    for (const Case& c : cases) {
        QImage image(c.wide, c.high, QImage::Format_RGB32);
        for (int y = 0; y < c.high; ++y)
            for (int x = 0; x < c.wide; ++x)
                image.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x * y) % 256, (x ^ y) % 256));
        paths.push_back(dir.filePath(QStringLiteral("photo%1.jpg").arg(paths.size())));
        ASSERT_TRUE(image.save(paths.back(), "JPEG", 100));
    }
    ASSERT_GT(QFileInfo(paths[3]).size(), 512 * 1024) << "one photo spans several copy buffers";
    const QString path = dir.filePath(QStringLiteral("photos.pdf"));
    {
        CPdf pdf(path, 1.5);
        CPdf::PAGE_CANVAS page(200, 200);
        for (const QString& photo : paths) {
            const CPdf::IMAGE_INFO image = pdf.WriteImageXObject(photo, CPdf::ImageStorage::Embedded, {});
            ASSERT_NE(image.number, 0u);
            page.DrawImage(image.number, 0, 0, 10, 10, 0);
        }
        pdf.AddPage(page);
        pdf.Finish();
    }
    ASSERT_TRUE(qpdfClean(path));
    QTemporaryDir extracted;
    ASSERT_EQ(run(QStringLiteral("pdfimages"), {QStringLiteral("-j"), path, extracted.filePath(QStringLiteral("i"))}).exitCode, 0);
    const QStringList names = QDir(extracted.path()).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    ASSERT_EQ(names.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(readAll(extracted.filePath(names[int(i)])), readAll(paths[i])) << "photo " << i;
}

TEST(PdfFile, AFailingDeviceGivesAnErrorAndNoFile)
{
    QTemporaryDir dir;
    const QString picture = makeJpeg(dir);
    const QString good = dir.filePath(QStringLiteral("good.pdf"));
    {
        CPdf pdf(good, 1.5);
        writeRun(pdf, picture);
    }
    ASSERT_TRUE(qpdfClean(good));
    const qint64 total = QFileInfo(good).size();
    const qint64 pictureAt = readAll(good).indexOf("stream\r\n") + 8;

    // In the header, in the first object, inside the copied picture, in the page, in the
    // cross-reference table, at the last byte.
    const QString path = dir.filePath(QStringLiteral("failing.pdf"));
    for (const qint64 limit : {qint64(0), qint64(7), qint64(40), pictureAt + 1000, total - 600, total - 200, total - 1}) {
        SCOPED_TRACE(limit);
        bool thrown = false;
        try {
            auto device = std::make_unique<FailingDevice>(path, limit);
            ASSERT_TRUE(device->open(QIODevice::WriteOnly));
            CPdf pdf(std::move(device), path, 1.5);
            writeRun(pdf, picture);
        } catch (const CMyException& error) {
            thrown = true;
            EXPECT_TRUE(error.message().contains(QLatin1String("No space left on device"))) << error.what();
        }
        EXPECT_TRUE(thrown);
        EXPECT_FALSE(QFileInfo::exists(path));
    }

    // A writer that failed and is then destroyed without Abort deletes its file too. The writer
    // gathers small pieces before it writes them; a body larger than it gathers goes out at once.
    {
        auto device = std::make_unique<FailingDevice>(path, pictureAt);
        ASSERT_TRUE(device->open(QIODevice::WriteOnly));
        CPdf pdf(std::move(device), path, 1.5);
        const QByteArray large(1024 * 1024, 'x');
        CPdf::MEMORY_DATA body(large.constData(), large.size());
        EXPECT_THROW(pdf.AddStreamObject(DICTIONARY(), body), CMyException);
        EXPECT_TRUE(pdf.hasFailed());
        EXPECT_THROW(pdf.AddObject(VALUE::integer(1)), CMyException);
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(PdfFile, ABodyThatFailsHalfWrittenFailsTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("half.pdf"));
    class Breaks : public CPdf::STREAM_DATA {
    public:
        void Write(CPdf::OUTPUT& out) override
        {
            out.write("partial", 7);
            throw CMyException(E_CANNOT_OPEN_FILE, QStringLiteral("The picture went away."));
        }
    } breaks;
    {
        CPdf pdf(path, 1.5);
        EXPECT_THROW(pdf.AddStreamObject(DICTIONARY(), breaks), CMyException);
        EXPECT_TRUE(pdf.hasFailed());
        EXPECT_THROW(pdf.Finish(), CMyException);
        EXPECT_TRUE(pdf.isClosed());
    }
    EXPECT_FALSE(QFileInfo::exists(path)) << "no half-written file is left";
}

TEST(PdfFile, AFullDiskFoundOnlyWhenTheBufferGoesOutIsAnError)
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    auto device = std::make_unique<QFile>(QStringLiteral("/dev/full"));
    ASSERT_TRUE(device->open(QIODevice::WriteOnly));
    // No path: nothing to delete behind /dev/full.
    CPdf pdf(std::move(device), QString(), 1.5);
    CPdf::PAGE_CANVAS page(100, 100);
    pdf.AddPage(page);
    EXPECT_THROW(pdf.Finish(), CMyException);
    EXPECT_TRUE(pdf.isClosed());
}

} // namespace
