// The texts of printing: the ids the program has always used.
#pragma once

#include <QString>
#include <QStringList>

enum PrintStringId : int {
    kStringCannotOpenPrinter = 609,
    kStringPrintToFile = 610,
    kStringPrintJobFile = 611,
    kStringPathToPrintTo = 612,
    kStringPrintFiles = 613,
    kStringBitmapFile = 614,
    kStringPrintError = 615,
    kStringPdfFile = 617,
    kStringCannotCreateFolder = 594,
    kStringColourManagement = 1602,
    kStringColourNotEnabled = 1603,
    kStringProfileRequired = 1604,
    kStringCannotCreatePlugin = 1712,
};

// Adds them to the string table (once).
void RegisterPrintStrings();

// "Cannot open printer" with the queue the print settings name and why it cannot be opened:
// none is chosen, the computer has no queue at all (or its print service is not running), or
// none of its queues (listed, the first few) has that name. A `server` given is named where the
// server had no queue to list.
QString CannotOpenPrinterText(const QString& queue, const QStringList& queues, const QString& server = {});

// "Unable to create directory" with the folder, and why when something in its way is no folder
// (a named pipe, a file, a loop of symbolic links).
QString CannotCreateFolderText(const QString& folder);
