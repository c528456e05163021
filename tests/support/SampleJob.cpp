/*
 * Makes a complete invented job on disk: portraits, design files, the job document, its print
 * queue and a settings profile that points at them. contentsOf turns a Recipe into folders and
 * subjects with fixed names, keys and picture forms, without any randomness, and the later steps
 * read those Contents, so the names in the job agree with the files. writeSampleJob runs the steps
 * in an order that matters: pictures and designs, then the job saved and closed, then the queue
 * put into the closed file, the profile last. The pieces find each other by key, so a design's
 * key, its file name and the references in the job have to be changed together. Failures come back
 * as false with a text in error, and what was written before one stays in the folder.
 */
#include "SampleJob.h"

#include <QTextStream>

#include "../controls/ControlWaits.h"
#include "QueueBytes.h"
#include "TestFields.h"
#include "designs/Design.h"
#include "designs/DesignCollection.h"
#include "details/DetailsDefinitions.h"
#include "details/DetailsFields.h"
#include "details/DetailsValues.h"
#include "details/ImagesList.h"
#include "document/Document.h"
#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/NamesTable.h"
#include "imaging/model/Placeholders.h"
#include "imaging/text/Text.h"
#include "joblists/CompositesList.h"
#include "joblists/FoldersList.h"
#include "joblists/GroupsList.h"
#include "joblists/ItemsList.h"
#include "joblists/MatchTable.h"
#include "joblists/ObjectLinks.h"
#include "platform/settings/Settings.h"
#include "platform/storage/Storage.h"
#include "platform/ui/UserPrompt.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace samplejob {

namespace {

using vekImage::TVekFrame;
using vekImage::TVekSize;
using vekImage::VekUnitInch;

// This table and the one of last names are both indexed modulo kSampleNames, so they need the same
// number of entries, now 32 each.
const char* const kSampleFirstNames[] = {"Ada",   "Ben",   "Cora", "Dev",   "Elin",  "Finn",  "Gina", "Hugo",
                                         "Iris",  "Jonah", "Kira", "Liam",  "Maya",  "Nico",  "Omar", "Pia",
                                         "Quinn", "Rosa",  "Sami", "Tess",  "Umar",  "Vera",  "Wes",  "Xena",
                                         "Yuki",  "Zane",  "Alma", "Bruno", "Clara", "Dario", "Esme", "Felix"};
const char* const kSampleLastNames[] = {"Adams", "Baker",  "Chen",  "Diaz",   "Evans", "Fox",    "Garcia", "Hill",
                                        "Ito",   "Jones",  "Khan",  "Lopez",  "Moore", "Nash",   "Olsen",  "Price",
                                        "Quint", "Reyes",  "Silva", "Turner", "Ueda",  "Vance",  "Walsh",  "Xu",
                                        "Young", "Zimmer", "Abbot", "Brooks", "Cole",  "Dunn",   "Ellis",  "Frost"};
// Counted from the first names alone and used for the last names as well. contentsOf steps through
// the last names by 7, which shares no factor with 32, so a full name comes again only after 32
// subjects. A new table length should keep that property.
constexpr int kSampleNames = int(sizeof(kSampleFirstNames) / sizeof(kSampleFirstNames[0]));

// The portrait's pixels per inch of the pack layout's hole.
constexpr int kPortraitDpi = 150;

// Callers think in a left top corner, while the frame is given its centre. The pack layout's name
// line at 0.4, 4.7 with size 3.2 by 0.5 becomes a frame centred at 2.0, 4.95.
TVekFrame sampleInches(double left, double top, double width, double height)
{
    return TVekFrame(VekUnitInch, left + width / 2, top + height / 2, width, height, 0.0);
}

// The fill takes two colours; both get the same one, so the area comes out flat whichever of them
// is painted.
std::shared_ptr<vekImage::Fill> sampleSolid(QColor colour)
{
    auto fill = std::make_shared<vekImage::Fill>();
    fill->setColors(vekImage::colorRefFromColour(colour), vekImage::colorRefFromColour(colour));
    return fill;
}

// The font is set over the range 0 to -1, the whole text. A caller that wants another font sets it
// again over the same range afterwards, as sampleBlock does.
std::shared_ptr<vekImage::TextObject> sampleText(const QString& text)
{
    auto object = std::make_shared<vekImage::TextObject>();
    object->setFont(0, -1, vekImage::LogFontRecord{});
    object->setText(text);
    return object;
}

// The file of the subject's further image `extra` (from 0): a copy of its portrait.
QString extraImageFile(const Subject& subject, int extra)
{
    // The portrait counts as the first image, so numbering starts at 2: extra 0 of S01 is
    // S01-2.jpg. The ending follows the portrait's form because the same bytes are written again.
    // writeSamplePortraits and fillSampleJob both take the name from here, which keeps the files
    // and the job's image keys equal.
    const QString suffix = subject.form == PortraitForm::Png ? QStringLiteral(".png") : QStringLiteral(".jpg");
    return subject.id + QStringLiteral("-%1").arg(extra + 2) + suffix;
}

// A backdrop of the subject's own hue, shoulders in the opposite hue, a head, and the name
// along the bottom.
QImage samplePortrait(const Subject& subject, int dpi = kPortraitDpi)
{
    // The picture takes the hole's proportions, so the stretching hole does not distort it.
    // Everything below is placed in fractions of width and height, so another dpi gives the same
    // picture at another size.
    const int width = int(kHoleWidth * dpi);
    const int height = int(kHoleHeight * dpi);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(subject.backdrop);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(subject.shirt);
    painter.drawEllipse(QRectF(width * 0.1, height * 0.62, width * 0.8, height * 0.7));
    painter.setBrush(QColor(226, 186, 150));
    painter.drawEllipse(QRectF(width * 0.32, height * 0.22, width * 0.36, height * 0.38));
    painter.setBrush(QColor(70, 50, 40));
    // Qt counts these angles in sixteenths of a degree, counter-clockwise from three o'clock, so 0
    // to 180 * 16 is the upper half of the ellipse: hair over the top of the head.
    painter.drawChord(QRectF(width * 0.31, height * 0.2, width * 0.38, height * 0.22), 0, 180 * 16);
    // Drawn after the shoulders, whose ellipse reaches below the picture's edge, so that the name
    // stands on plain white and stays readable on any hue.
    painter.fillRect(QRectF(0, height * 0.9, width, height * 0.1), QColor(255, 255, 255));
    QFont font = painter.font();
    font.setPixelSize(int(height * 0.055));
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(0, height * 0.9, width, height * 0.1), Qt::AlignCenter,
                     subject.first + QLatin1Char(' ') + subject.last);
    return image;
}

