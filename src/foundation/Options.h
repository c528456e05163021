// The program options record: process-wide settings that model code reads (section "Settings"
// of the profile, and three values of "Queue Statistics"), loaded at start and saved at exit.
#pragma once

#include <QChar>
#include <QString>

#include <array>
#include <cstdint>

struct COptions {
    // ---- edited in the options sheet ----
    bool UseMetricUnits = false;       // lengths offered and shown in millimetres rather than inches
    float ViewSizeWidth = 11.0f;       // the page view's size, inches
    float ViewSizeHeight = 11.0f;
    QString EditImageEXE;              // the outside image editor
    int EditImageFormat = 0;           // 0 or 1
    bool ViewImageTags = false;
    bool ViewImageTagExt = true;
    bool ViewImageTagged = true;
    bool ClickImageOnOff = true;
    bool SolidARLines = false;
    bool QueueResetCopies = true;
    bool QueueFollowObject = false;
    bool ImagesCorrectSpins = false;
    bool ImagesCorrectDirectionKeys = false;
    bool ImagesCorrectUseKbd = false;
    // The keypad map of the image correction: digits 0 to 9, then Divide, Multiply, Minus, Plus
    // and Dot; each entry 0..12.
    static constexpr int kKeyMapSize = 15;
    static constexpr std::array<int, kKeyMapSize> kKeyMapDefaults = {8, 2, 4, 6, 1, 3, 5, 0, 10, 12, 9, 11, 0, 0, 7};
    std::array<int, kKeyMapSize> ImagesCorrect = kKeyMapDefaults;
    bool ImagesCorrectUseDevice = false;
    bool ImagesCorrectUseChromaKey = false;

    // ---- read by the rest of the program ----
    QString FilesPath;                 // the file dialog's folder and the folder of temporary jobs
    int DefaultDraftSize = 524288;     // byte limit of a draft picture
    bool ResizeDraftOnly = false;
    bool FileOnNew = false;            // new jobs are named at once and saved immediately; read, never written
    QChar PrintSectionChar = QLatin1Char('^'); // a null character: none; read, never written
    QChar PrintIndexChar = QLatin1Char('#');   // read, never written
    int ImagesPurge = 0;               // 0..1
    int ImagesFilter = 0;              // 0..3
    bool ImagesFilterUsingPrimary = false;
    bool ImagesFilterUsingPoses = false;
    QString ImagesFilterUsingPose;
    bool ImagesFilterNot = false;
    bool HasOrderedQueue = true;
    bool HasOrderedQueueAny = true;
    bool HasOrderedOrder = false;
    bool HasOrderedOrderPack = true;
    QString HasOrderedOrderPackIgnore;
    bool HasOrderedOrderComposite = false;
    bool HasOrderedOrderGroup = false;
    bool PagePopup = false;
    bool FilterTemplates = false;
    bool MatchTableLocked = false;
    bool PrimaryIsFirst = false;
    QString UnphotographedPath;
    std::uint32_t SpillSuppressColor = 0x7F7F7F; // "Primatte\SpillSuppressColor", 0x00BBGGRR
    bool MonitorTemplatePaths = true;  // the design folders are watched for changes; read, never written
    bool HighQualityResample = true;   // which of the engine's resampling operations reduced copies use

    // Section "Queue Statistics".
    int QueueStatsGroupBy = 0;
    bool QueueStatsAll = false;
    QString QueueStatsExportPath;

    void Load();
    void Save() const;

    // The profile key of a key-map entry ("ImagesCorrect0" ... "ImagesCorrectDot").
    static QString KeyMapKey(int index);
    // A size as the shortest text that reads back as the same value ("8.5", "8.27", "11").
    static QString SizeText(float inches);
};

// The one options record of the process.
COptions& GetOptions();
