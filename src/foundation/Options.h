// The program options record: process-wide settings that model code reads (section "Settings"
// of the profile), loaded at start and saved at exit.
#pragma once

#include <QString>

struct COptions {
    bool FileOnNew = false;            // new jobs are named at once and saved immediately
    QString FilesPath;                 // the file dialog's folder and the folder of temporary jobs
    bool MatchTableLocked = false;
    bool PrimaryIsFirst = false;
    int DefaultDraftSize = 2 * 1024 * 1024; // byte limit of a draft picture
    bool HighQualityResample = true;   // which of the engine's resampling operations reduced copies use
    bool UseMetricUnits = false;       // lengths offered and shown in millimetres rather than inches
    bool MonitorTemplatePaths = true;  // the design folders are watched for changes; read, never written

    void Load();
    void Save() const;
};

// The one options record of the process.
COptions& GetOptions();