// A CMYK JPEG as print shops' tools write it (Adobe's inverted form, which readers take as
// 255 minus the ink): the same colours as the RGB picture, black taken out as the ink they share.
QByteArray sampleCmykJpeg(const QImage& picture)
{
    // The loop reads each scan line as QRgb values, which needs a format of 32 bits a pixel. The
    // output is packed without padding, which is why the compressor is told a row length of width
    // * 4.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    std::vector<unsigned char> cmyk(std::size_t(rgb.width()) * std::size_t(rgb.height()) * 4);
    unsigned char* out = cmyk.data();
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x, out += 4) {
            const int r = qRed(row[x]), g = qGreen(row[x]), b = qBlue(row[x]);
            // The brightest channel becomes the black value, and the others are scaled up by it.
            // RGB 200, 100, 50 gives light 200 and the bytes 255, 127, 63, 200; a reader
            // multiplying each colour by 200 / 255 gets back 200, 99, 49, the small loss being
            // integer rounding.
            const int light = std::max({r, g, b}); // 255 minus the black ink
            // Pure black has light 0, where the division is not possible; the three colours are
            // then 0 as well, which in the inverted form is full ink.
            out[0] = uchar(light ? r * 255 / light : 0);
            out[1] = uchar(light ? g * 255 / light : 0);
            out[2] = uchar(light ? b * 255 / light : 0);
            out[3] = uchar(light);
        }
    }
    // jpeg starts as null so that TurboJPEG allocates the output itself, and such a buffer has to
    // go back through tjFree. The bytes are copied out before that. When the handle or the
    // compression fails, the result stays empty, which sampleFile reports.
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    QByteArray bytes;
    if (handle && tjCompress2(handle, cmyk.data(), rgb.width(), rgb.width() * 4, rgb.height(), TJPF_CMYK, &jpeg, &size,
                              TJSAMP_444, 92, 0) == 0)
        bytes = QByteArray(reinterpret_cast<const char*>(jpeg), qsizetype(size));
    tjFree(jpeg);
    if (handle)
        tjDestroy(handle);
    return bytes;
}

// An EXIF block whose orientation 6 says: turn the stored picture a quarter clockwise to see it
// upright, as a camera held on its side stores it.
QByteArray sampleExifTurn()
{
    // The lengths are given explicitly because the data holds zero bytes, at which a QByteArray
    // made from a plain C string would end.
    QByteArray tiff("MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray app1("\xFF\xE1", 2);
    // The segment's length is stored high byte first and counts its own two bytes but not the
    // marker before it: the body is 6 + 26 = 32 bytes, so 34 is written, as 0 and 34.
    app1 += char((body.size() + 2) >> 8);
    app1 += char((body.size() + 2) & 0xFF);
    return app1 + body;
}

// Encodes in memory, so that the caller can still change the bytes before they reach a file, as
// the turned form does. An empty result means the encoder failed.
QByteArray sampleEncoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The quality of 92 is meant for JPEG; PNG gets -1, Qt's default, since there the number would
    // steer the compression and not the look.
    if (!image.save(&buffer, format, qstrcmp(format, "PNG") == 0 ? -1 : 92))
        return {};
    return bytes;
}

// The bytes of the subject's portrait file, in its form.
QByteArray samplePortraitFile(const Subject& subject, int dpi)
{
    const QImage upright = samplePortrait(subject, dpi);
    switch (subject.form) {
    case PortraitForm::Upright:
        return sampleEncoded(upright, "JPG");
    case PortraitForm::Turned: {
        // The stored picture is turned a quarter counter-clockwise, the opposite of what the EXIF
        // block asks of a reader, so a reader that honours the block shows it upright and one that
        // ignores it shows it lying on its side.
        QByteArray jpeg = sampleEncoded(upright.transformed(QTransform().rotate(-90)), "JPG");
        // The block goes right behind the two-byte marker that starts each JPEG. A failed encoding
        // must stay empty: inserting at 2 into an empty array would pad it, and sampleFile would
        // take the result for a picture.
        if (!jpeg.isEmpty())
            jpeg.insert(2, sampleExifTurn());
        return jpeg;
    }
    case PortraitForm::Cmyk:
        return sampleCmykJpeg(upright);
    case PortraitForm::Grey:
        return sampleEncoded(upright.convertToFormat(QImage::Format_Grayscale8), "JPG");
    case PortraitForm::Png:
        return sampleEncoded(upright, "PNG");
    }
    // Reached only by a form that is none of the enumerators; the empty bytes then fail in
    // sampleFile like a failed encoding.
    return {};
}

// Empty bytes stand for a failed encoding and are tested before the file is opened, so no empty
// file is left behind for them. The flush is part of the test because write may only have filled
// QFile's buffer, and a full disk would show up later, unseen.
bool sampleFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QFile file(path);
    if (!bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush())
        return true;
    *error = QStringLiteral("cannot write the picture %1").arg(path);
    return false;
}

