// A grid of the queue's names and their counts, as the queue and its statistics show them.
#pragma once

#include "controls/grid/GridCtrl.h"

class CNameListGridCtrl : public CGridCtrl {
public:
    using CGridCtrl::CGridCtrl;

protected:
    // Names go out as they are, for a mail or a sheet: quotes only round a tab or a line break. A
    // copy that the grid's paste reads back quoted a name wholly in quotes again ("""Deluxe""").
    QMimeData* CopyToDataSource() override;
};
