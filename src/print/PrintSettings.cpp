/*
 * Keeps the single process-wide record of print settings and moves it between memory and the
 * settings profile. GetPrintSettings builds the record on first use; LoadPrintSettings fills it in
 * place and SavePrintSettings writes values back. The target decides which folder, name and colour
 * profile the accessors pick. The profiles of the printer and of the bitmap server are held by
 * their own records, and printerProfile and serverProfile are copies of them, so DeriveProfiles
 * has to run after either record is replaced.
 */
#include "print/PrintSettings.h"

#include "platform/settings/Settings.h"

#include <algorithm>

namespace {

const QString kPrint = QStringLiteral("Print");
const QString kPrinter = QStringLiteral("Print\\Printer");
const QString kBmpDump = QStringLiteral("Print\\BmpDump");
// Indexed by folderSlot's result, in the same order as the folders array: reordering one alone
// would swap the stored paths.
const char* const kFolderKeys[4] = {"FilenamePathPrinter", "FilenamePathKRW", "FilenamePathBitmap", "FilenamePathPDF"};

// The folder slot of a target: 0 printer, 1 print-job file, 2 bitmaps, 3 PDF; -1 none.
int folderSlot(std::int32_t target)
{
    switch (target) {
    case CPrintSettings::ToPrintJobFile: return 1;
    case CPrintSettings::ToBitmapFiles: return 2;
    case CPrintSettings::ToBmpDump: return -1;
    case CPrintSettings::ToPdf: return 3;
    default: return 0;
    }
}

int readInt(const QString& key, int defaultValue) { return settings::getProfileInt(kPrint, key, defaultValue); }
// Flags are stored as numbers: any value other than 0 reads as true.
bool readBool(const QString& key, bool defaultValue) { return readInt(key, defaultValue ? 1 : 0) != 0; }
void writeInt(const QString& key, int value) { settings::writeProfileInt(kPrint, key, value); }
void writeString(const QString& key, const QString& value) { settings::writeProfileString(kPrint, key, value); }
// An out-of-range value gives the fallback, not the nearest bound: FilenameUse 9 with the range 0
// to 4 gives 2, not 4.
int clampOr(int value, int low, int high, int fallback) { return value < low || value > high ? fallback : value; }

QString sharpenSection() { return QStringLiteral("Sharpen\\Print"); }

} // namespace

CPrintSettings& GetPrintSettings()
{
    // The initialiser runs once, on the first call, and registers the record with the colour
    // module in the same step. The inner static outlives the lambda, so the registered pointer
    // keeps its target until the program ends.
    static CPrintSettings* settings = [] {
        static CPrintSettings record;
        colour::SetPrintTarget(&record);
        return &record;
    }();
    return *settings;
}

QString GetBmpDumpSection() { return kBmpDump; }

QString CPrintSettings::GetOutputFolder() const
{
    const int slot = folderSlot(target);
    // With ToBmpDump there is no folder; the negative slot must be caught before the cast, which
    // would turn it into a huge index.
    return slot < 0 ? QString() : folders[std::size_t(slot)];
}

void CPrintSettings::SetOutputFolder(const QString& folder)
{
    const int slot = folderSlot(target);
    if (slot >= 0)
        folders[std::size_t(slot)] = folder;
}

void CPrintSettings::SetPrinter(const CPrinterSettings& record)
{
    printer = record;
    // printerProfile still holds the profile of the previous printer until this runs.
    DeriveProfiles();
}

void CPrintSettings::SetBmpDumpServer(const ComClassInfo& server)
{
    bmpDump.valid = server.valid;
    bmpDump.clsid = server.clsid;
    bmpDump.name = server.name;
    bmpDump.progId = server.progId;
    DeriveProfiles();
}

// The limit is tested before the addition, so the largest number is never incremented and cannot
// overflow: 41 gives 42, 2147483647 gives 0, and so does -5.
void CPrintSettings::AdvanceNextNumber()
{
    // The numbers run round within what the Print dialog takes: after the largest comes 0, so a
    // file is never named with a negative number.
    filenameNextNo = filenameNextNo >= kLargestNextNumber || filenameNextNo < 0 ? 0 : filenameNextNo + 1;
    writeInt(QStringLiteral("FilenameNextNo"), filenameNextNo);
    settings::flush();
}

QString CPrintSettings::TargetName() const
{
    switch (target) {
    case ToPrintJobFile: return QStringLiteral("Brackmoor Print Job file");
    case ToBitmapFiles: return QStringLiteral("Bitmap file");
    case ToBmpDump: return bmpDump.name.isEmpty() ? bmpDump.progId : bmpDump.name;
    case ToPdf: return QStringLiteral("PDF file");
    default: return printer.name;
    }
}

QString CPrintSettings::GetTargetIcmProfile() const
{
    switch (target) {
    case ToPrintJobFile: return profileKRW;
    case ToBitmapFiles: return profileBitmap;
    case ToBmpDump: return serverProfile;
    case ToPdf: return {};
    default: return printerProfile;
    }
}