// The subjects' portrait files (and the copies their further images show), made on a few
// threads: a 24 MP portrait takes a good part of a second to draw and encode.
bool writeSamplePortraits(const QDir& root, const Recipe& recipe, const Contents& contents, QString* error)
{
    // The threads share this counter, and each takes the next index with one atomic step, so no
    // subject is drawn twice and a slow portrait does not hold up the others. contents and recipe
    // are only read.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex firstError;
    const auto work = [&] {
        // Once one thread has failed, the others finish the subject they are on and take no
        // further one.
        for (std::size_t i = next++; i < contents.subjects.size() && !failed; i = next++) {
            const Subject& subject = contents.subjects[i];
            const QByteArray bytes = samplePortraitFile(subject, recipe.portraitDpi);
            QString why;
            // The picture is encoded once, and its bytes serve the further images too. The first
            // file that cannot be written ends the inner loop and keeps its message in why.
            bool written = sampleFile(root.filePath(subject.imageFile), bytes, &why);
            for (int extra = 0; written && extra < recipe.extraImagesPerSubject; ++extra)
                written = sampleFile(root.filePath(extraImageFile(subject, extra)), bytes, &why);
            if (!written) {
                // Several threads may fail at the same time. The exchange lets the first one write
                // the caller's error and the lock keeps that write whole; later messages are
                // dropped.
                std::lock_guard<std::mutex> lock(firstError);
                if (!failed.exchange(true))
                    *error = why;
            }
        }
    };
    // The calling thread works as well, so it is taken off the count: 8 cores are clamped to 4 and
    // give 3 helpers. An unknown count is reported as 0, becomes 1, and leaves the caller to work
    // alone.
    const unsigned helpers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u) - 1;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < helpers && contents.subjects.size() > 1; ++t)
        threads.emplace_back(work);
    work();
    // The joins come before failed and the error text are read, and before the locals that the
    // threads hold by reference go away.
    for (std::thread& thread : threads)
        thread.join();
    return !failed;
}

// The pack layout: a white 4 × 6 in page with one hole for the subject's picture.
DesignTemplatePtr samplePackLayout()
{
    DesignTemplatePtr design = CreateNewDesign(DesignKindPackLayout);
    design->description = QStringLiteral("4 x 6 in, one portrait");
    // The same constant names the design's file in writeSampleJob and the layout in every queue
    // entry; a print finds its layout by it.
    design->key = QString::fromLatin1(kPackLayout);
    const CompositePtr page = design->GetImage(true);
    page->setSize(TVekSize(VekUnitInch, kPackWidthInches, kPackHeightInches, 0.0));
    page->Add(com::Variant(), QStringLiteral("paper"), sampleInches(0, 0, kPackWidthInches, kPackHeightInches), {},
              sampleSolid(Qt::white));
    auto hole = std::make_shared<vekImage::ImageHole>();
    hole->setFitMode(vekImage::FitModeStretch);
    page->Add(com::Variant(), QStringLiteral("portrait"), sampleInches(kHoleLeft, kHoleTop, kHoleWidth, kHoleHeight),
              {}, hole);
    page->Add(com::Variant(), QStringLiteral("name"), sampleInches(0.4, 4.7, 3.2, 0.5), {},
              sampleText(QStringLiteral("@firstname @lastname")));
    return design;
}

// The group page's hole, in inches.
constexpr double kGroupHoleWidth = 9.0, kGroupHoleHeight = 5.4;

// The group page: the class picture over the names of its rows, the group's name below. A group
// page takes the design named as the group is, so each class has a file of its own.
DesignTemplatePtr sampleGroupDesign(const QString& name)
{
    DesignTemplatePtr design = CreateNewDesign(DesignKindGroup);
    design->description = name + QStringLiteral(" group, 10 x 8 in");
    // Must equal the folder's name: fillSampleJob puts that name into the group's designKey, and
    // writeSampleJob names the file after it.
    design->key = name;
    const CompositePtr page = design->GetImage(true);
    // The frames below stack without overlapping on the 8 inches of height: picture 0.5 to 5.9,
    // names 6.0 to 7.2, title 7.3 to 7.8.
    page->setSize(TVekSize(VekUnitInch, 10.0, 8.0, 0.0));
    page->Add(com::Variant(), QStringLiteral("paper"), sampleInches(0, 0, 10, 8), {}, sampleSolid(QColor(245, 242, 235)));
    auto hole = std::make_shared<vekImage::ImageHole>();
    hole->setFitMode(vekImage::FitModeStretch);
    page->Add(com::Variant(), QStringLiteral("picture"), sampleInches(0.5, 0.5, kGroupHoleWidth, kGroupHoleHeight), {}, hole);
    page->Add(com::Variant(), QStringLiteral("names"), sampleInches(0.5, 6.0, 9.0, 1.2), {},
              std::make_shared<vekImage::NamesTable>());
    page->Add(com::Variant(), QStringLiteral("title"), sampleInches(0.5, 7.3, 9.0, 0.5), {}, sampleText(QStringLiteral("@name")));
    return design;
}

// The class composite: a title over one block of cells, and the cell and featured-subject blocks.
DesignTemplatePtr sampleCompositePage()
{
    DesignTemplatePtr design = CreateNewDesign(DesignKindCompositePage);
    design->description = QStringLiteral("Class composite 10 x 8 in");
    // fillSampleJob refers to this page by the same literal text, so a change here needs one there
    // and in the file name.
    design->key = QStringLiteral("Class composite");
    const CompositePtr page = design->GetImage(true);
    page->setSize(TVekSize(VekUnitInch, 10.0, 8.0, 0.0));
    page->Add(com::Variant(), QStringLiteral("backdrop"), sampleInches(0, 0, 10, 8), {}, sampleSolid(QColor(236, 232, 220)));
    page->Add(com::Variant(), QStringLiteral("title"), sampleInches(1, 0.2, 8, 0.6), {}, sampleText(QStringLiteral("@composite")));
    // The cells end at 7.0 inches from the left and the featured subject starts at 7.2. That
    // second frame, 2.4 by 3.4, has room for the "Class featured" block of 2.4 by 3.0 at its full
    // size.
    page->Add(com::Variant(), QStringLiteral("cells"), sampleInches(0.4, 1.0, 6.6, 6.6), {},
              std::make_shared<vekImage::BlockArea>());
    page->Add(com::Variant(), QStringLiteral("main"), sampleInches(7.2, 1.6, 2.4, 3.4), {},
              std::make_shared<vekImage::MainBlockArea>());
    return design;
}

