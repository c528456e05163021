// The compound-layout file: a small XML text naming the pack-layout design files that are placed
// one after another on one sheet, with the sheet's paper size and direction and the texts under
// which the layout is offered. The program reads these files and never writes one.
#pragma once

#include <QString>

#include <vector>

struct LayoutEntry {
    QString file;          // relative to the layout file's folder
    bool cutAfter = true;
};

struct CompoundLayoutInfo {
    QString folder;        // with its trailing separator
    QString fileName;
    std::vector<LayoutEntry> layouts;
    QString description, key, priceCode, sizeCode;
    int paperUnits = 0;    // 0 inch, 1 millimetre
    float paperSize = 0.0f;
    int orientation = 0;   // 0 "LeftRight", 1 "TopDown"

    // Empties the texts and the layouts; paper and orientation stay as they were.
    void Clear();
};

// Reads the file into the record. Anything but elements, attributes and the XML declaration, and
// any element or attribute out of place, is E_FILE_INVALID naming the file; the record is left
// cleared after any failure.
void LoadCompoundLayoutFile(const QString& path, CompoundLayoutInfo& info);