// Stores the profile according to the current target and returns true in each case; error is never
// written.
bool CPrintSettings::SetTargetIcmProfile(const QString& profile, QString* error)
{
    (void)error;
    switch (target) {
    case ToPrintJobFile: profileKRW = profile; break;
    case ToBitmapFiles: profileBitmap = profile; break;
    case ToBmpDump:
        // The copy and the server's own text are set together: otherwise the next DeriveProfiles
        // would bring the old profile back. Without a valid server only the copy changes, and that
        // call empties it.
        serverProfile = profile;
        if (bmpDump.valid)
            bmpDump.SetObjectText(profile);
        break;
    case ToPdf: break;
    default:
        printerProfile = profile;
        // The printer record is the source of printerProfile and is what SavePrintSettings stores,
        // so it must change too.
        printer.SetProfile(profile);
        break;
    }
    return true;
}

void CPrintSettings::DeriveProfiles()
{
    printerProfile = printer.GetProfile();
    serverProfile = bmpDump.valid ? bmpDump.GetObjectText() : QString();
}

void LoadPrintSettings()
{
    CPrintSettings& s = GetPrintSettings();
    s.printer.Load(kPrinter);
    const QString current = settings::getProfileString(kBmpDump, QStringLiteral("Current"));
    // Text that is no class id parses to a null QUuid, so a damaged entry leaves bmpDump as it
    // was.
    const QUuid clsid(current);
    if (!current.isEmpty() && !clsid.isNull())
        s.bmpDump = ComClassInfo::FromClsid(clsid), s.bmpDump.valid = true;

    s.target = clampOr(readInt(QStringLiteral("ToScript"), 0), 0, 4, 0);
    // One older profile entry serves as the default for both newer ones; SavePrintSettings removes
    // it and gives each its own value.
    const QString legacyProfile = settings::getProfileString(kPrint, QStringLiteral("IcmProfile"));
    s.profileKRW = settings::getProfileString(kPrint, QStringLiteral("IcmProfileKRW"), legacyProfile);
    s.profileBitmap = settings::getProfileString(kPrint, QStringLiteral("IcmProfileBitmap"), legacyProfile);
    s.pickBestSize = readInt(QStringLiteral("PickBestSize"), 0);
    s.customSizesOnly = readBool(QStringLiteral("UseCustomSizesOnly"), false);
    s.separatePages = readBool(QStringLiteral("SendSeparatePages"), false);
    s.align = readInt(QStringLiteral("Align"), 1);
    s.cutMarksOn = readBool(QStringLiteral("CutMarksOn"), true);
    // The defaults here are the record's present values, so on a first load those in the class
    // definition apply, 300 for the DPI.
    s.bitmapDPI = readInt(QStringLiteral("BitmapDPI"), s.bitmapDPI);
    s.bitmapFormat = readInt(QStringLiteral("BitmapFormat"), s.bitmapFormat);
    s.bitmapQuality = readInt(QStringLiteral("BitmapQuality"), s.bitmapQuality);
    // The mask keeps the two low bits, so the result is 0 to 3: 5 becomes 1 and -1 becomes 3.
    s.bitmapRotate = readInt(QStringLiteral("BitmapRotate"), s.bitmapRotate) & 3;
    s.toFile = clampOr(readInt(QStringLiteral("ToFile"), 0), 0, 2, 0);
    s.toFileCopies = readBool(QStringLiteral("ToFileCopies"), s.toFileCopies);
    s.filenameUse = clampOr(readInt(QStringLiteral("FilenameUse"), 2), 0, 4, 2);
    // Stands in for each folder that has no entry of its own.
    const QString legacyPath = settings::getProfileString(kPrint, QStringLiteral("FilenamePath"));
    for (int i = 0; i < 4; ++i)
        s.folders[std::size_t(i)] = settings::getProfileString(kPrint, QLatin1String(kFolderKeys[i]), legacyPath);
    s.filenamePre = settings::getProfileString(kPrint, QStringLiteral("FilenamePre"));
    s.filenamePost = settings::getProfileString(kPrint, QStringLiteral("FilenamePost"));
    s.filenameExt = settings::getProfileString(kPrint, QStringLiteral("FilenameExt"), s.filenameExt);
    // A number below the range (an older run that went past the largest, a hand-edited profile)
    // starts again at 0, the bottom of the range.
    s.filenameNextNo = std::max(readInt(QStringLiteral("FilenameNextNo"), 1), 0);
    s.mirror = readBool(QStringLiteral("Mirror"), false);
    s.lut = settings::getProfileString(kPrint, QStringLiteral("LUT"));
    colour::LoadLutList(kPrint, s.lutList);
    s.sharpen = LoadSharpenSettings(QStringLiteral("Print"));
    s.printWhat = clampOr(readInt(QStringLiteral("FilenameWhat"), 0), 0, 3, 0);
    s.printDPI = readInt(QStringLiteral("PrintDPI"), -1);
    s.useDraftsPacks = readBool(QStringLiteral("UseDraftsPacks"), false);
    s.useDraftsComposites = readBool(QStringLiteral("UseDraftsComposites"), false);
    s.useDraftsGroups = readBool(QStringLiteral("UseDraftsGroups"), false);
    // The single Batch number holds both switch and count. With Batch 12 and neither newer entry,
    // batchPrint is true and batchCount 12; with Batch 0 it is off and the count stays at its
    // present value, 20 on a fresh record.
    const int batch = readInt(QStringLiteral("Batch"), 0);
    s.batchPrint = readBool(QStringLiteral("BatchPrint"), batch != 0);
    s.batchCount = readInt(QStringLiteral("BatchCount"), batch != 0 ? batch : s.batchCount);
    s.pdfOn = readBool(QStringLiteral("PDF_On"), s.pdfOn);
    s.pdfReferences = readBool(QStringLiteral("PDF_References"), s.pdfReferences);
    s.pdfNaming = clampOr(readInt(QStringLiteral("FilenameUsePDF"), CPrintSettings::PdfByJobTitle), 0, 1,
                          CPrintSettings::PdfByJobTitle);
    s.pdfPrefix = settings::getProfileString(kPrint, QStringLiteral("FilenamePrePDF"));
    s.printCutter = readBool(QStringLiteral("PrintCutter"), s.printCutter);
    // Comes after the printer and server records are loaded, since it reads both.
    s.DeriveProfiles();
}