// Builds both the cell and the featured block, which differ in size and key alone; the key is also
// the description and, with its ending, the file's name.
DesignTemplatePtr sampleBlock(const QString& key, double width, double height)
{
    DesignTemplatePtr design = CreateNewDesign(DesignKindCompositeBlock);
    design->description = key;
    design->key = key;
    const CompositePtr cell = design->GetImage(true);
    cell->setSize(TVekSize(VekUnitInch, width, height, 0.0));
    // The picture takes the upper four fifths of the block, is 0.8 as wide as it is high, and is
    // centred. In the 1.0 by 1.25 cell it is 1.0 high and 0.8 wide with 0.1 free on either side,
    // and the name gets the lowest 0.25.
    const double picture = height * 0.8;
    cell->Add(com::Variant(), QStringLiteral("picture"), sampleInches((width - picture * 0.8) / 2, 0, picture * 0.8, picture),
              {}, std::make_shared<vekImage::LabeledImage>());
    // The name as a studio sets it under a portrait: centred, clear of the cell's sides, at a
    // size most names fit the cell's width at, and shrunk to its frame when it is longer, so
    // that in a class packed six or more to a row it never runs into the next one's.
    const double margin = width * 0.05;
    auto name = sampleText(QStringLiteral("@firstname @lastname"));
    vekImage::LogFontRecord font;
    font.height = 192; // three quarters of the frame's own size
    name->setFont(0, -1, font);
    name->setFitToFrame(true);
    vekImage::ParagraphFormat centred;
    centred.mask = 1;
    centred.alignment = vekImage::ParagraphAlignment::Centre;
    name->setParagraphFormat(0, -1, centred);
    cell->Add(com::Variant(), QStringLiteral("name"), sampleInches(margin, picture, width - 2 * margin, height - picture), {},
              name);
    return design;
}

// Fills the new, still unsaved document: field definitions, folders, subjects with their images
// and match rows, and, when the recipe asks for class pages, groups and composites. It writes no
// files; the image names it enters have to match those that writeSampleJob puts on disk.
void fillSampleJob(CTheDocument& doc, const Recipe& recipe, const Contents& contents)
{
    DetailsDefinitions definitions;
    // LN and FN are the tags under which the subjects' values are set further down; a value under
    // another tag would have no field here.
    definitions.Items.Add(field("LN", "Lastname", FieldTypeText, SpecialLastName));
    definitions.Items.Add(field("FN", "Firstname", FieldTypeText, SpecialFirstName));
    definitions.ItemTags.SetSlot(DetailsTags::kPatternSlot, 0, QStringLiteral("@Lastname, @Firstname"));
    doc.SetDetailsDefinitions(definitions);

    for (const Folder& folder : contents.folders) {
        FolderRecord record;
        record.id = CObjectID(folder.id);
        record.name = folder.name;
        doc.Folders().Add(record);
        // A top folder hangs below the job's own row, the empty key.
        doc.FolderTree().Link(folder.id, QString());
    }
    ImagesList& images = doc.FindImage(CTheDocument::kIndividualImages);
    // One running number for portraits, further images and class pictures, so no two images share
    // one. A match row takes its image's number: with one further image per subject, the first
    // subject has images 1 and 2 with rows M1 and M2, and the second starts at 3.
    int number = 0;
    for (const Subject& subject : contents.subjects) {
        ItemRecord item;
        item.id = CObjectID(subject.id);
        item.label = subject.first + QLatin1Char(' ') + subject.last;
        item.values.SetValue("LN", subject.last);
        item.values.SetValue("FN", subject.first);
        doc.Items().Add(item);
        // The relation is kept in two tables, subject to folder and folder to subject, and both
        // have to be filled for it to be found from either side.
        doc.SubjectsHome().Link(subject.id, subject.folderId);
        doc.FolderSubjects().Link(subject.folderId, subject.id);

        // The image's key is its file's name: the job's match table answers a subject's image by
        // the image's name, and pack pages take that answer as the key.
        ImageRecord image;
        image.id = CObjectID(subject.imageFile);
        image.number = ++number;
        // The folder from the recipe goes into the name alone; the key stays the bare file name,
        // because matching and folder links go by it.
        image.name = recipe.photoNamesIn.isEmpty() ? subject.imageFile
                                                   : recipe.photoNamesIn + QLatin1Char('/') + subject.imageFile;
        image.flags = ImageRecord::ExternalFile;
        images.Add(image);
        doc.ImagesFolder().Link(subject.imageFile, subject.folderId);

        MatchRow row;
        row.id = CObjectID(QStringLiteral("M%1").arg(number));
        row.number = number;
        row.entry.kind = 1;
        row.entry.subjectId = CObjectID(subject.id);
        row.flags = MatchRow::kChosenMatch;
        doc.MatchTable().AddRow(row);

        // Further images of the subject, matched to it but not chosen.
        for (int extra = 0; extra < recipe.extraImagesPerSubject; ++extra) {
            const QString file = extraImageFile(subject, extra);
            ImageRecord more;
            more.id = CObjectID(file);
            more.number = ++number;
            more.name = file;
            more.flags = ImageRecord::ExternalFile;
            images.Add(more);
            doc.ImagesFolder().Link(file, subject.folderId);
            MatchRow match;
            match.id = CObjectID(QStringLiteral("M%1").arg(number));
            match.number = number;
            match.entry.kind = 1;
            match.entry.subjectId = CObjectID(subject.id);
            doc.MatchTable().AddRow(match);
        }
    }
    if (!recipe.classPages)
        return;
    // Kept outside the loop because one composite may gather several folders and is stored only
    // when its last one has been added.
    CComposite composite;
    QString compositeId;
    for (std::size_t f = 0; f < contents.folders.size(); ++f) {
        const Folder& folder = contents.folders[f];
        GroupRecord group;
        group.name = folder.name;
        // This key has to equal that of the picture record made further down and the name of the
        // file that writeSampleJob saves, for example "F1 group.jpg".
        group.images.rows.push_back({CObjectID(folder.id + QStringLiteral(" group.jpg")), QString(), CObjectID()});
        CGroupNames::Row back, front;
        back.label = QStringLiteral("Back row");
        front.label = QStringLiteral("Front row");
        // Subjects go to the back and front row by turns, the first to the back.
        // sampleGroupPicture places the portraits by the same rule, even ones above and odd ones
        // below, so the printed names stand in the order of the faces.
        int place = 0;
        // folderEnds holds the index just past each folder's last subject, so a folder starts
        // where the one before it ended. With two folders of three the ends are 3 and 6, and the
        // second runs from 3 to 5.
        for (std::size_t i = f ? contents.folderEnds[f - 1] : 0; i < contents.folderEnds[f]; ++i) {
            const Subject& subject = contents.subjects[i];
            CGroupNames::Entry entry;
            entry.kind = CGroupNames::Entry::Subject;
            entry.subjectId = CObjectID(subject.id);
            (place++ % 2 ? front : back).entries.push_back(entry);
        }
        group.names.rows.push_back(back);
        group.names.rows.push_back(front);
        group.designKey = CObjectID(folder.name);
        const QString groupId = QStringLiteral("G") + folder.id;
        doc.GetGroupsList().Add(groupId, group);
        doc.GroupsFolder().Link(groupId, folder.id);

        ImageRecord picture;
        picture.id = CObjectID(folder.id + QStringLiteral(" group.jpg"));
        picture.number = ++number;
        picture.name = picture.id.text();
        picture.flags = ImageRecord::ExternalFile;
        images.Add(picture);

        // A composite takes its first folder's name and key, and gathers the folders after it.
        const int gathered = std::max(1, recipe.foldersPerComposite);
        // With two folders to a composite and five folders, composites start at f = 0, 2 and 4.
        // The lower limit of 1 on gathered keeps the remainder from dividing by zero. A fresh
        // object is needed here, or the folders of the composite before would stay in its list.
        if (f % std::size_t(gathered) == 0) {
            composite = CComposite();
            composite.name = folder.name;
            composite.designs.designKey = CObjectID(QStringLiteral("Class composite"));
            composite.designs.key3 = CObjectID(QStringLiteral("Class cell"));
            composite.designs.key4 = CObjectID(QStringLiteral("Class featured"));
            compositeId = QStringLiteral("C") + folder.id;
        }
        composite.items.lists[0].push_back(folder.id);
        // Stores the composite when it is full or the folders run out: in the example with five
        // folders at f = 1 and 3, and at 4 with a single folder. Without the second condition an
        // incomplete last composite would be lost.
        if (f % std::size_t(gathered) == std::size_t(gathered - 1) || f + 1 == contents.folders.size()) {
            doc.GetCompositesList().Put(compositeId, composite);
            for (const QString& linked : composite.items.lists[0])
                doc.CompositesLinks().Link(compositeId, linked);
        }
    }
    doc.SetDirty();
}

