/*
 * Finds the icon of a designer command by scanning a constant table that pairs command ids with
 * picture names. The name found is put into a resource path under :/designer/bars/ and drawn by
 * PaletteSvgIcon; an id without a row falls through to a null icon. Nothing is cached here, so
 * each call scans the table and builds the icon anew.
 */
#include "designer/DesignCommandIcons.h"

#include "designer/DesignCommands.h"
#include "designer/PaletteSvgIcon.h"

#include <QString>

using namespace designer::designcmd;

namespace {

struct DesignCommandPicture {
    int id;
    const char* picture;   // the SVG resource's name
};

// A new picture takes a row here and an SVG of the same name in the resources. Ids are distinct
// and the first match wins, so the order of the rows carries no meaning. Some commands,
// ID_EDIT_UNDO and ID_CUT_MARKS among them, have no row.
constexpr DesignCommandPicture kDesignCommandPictures[] = {
    {ID_DESIGN_NEW, "new"},
    {ID_DESIGN_OPEN, "open"},
    {ID_DESIGN_SAVE, "save"},
    {ID_TOOL_HOLE, "hole"},
    {ID_TOOL_GRAPHIC, "graphic"},
    {ID_TOOL_FILL, "fill"},
    {ID_TOOL_TEXT, "text"},
    {ID_TOOL_CURVED_TEXT, "curved-text"},
    {ID_TOOL_BARCODE, "barcode"},
    {ID_TOOL_LABELED, "labeled-image"},
    {ID_SHOW_RULERS, "rulers"},
    {ID_SHOW_CUT_MARKS, "cut-marks"},
    {ID_SHOW_GRID, "grid"},
    {ID_SNAP_TO_GRID, "snap"},
    {ID_MOVE_UP, "move-up"},
    {ID_MOVE_DOWN, "move-down"},
    {ID_MOVE_TO_TOP, "move-to-top"},
    {ID_MOVE_TO_BOTTOM, "move-to-bottom"},
    {ID_ALIGN_LEFT, "align-left"},
    {ID_ALIGN_CENTER_V, "align-centre-vertical"},
    {ID_ALIGN_RIGHT, "align-right"},
    {ID_ALIGN_TOP, "align-top"},
    {ID_ALIGN_CENTER_H, "align-centre-horizontal"},
    {ID_ALIGN_BOTTOM, "align-bottom"},
    {ID_SAME_WIDTH, "same-width"},
    {ID_SAME_HEIGHT, "same-height"},
    {ID_SAME_SIZE, "same-size"},
    {ID_SAME_ANGLE, "same-angle"},
    {ID_SET_MASK, "set-mask"},
    {ID_FIT_FILL, "fit-fill"},
    {ID_FIT_FIT, "fit-fit"},
    {ID_FIT_STRETCH, "fit-stretch"},
    {ID_EFFECTS_SET, "effects-set"},
    {ID_EFFECTS_COPY, "effects-copy"},
    {ID_EFFECTS_PASTE, "effects-paste"},
    {ID_TEXT_ALIGN_LEFT, "text-align-left"},
    {ID_TEXT_ALIGN_CENTRE, "text-align-centre"},
    {ID_TEXT_ALIGN_RIGHT, "text-align-right"},
    {ID_TEXT_BOLD, "text-bold"},
    {ID_TEXT_ITALIC, "text-italic"},
    {ID_TEXT_UNDERLINE, "text-underline"},
    {ID_TEXT_FIT, "text-fit"},
    {ID_TEXT_WRAP, "text-wrap"},
    {ID_TEXT_TOP, "text-top"},
    {ID_TEXT_MIDDLE, "text-middle"},
    {ID_TEXT_BOTTOM, "text-bottom"},
};

} // namespace

QIcon DesignCommandIcon(int commandId)
{
    for (const DesignCommandPicture& entry : kDesignCommandPictures) {
        // ID_TOOL_LABELED, for example, gives ":/designer/bars/labeled-image.svg".
        if (entry.id == commandId)
            return PaletteSvgIcon(QStringLiteral(":/designer/bars/%1.svg").arg(QLatin1String(entry.picture)));
    }
    return {};
}