void SavePrintSettings()
{
    CPrintSettings& s = GetPrintSettings();
    s.printer.Save(kPrinter);
    // Without a valid server the entry is deleted, so the next load does not pick up an earlier
    // choice.
    if (s.bmpDump.valid)
        settings::writeProfileString(kBmpDump, QStringLiteral("Current"),
                                     s.bmpDump.clsid.toString(QUuid::WithBraces).toUpper());
    else
        deleteProfileValue(kBmpDump, QStringLiteral("Current"));

    writeInt(QStringLiteral("ToScript"), s.target);
    deleteProfileValue(kPrint, QStringLiteral("IcmProfile"));
    writeString(QStringLiteral("IcmProfileKRW"), s.profileKRW);
    writeString(QStringLiteral("IcmProfileBitmap"), s.profileBitmap);
    writeInt(QStringLiteral("PickBestSize"), s.pickBestSize);
    writeInt(QStringLiteral("UseCustomSizesOnly"), s.customSizesOnly);
    writeInt(QStringLiteral("SendSeparatePages"), s.separatePages);
    writeInt(QStringLiteral("Align"), s.align);
    writeInt(QStringLiteral("CutMarksOn"), s.cutMarksOn);
    writeInt(QStringLiteral("BitmapDPI"), s.bitmapDPI);
    writeInt(QStringLiteral("BitmapFormat"), s.bitmapFormat);
    writeInt(QStringLiteral("BitmapRotate"), s.bitmapRotate);
    writeInt(QStringLiteral("ToFile"), s.toFile);
    writeInt(QStringLiteral("ToFileCopies"), s.toFileCopies);
    writeInt(QStringLiteral("FilenameUse"), s.filenameUse);
    deleteProfileValue(kPrint, QStringLiteral("FilenamePath"));
    for (int i = 0; i < 4; ++i)
        writeString(QLatin1String(kFolderKeys[i]), s.folders[std::size_t(i)]);
    writeString(QStringLiteral("FilenamePre"), s.filenamePre);
    writeString(QStringLiteral("FilenamePost"), s.filenamePost);
    writeString(QStringLiteral("FilenameExt"), s.filenameExt);
    writeInt(QStringLiteral("FilenameNextNo"), s.filenameNextNo);
    writeInt(QStringLiteral("Mirror"), s.mirror);
    writeString(QStringLiteral("LUT"), s.lut);
    // The bitmap setup edits the sharpening and the LUT list: both go back where they are read.
    SaveSharpenValues(sharpenSection(), s.sharpen);
    // A list that failed to load is not written, since it could replace the stored one with
    // incomplete contents.
    if (!s.lutList.loadFailed())
        colour::SaveLutList(kPrint, s.lutList);
    deleteProfileValue(kPrint, QStringLiteral("UseDrafts"));
    writeInt(QStringLiteral("UseDraftsPacks"), s.useDraftsPacks);
    writeInt(QStringLiteral("UseDraftsComposites"), s.useDraftsComposites);
    writeInt(QStringLiteral("UseDraftsGroups"), s.useDraftsGroups);
    deleteProfileValue(kPrint, QStringLiteral("Batch"));
    writeInt(QStringLiteral("BatchPrint"), s.batchPrint);
    writeInt(QStringLiteral("BatchCount"), s.batchCount);
    writeInt(QStringLiteral("PDF_References"), s.pdfReferences);
    writeInt(QStringLiteral("FilenameUsePDF"), s.pdfNaming);
    writeString(QStringLiteral("FilenamePrePDF"), s.pdfPrefix);
    writeInt(QStringLiteral("PrintCutter"), s.printCutter);
    settings::flush();
}
