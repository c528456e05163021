// The texts of printing: the ids the program has always used.
#pragma once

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