// The class picture: the folder's portraits side by side in two rows, on a picture of the group
// page's hole proportions (the hole stretches what it gets, so any other shape distorts the faces).
QImage sampleGroupPicture(std::size_t f, const Contents& contents)
{
    // The portraits are drawn anew at the default dpi and not read from their files, so the form a
    // file is stored in does not matter here.
    std::vector<QImage> portraits;
    for (std::size_t i = f ? contents.folderEnds[f - 1] : 0; i < contents.folderEnds[f]; ++i)
        portraits.push_back(samplePortrait(contents.subjects[i]).scaled(120, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // Columns are rounded up: 15 portraits need 8, which gives a width of 8 * 120 + 40 = 1000. An
    // empty folder still gets a picture one column wide.
    const int across = int(portraits.size() + 1) / 2;
    const int width = std::max(1, across) * 120 + 40;
    // The width of 1000 asks for a height of 600 at the hole's proportions. Two rows and their
    // margins need 340, and that wins for small classes: three portraits make a width of 280, for
    // which the proportions would give just 168.
    const int height = std::max(2 * 150 + 40, int(width * kGroupHoleHeight / kGroupHoleWidth + 0.5));
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(90, 110, 130));
    QPainter painter(&picture);
    // The spare height is split evenly above and below the two rows; at a height of 600 they start
    // at 150.
    const int top = (height - 2 * 150) / 2;
    for (std::size_t i = 0; i < portraits.size(); ++i)
        painter.drawImage(20 + int(i / 2) * 120, top + int(i % 2) * 150, portraits[i]);
    return picture;
}

// Creates the stream in parent, replacing one of that name, and writes it in one go. A write that
// reports success but took fewer bytes counts as a failure too.
bool sampleStream(const storage::StoragePtr& parent, const QString& name, const QByteArray& bytes, QString* error)
{
    const std::uint32_t mode = storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE;
    storage::StreamPtr stream;
    std::uint32_t done = 0;
    if (FAILED(parent->createStream(name, mode | storage::STGM_CREATE, &stream))
        || FAILED(stream->write(bytes.constData(), std::uint32_t(bytes.size()), &done)) || done != std::uint32_t(bytes.size())) {
        *error = QStringLiteral("cannot write the stream \"%1\" of the print queue").arg(name);
        return false;
    }
    return true;
}

// The print queue, as the pack program leaves it in the job: entries for each subject.
bool writeSampleQueue(const QString& jobPath, const Contents& contents, int entriesPerSubject, QString* error)
{
    // Entry keys have to differ within the queue: S01 gets ES01, then ES01-2, ES01-3 and so on. A
    // count below 1 is taken as 1, so every subject has an entry.
    std::vector<jobbytes::EntryFields> entries;
    for (const Subject& subject : contents.subjects) {
        for (int copy = 0; copy < std::max(1, entriesPerSubject); ++copy) {
            jobbytes::EntryFields entry;
            entry.key = QStringLiteral("E") + subject.id + (copy ? QStringLiteral("-%1").arg(copy + 1) : QString());
            entry.item = subject.id;
            entry.layout = QString::fromLatin1(kPackLayout);
            entries.push_back(entry);
        }
    }
    // The name appears three times and has to agree: as the list's current queue, as its one row,
    // and behind the dash in the name of the stream with the entries.
    const QString queue = QStringLiteral("Q1");
    storage::StoragePtr root;
    // Opened transacted, so the changes reach the job file with the commit at the end. A return
    // before it leaves the job as SaveJob wrote it.
    if (FAILED(storage::openStorage(jobPath,
                                    storage::STGM_TRANSACTED | storage::STGM_READWRITE | storage::STGM_SHARE_DENY_WRITE,
                                    &root))) {
        *error = QStringLiteral("cannot open %1 to add its print queue").arg(jobPath);
        return false;
    }
    storage::StoragePtr packs;
    const std::uint32_t mode = storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE;
    if (FAILED(root->createStorage(QStringLiteral("#Packs*"), mode | storage::STGM_CREATE, &packs))) {
        *error = QStringLiteral("cannot make the print queues' storage in %1").arg(jobPath);
        return false;
    }
    if (!sampleStream(packs, QStringLiteral("@List"),
                      jobbytes::listStream(queue, {{queue, QStringLiteral("Print queue"), QString()}},
                                           jobbytes::defaultSortBytes()),
                      error)
        || !sampleStream(packs, QLatin1Char('-') + queue, jobbytes::queueStream(entries), error))
        return false;
    // Let go before the commit, so that no storage below the root is still open when the root's
    // changes are written.
    packs.reset();
    if (FAILED(root->commit())) {
        *error = QStringLiteral("cannot commit the print queue to %1").arg(jobPath);
        return false;
    }
    return true;
}

// The profile the program reads at start-up, written by the settings layer itself into the
// sample's own configuration folder; the process's own folder is put back afterwards.
void writeSampleProfile(const Written& written)
{
    // Whether the variable was set is remembered apart from its value, since qgetenv answers with
    // an empty array both for an unset and for an empty one. The variable belongs to the whole
    // process, so no other thread should be using the environment or the settings while this runs.
    const bool hadHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QByteArray home = qgetenv("XDG_CONFIG_HOME");
    // The stores are closed before the variable changes and again before it is put back, so that
    // one opened under the first folder is not written to under the other.
    settings::closeStores();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(written.configHome));
    const QString designs = QStringLiteral("Paths\\Designs");
    settings::writeProfileInt(designs, QStringLiteral("Count"), 1);
    settings::writeProfileString(designs, QStringLiteral("Path1"), written.designFolder);
    const QString print = QStringLiteral("Print");
    settings::writeProfileInt(print, QStringLiteral("ToScript"), 4);  // PDF files
    settings::writeProfileString(print, QStringLiteral("FilenamePathPDF"), written.pdfFolder);
    settings::writeProfileInt(print, QStringLiteral("FilenameWhat"), 2); // the selected subjects
    settings::closeStores();
    if (hadHome)
        qputenv("XDG_CONFIG_HOME", home);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

bool saveSampleDesign(const DesignTemplatePtr& design, const QString& path, QString* error)
{
    if (design->SaveAsPath(path))
        return true;
    *error = QStringLiteral("cannot save the design %1").arg(path);
    return false;
}

bool saveSampleImage(const QImage& image, const QString& path, QString* error)
{
    if (image.save(path, "JPG", 92))
        return true;
    *error = QStringLiteral("cannot write the picture %1").arg(path);
    return false;
}

} // namespace

