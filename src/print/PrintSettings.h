// CPrintSettings: the one process-wide record of where and how output goes (target, printer,
// profiles, paper and layout, bitmap options, output file naming, what to print, drafts, cutter),
// loaded at start and saved at exit.
#pragma once

#include "_common/include/SharpenValues.h"
#include "colour/IcmSettings.h"
#include "colour/Lut.h"
#include "foundation/ComSupport.h"
#include "print/PrinterSettings.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

class CPrintSettings : public colour::IcmPrintTarget {
public:
    enum Target : std::int32_t { ToPrinter = 0, ToPrintJobFile = 1, ToBitmapFiles = 2, ToBmpDump = 3, ToPdf = 4 };
    // How a PDF file is named: the job's title and a free number, or the prefix and the next
    // sequential number ("FilenameNextNo", shared with the other file targets).
    enum PdfNaming : std::int32_t { PdfByJobTitle = 0, PdfBySequentialNumber = 1 };

    std::int32_t target = ToPrinter;              // "ToScript"
    CPrinterSettings printer;                     // "Print\Printer"
    ComClassInfo bmpDump;                         // "Print\BmpDump" "Current"
    QString profileKRW;                           // "IcmProfileKRW"
    QString profileBitmap;                        // "IcmProfileBitmap"
    std::int32_t pickBestSize = 0;                // "PickBestSize"
    bool customSizesOnly = false;                 // "UseCustomSizesOnly"
    bool separatePages = false;                   // "SendSeparatePages"
    std::int32_t align = 1;                       // "Align"
    bool indexLineOn = false;                     // never stored
    bool cutMarksOn = true;                       // "CutMarksOn"
    std::int32_t bitmapDPI = 300;                 // "BitmapDPI"
    std::int32_t bitmapFormat = 10;               // "BitmapFormat"
    std::int32_t bitmapQuality = 2;               // "BitmapQuality"
    std::int32_t bitmapRotate = 0;                // "BitmapRotate"
    std::int32_t toFile = 0;                      // "ToFile": 0 printer, 1 one file, 2 a file per page
    std::array<QString, 4> folders;               // "FilenamePathPrinter", "…KRW", "…Bitmap", "…PDF"
    bool toFileCopies = false;                    // "ToFileCopies"
    QString filenamePre;                          // "FilenamePre"
    std::int32_t filenameUse = 2;                 // "FilenameUse"
    QString filenamePost;                         // "FilenamePost"
    QString filenameExt = QStringLiteral("jpg");  // "FilenameExt"
    std::int32_t filenameNextNo = 1;              // "FilenameNextNo"
    bool mirror = false;                          // "Mirror"
    QString lut;                                  // "LUT"
    colour::LutList lutList;                      // "LUTs" "Print"
    SharpenValues sharpen{false, 3, 100};         // "Sharpen\Print"
    std::int32_t printWhat = 0;                   // "FilenameWhat": 0 all, 2 selected, 3 chosen pages
    std::int32_t printDPI = -1;                   // "PrintDPI"
    bool useDraftsPacks = false;                  // "UseDraftsPacks"
    bool useDraftsComposites = false;             // "UseDraftsComposites"
    bool useDraftsGroups = false;                 // "UseDraftsGroups"
    bool batchPrint = false;                      // "BatchPrint"
    std::int32_t batchCount = 20;                 // "BatchCount"
    bool printCutter = false;                     // "PrintCutter"
    bool pdfOn = false;                           // "PDF_On"
    bool pdfReferences = true;                    // "PDF_References"
    std::size_t pictureBudget = 0;                // never stored: bytes of decoded pictures a run keeps, 0 for the machine's default
    std::int32_t pdfNaming = 0;                   // "FilenameUsePDF": PdfNaming
    QString pdfPrefix;                            // "FilenamePrePDF"
    QString printerProfile;                       // derived
    QString serverProfile;                        // derived

    QString GetOutputFolder() const;
    void SetOutputFolder(const QString& folder);
    void SetPrinter(const CPrinterSettings& record);
    void SetBmpDumpServer(const ComClassInfo& server);

    // The sequential numbers are 0 to kLargestNextNumber, as the Print dialog takes them.
    static constexpr std::int32_t kLargestNextNumber = 2147483647;
    // The new sequential number goes to the profile at once: a crash must not hand the same
    // numbers out again and overwrite the files of the last run.
    void AdvanceNextNumber();

    // colour::IcmPrintTarget
    int TargetKind() const override { return target; }
    QString TargetName() const override;
    QString GetTargetIcmProfile() const override;
    bool SetTargetIcmProfile(const QString& profile, QString* error = nullptr) override;

    void DeriveProfiles();
};

CPrintSettings& GetPrintSettings();
void LoadPrintSettings();
void SavePrintSettings();
QString GetBmpDumpSection();
