/*
 * Copies the selected cells as clipboard data that the caller then owns.
 */
#include "vintrel/ui/NameListGridCtrl.h"

#include "controls/grid/GridClipboard.h"

#include <QMimeData>

QMimeData* CNameListGridCtrl::CopyToDataSource()
{
    return GridCopySelection(*this, GridCopyQuoting::LineBreaksAndTabs).release();
}
