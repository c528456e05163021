// What the designer view creates when a placing band is released with an insert tool armed, and
// the graphic file chooser that insertion and the graphic object's edit share.
#pragma once

#include "imaging/model/Composite.h"

#include <QString>

class IDesignerDialogs;
class QWidget;

enum DesignInsertTool : int {
    InsertNone = 0,
    InsertGraphic = 1,
    InsertText = 2,
    InsertCurvedText = 3,
    InsertBarcode = 4,
    InsertImageHole = 5,
    InsertLabeledImage = 7,
    InsertFill = 15,
};

// The absolute extent of an item's frame in the composite's own unit (a relative frame taken
// as fractions of the composite's size): what a text placed in it is laid out in.
vekImage::TVekSize PlacedItemSize(const vekImage::IComposite& composite, const vekImage::TVekFrame& frame);

class CDesignObjectInsertion {
public:
    explicit CDesignObjectInsertion(IDesignerDialogs& dialogs);

    struct Placed {
        bool keepTool = false;          // a band without area: nothing happened, the tool stays armed
        vekImage::ImagePtr object;      // the object added, or null
    };

    // Creates the tool's object for the band (in the composite's units) and adds it on top of
    // the composite. Cancel in a dialog adds nothing. Engine failures are raised.
    Placed Place(QWidget* parent, vekImage::IComposite& composite, int tool, const vekImage::TVekFrame& band);

    // The graphic file dialog: a vector graphic when the file is one, else a raster graphic that
    // went through the bitmap mask dialog; null for Cancel, and for a file neither loader reads
    // (after a message naming it).
    vekImage::ImagePtr OpenGraphic(QWidget* parent);

    // The filters offered, in the order of the string table's entries.
    static QString GraphicFilters();
    // The folder of the last graphic chosen in this run (shared by every use).
    static QString LastGraphicFolder();
    static void SetLastGraphicFolder(const QString& folder);

private:
    vekImage::ImagePtr create(QWidget* parent, int tool, vekImage::ContentPlacement* placement,
                              const vekImage::TVekSize& placedSize);

    IDesignerDialogs& m_dialogs;
};
