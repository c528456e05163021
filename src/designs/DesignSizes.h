// The sizes of new designs, by kind: read from section "Design" of the profile at start, changed
// by the designer's tools, written back at exit.
#pragma once

#include "foundation/VekFrame.h"

#include <QString>

#include <map>
#include <utility>

using DesignSizeRecord = vekImage::TVekSize;

void LoadDesignSizes();
// Writes every size that was read or chosen; placeholders made for kinds never sized stay out.
void SaveDesignSizes();
// Forgets every entry (the list as it is before start-up).
void ClearDesignSizes();

DesignSizeRecord ReadDesignSize(int kind, const DesignSizeRecord& defaultSize);
void WriteDesignSize(int kind, const DesignSizeRecord& size);
// The kind's size in the preferred unit (millimetres with the metric option, else inches);
// sizes in abstract units as stored.
DesignSizeRecord GetDesignSize(int kind);
void RememberDesignSize(int kind, const DesignSizeRecord& size);
// "width:height:number", width and height in hundredths of a millimetre. An empty text gives
// relative 1 x 1 and the number 0.
std::pair<DesignSizeRecord, int> ParseDesignSize(const QString& text);