// Two classes of three, six subjects in all. What is not set here keeps the defaults of Recipe.
Recipe Recipe::newcomerTest()
{
    Recipe recipe;
    recipe.folders = {QStringLiteral("Class 1A"), QStringLiteral("Class 1B")};
    recipe.subjectsPerFolder = 3;
    recipe.jobName = QStringLiteral("Newcomer");
    return recipe;
}

// Two classes of fifteen with the class pages switched on, so that group pages and composites are
// there to be seen.
Recipe Recipe::classSample()
{
    Recipe recipe;
    recipe.folders = {QStringLiteral("Class 5A"), QStringLiteral("Class 5B")};
    recipe.subjectsPerFolder = 15;
    recipe.classPages = true;
    recipe.jobName = QStringLiteral("Sample class");
    return recipe;
}

// As many classes as the subjects need, rounded up: 100 subjects in classes of 30 make four, the
// last with 10. A class size below 1 counts as 1, which also keeps the division valid. With 0
// subjects one class is made, and contentsOf, which reads a count of 0 as none given, fills it
// completely.
Recipe Recipe::studio(int subjects, int classSize)
{
    Recipe recipe;
    classSize = std::max(1, classSize);
    const int classes = std::max(1, (subjects + classSize - 1) / classSize);
    for (int c = 0; c < classes; ++c)
        recipe.folders.append(QStringLiteral("Class %1").arg(c + 1));
    recipe.subjectsPerFolder = classSize;
    recipe.subjectCount = subjects;
    recipe.classPages = true;
    recipe.jobName = QStringLiteral("Studio");
    recipe.turnedShare = 1.0 / 3;
    recipe.cmykShare = recipe.greyShare = recipe.pngShare = 1.0 / 30;
    return recipe;
}

namespace {

// Whether the n-th subject (from 0) falls in a share of the subjects: one at n = 0, then one in
// every 1 / share.
bool inShare(int n, double share)
{
    // Compares the whole steps reached half a place after n and half a place before it. With a
    // share of 1/3, n = 0 gives 0 against -1 and n = 3 gives 1 against 0, both hits, while 1 and 2
    // stay within step 0. The half keeps the borders between two numbers, where rounding of the
    // share cannot move a hit.
    return share > 0 && std::floor((n + 0.5) * share) != std::floor((n - 0.5) * share);
}

} // namespace

