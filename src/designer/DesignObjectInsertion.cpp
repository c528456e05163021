#include "designer/DesignObjectInsertion.h"

#include "designer/DesignerDialogs.h"

CDesignObjectInsertion::CDesignObjectInsertion(IDesignerDialogs& dialogs) : m_dialogs(dialogs) {}
CDesignObjectInsertion::Placed CDesignObjectInsertion::Place(QWidget*, vekImage::IComposite&, int,
                                                             const vekImage::TVekFrame&)
{
    return {};
}
vekImage::ImagePtr CDesignObjectInsertion::OpenGraphic(QWidget*) { return {}; }
QString CDesignObjectInsertion::GraphicFilters() { return {}; }
QString CDesignObjectInsertion::LastGraphicFolder() { return {}; }
void CDesignObjectInsertion::SetLastGraphicFolder(const QString&) {}
vekImage::ImagePtr CDesignObjectInsertion::create(QWidget*, int, vekImage::ContentPlacement*, const vekImage::TVekFrame&)
{
    return {};
}