// The one place where keys, names and picture forms are decided. The same recipe gives the same
// contents each time, so a test may work them out again without keeping them.
Contents contentsOf(const Recipe& recipe)
{
    Contents contents;
    const int total = recipe.subjectCount > 0 ? recipe.subjectCount : int(recipe.folders.size()) * recipe.subjectsPerFolder;
    // Keys as wide as the largest one, so that they sort as they are numbered.
    const int digits = std::max(2, int(QString::number(total).size()));
    int n = 0;
    for (int f = 0; f < recipe.folders.size(); ++f) {
        const QString folderId = QStringLiteral("F%1").arg(f + 1);
        contents.folders.push_back({folderId, recipe.folders[f]});
        const bool last = f + 1 == recipe.folders.size();
        // A given subjectCount is the limit, and the last folder takes whatever is left: 8
        // subjects in two folders of 3 become 3 and 5. If the count is used up early, the folders
        // after that stay empty.
        for (int s = 0; (s < recipe.subjectsPerFolder || (last && recipe.subjectCount > 0)) && n < total; ++s, ++n) {
            Subject subject;
            subject.id = QStringLiteral("S%1").arg(n + 1, digits, 10, QLatin1Char('0'));
            subject.first = QString::fromLatin1(kSampleFirstNames[n % kSampleNames]);
            subject.last = QString::fromLatin1(kSampleLastNames[(n * 7) % kSampleNames]);
            subject.folderId = folderId;
            // The first share that fits wins, so the CMYK and grey ones are shifted by one and two
            // places; unshifted, equal shares would all pick the same subjects and only PNG would
            // appear. With the studio's shares, n = 0 and 30 are PNG, 29 is CMYK, 28 is grey, and
            // the turned ones begin at 3, as 0 is taken.
            if (inShare(n, recipe.pngShare))
                subject.form = PortraitForm::Png;
            else if (inShare(n + 1, recipe.cmykShare))
                subject.form = PortraitForm::Cmyk;
            else if (inShare(n + 2, recipe.greyShare))
                subject.form = PortraitForm::Grey;
            else if (inShare(n, recipe.turnedShare))
                subject.form = PortraitForm::Turned;
            subject.imageFile = subject.id + (subject.form == PortraitForm::Png ? QStringLiteral(".png") : QStringLiteral(".jpg"));
            // Hues spread over the circle, so that any two subjects differ plainly.
            const int hue = (n * 360 / std::max(1, total) + 15) % 360;
            // With six subjects the hues are 15, 75, 135 and so on, 60 degrees apart, and a shirt
            // over a backdrop of 15 gets 195. Hues are whole degrees, so beyond 360 subjects some
            // share one.
            subject.backdrop = QColor::fromHsv(hue, 190, 220);
            subject.shirt = QColor::fromHsv((hue + 180) % 360, 200, 110);
            contents.subjects.push_back(subject);
        }
        // Pushed for empty folders as well, so that folderEnds and folders have the same length
        // and can be read with one index.
        contents.folderEnds.push_back(contents.subjects.size());
    }
    return contents;
}

// Writes everything a recipe describes into dir, which is made when needed. Both written and error
// may be null; written is filled on success alone.
bool writeSampleJob(const QString& dir, const Recipe& recipe, Written* written, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    Written out;
    // Made absolute because the paths end up in the profile and in the command from openCommand,
    // which are used from other working directories.
    const QDir root(QDir(dir).absolutePath());
    out.jobPath = root.filePath(recipe.jobName + QStringLiteral(".qrx"));
    out.designFolder = root.filePath(QStringLiteral("designs"));
    out.configHome = root.filePath(QStringLiteral("config"));
    out.pdfFolder = root.filePath(QStringLiteral("pdf"));
    out.contents = contentsOf(recipe);
    for (const QString& folder : {root.path(), out.designFolder, out.configHome, out.pdfFolder}) {
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("cannot make the folder %1").arg(folder);
            return false;
        }
    }
    // Tested before the first picture or design is written, so a folder that already holds this
    // job keeps its files unchanged.
    if (QFileInfo::exists(out.jobPath)) {
        *error = QStringLiteral("%1 is there already; choose an empty folder").arg(out.jobPath);
        return false;
    }
    try {
        // Without picture files the job still lists its images, whose files are then not there.
        if (recipe.pictureFiles && !writeSamplePortraits(root, recipe, out.contents, error))
            return false;
        if (!saveSampleDesign(samplePackLayout(), QDir(out.designFolder).filePath(QString::fromLatin1(kPackLayout) + QStringLiteral(".des")), error))
            return false;
        if (recipe.classPages) {
            const QDir designs(out.designFolder);
            for (std::size_t f = 0; f < out.contents.folders.size(); ++f) {
                const Folder& folder = out.contents.folders[f];
                if ((recipe.pictureFiles
                     && !saveSampleImage(sampleGroupPicture(f, out.contents), root.filePath(folder.id + QStringLiteral(" group.jpg")), error))
                    || !saveSampleDesign(sampleGroupDesign(folder.name), designs.filePath(folder.name + QStringLiteral(".des")), error))
                    return false;
            }
            if (!saveSampleDesign(sampleCompositePage(), designs.filePath(QStringLiteral("Class composite.des")), error)
                || !saveSampleDesign(sampleBlock(QStringLiteral("Class cell"), 1.0, 1.25), designs.filePath(QStringLiteral("Class cell.des")), error)
                || !saveSampleDesign(sampleBlock(QStringLiteral("Class featured"), 2.4, 3.0), designs.filePath(QStringLiteral("Class featured.des")), error))
                return false;
        }

        ui::ScriptedPrompt prompt; // answers the save dialog of a new job with the sample's path
        CTheDocument doc;
        if (!doc.NewJob()) {
            *error = QStringLiteral("cannot start a new job");
            return false;
        }
        fillSampleJob(doc, recipe, out.contents);
        // The answer has to be waiting before SaveJob asks for a path, and the prompt has to live
        // until the save is over.
        prompt.queueFile(out.jobPath);
        const bool saved = doc.SaveJob();
        // Closed on failure too, and before the queue is written: writeSampleQueue opens the same
        // file for writing and needs the document to have let go of it.
        doc.CloseJob();
        if (!saved || !QFileInfo::exists(out.jobPath)) {
            *error = QStringLiteral("cannot save the job %1").arg(out.jobPath);
            // With a scripted prompt nobody sees the message boxes, so their texts are added to
            // the error, where the reason for a failed save is likely to be.
            for (const ui::MessageBoxRequest& message : prompt.messages())
                *error += QStringLiteral(": ") + message.text;
            return false;
        }
        if (!writeSampleQueue(out.jobPath, out.contents, recipe.entriesPerSubject, error))
            return false;
    } catch (const std::exception& failure) {
        *error = QString::fromUtf8(failure.what());
        return false;
    }
    // Comes last, so a run that failed earlier leaves no profile pointing at an incomplete job.
    writeSampleProfile(out);
    if (written)
        *written = out;
    return true;
}

// Adds three plates, each a coloured border around a hole, and two pack layouts whose hole names a
// plate, one by its item and one by its label. It makes no folder itself, so designFolder should
// be there already, as it is after writeSampleJob.
bool writeFramedPackDesigns(const QString& designFolder, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    const QDir folder(designFolder);
    try {
        const std::pair<const char*, QColor> plates[] = {
            {kFramingPlate, QColor(150, 40, 60)}, {kPlateOfItem, QColor(40, 60, 150)}, {kPlateOfLabel, QColor(60, 150, 40)}};
        // Each plate has the size of the pack layout's hole and leaves a border of 0.3 inches on
        // every side. The three colours differ, so a print shows which plate was taken.
        for (const auto& [name, colour] : plates) {
            DesignTemplatePtr plate = CreateNewDesign(DesignKindPackPlate);
            plate->description = QString::fromLatin1(name) + QStringLiteral(" border");
            plate->key = QString::fromLatin1(name);
            const CompositePtr frame = plate->GetImage(true);
            frame->setSize(TVekSize(VekUnitInch, kHoleWidth, kHoleHeight, 0.0));
            frame->Add(com::Variant(), QStringLiteral("border"), sampleInches(0, 0, kHoleWidth, kHoleHeight), {},
                       sampleSolid(colour));
            auto inner = std::make_shared<vekImage::ImageHole>();
            inner->setFitMode(vekImage::FitModeStretch);
            frame->Add(com::Variant(), QStringLiteral("portrait"),
                       sampleInches(0.3, 0.3, kHoleWidth - 0.6, kHoleHeight - 0.6), {}, inner);
            if (!saveSampleDesign(plate, folder.filePath(QString::fromLatin1(name) + QStringLiteral(".des")), error))
                return false;
        }

        // The two layouts have the same page and the same place for the portrait; only the kind of
        // hole and the way it names its plate differ, so a difference between their prints comes
        // from that.
        for (const bool byLabel : {false, true}) {
            const QString name = QString::fromLatin1(byLabel ? kLayoutFramedByLabel : kLayoutFramedByItem);
            DesignTemplatePtr design = CreateNewDesign(DesignKindPackLayout);
            design->description = name;
            design->key = name;
            const CompositePtr page = design->GetImage(true);
            page->setSize(TVekSize(VekUnitInch, kPackWidthInches, kPackHeightInches, 0.0));
            page->Add(com::Variant(), QStringLiteral("paper"), sampleInches(0, 0, kPackWidthInches, kPackHeightInches),
                      {}, sampleSolid(Qt::white));
            vekImage::ImagePtr hole;
            if (byLabel) {
                auto labeled = std::make_shared<vekImage::LabeledImage>();
                labeled->setLabel(com::Variant(QString::fromLatin1(kPlateOfLabel)));
                hole = labeled;
            } else {
                auto plain = std::make_shared<vekImage::ImageHole>();
                plain->setFitMode(vekImage::FitModeStretch);
                plain->setAttribute(QStringLiteral("fill"), com::Variant::fromI4(2));
                plain->setAttribute(QStringLiteral("item"), com::Variant(QString::fromLatin1(kPlateOfItem)));
                hole = plain;
            }
            page->Add(com::Variant(), QStringLiteral("portrait"),
                      sampleInches(kHoleLeft, kHoleTop, kHoleWidth, kHoleHeight), {}, hole);
            if (!saveSampleDesign(design, folder.filePath(name + QStringLiteral(".des")), error))
                return false;
        }
    } catch (const std::exception& failure) {
        *error = QString::fromUtf8(failure.what());
        return false;
    }
    return true;
}

QString openCommand(const Written& written, const QString& programPath)
{
    const auto quoted = [](const QString& text) {
        QString q = text;
        // Inside single quotes a shell takes everything literally except the quote itself, so each
        // one closes the text, adds an escaped quote and opens it again: O'Hara becomes
        // 'O'\''Hara'.
        q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        return QLatin1Char('\'') + q + QLatin1Char('\'');
    };
    // The three texts go into one arg call, which fills the places in a single pass; with chained
    // calls, a %2 inside a path would be replaced as well.
    return QStringLiteral("XDG_CONFIG_HOME=%1 %2 %3").arg(quoted(written.configHome), quoted(programPath), quoted(written.jobPath));
}

int writeAndTell(const QString& tool, const QString& folder, const Recipe& recipe, const QString& program,
                 const QString& folderNoun, QTextStream& out, QTextStream& err)
{
    // The result is meant as the tool's exit status, 0 or 1. Only the command line goes to out,
    // and everything else to err, so a caller can capture the command by itself.
    Written written;
    QString error;
    if (!writeSampleJob(folder, recipe, &written, &error)) {
        err << tool << ": " << error << "\n";
        return 1;
    }
    err << "Wrote " << written.contents.subjects.size() << " subjects in " << written.contents.folders.size() << ' '
        << folderNoun << " to " << written.jobPath << "; designs in " << written.designFolder << ", PDF prints go to "
        << written.pdfFolder << ". Open it with:\n";
    // Both streams are buffered; the flush puts the sentence on the terminal before the command it
    // announces.
    err.flush();
    out << openCommand(written, program) << "\n";
    return 0;
}

// Unlike for writeSampleJob, written and error have to be real objects here, as both are used
// directly.
bool openSampleJob(const QString& dir, const Recipe& recipe, Written* written, CTheDocument& document, QString* error)
{
    if (!writeSampleJob(dir, recipe, written, error))
        return false;
    DesignCollection& designs = DesignCollection::instance();
    // The design collection is one for the whole process, and its search paths stay replaced after
    // this call. They are set and scanned again before the job opens, so that the designs it names
    // by key can be found.
    designs.SetSearchPathMode(1);
    designs.SetSearchPaths({written->designFolder});
    designs.Rescan(true);
    if (!document.OpenJobFile(written->jobPath, false)) {
        *error = QStringLiteral("the job %1 did not open").arg(written->jobPath);
        return false;
    }
    return true;
}

// All three kinds of work have to be idle at the same look, since one may begin as another ends.
// The answer is that of waitUntil.
bool waitForDesignThreads(int ms)
{
    const DesignCollection& designs = DesignCollection::instance();
    return ctlwait::waitUntil(
        [&] { return !designs.IsReadingDesigns() && !designs.IsLookingAgain() && !designs.IsCheckingDesignFiles(); },
        ms);
}

} // namespace samplejob
