/*
 * Makes the filled kinds of graphic value, one constructor for a bitmap and one for a graphic
 * file. Each refuses a null source, has the object factory make the engine's graphic, hands it the
 * source and only then fills in the members.
 */
#include "joblists/GraphicImage.h"

#include "imaging/model/ClassIds.h"
#include "imaging/model/EngineError.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/RasterGraphic.h"

CGraphicImage::CGraphicImage(vekImage::BitmapPtr source, std::int32_t index, vekImage::BitmapPtr extra)
{
    if (!source)
        throw vekImage::EngineError(E_POINTER, vekImage::iid::RasterGraphic);
    auto graphic = vekImage::createObjectAs<vekImage::IRasterGraphic>(vekImage::clsid::RasterGraphic,
                                                                      vekImage::iid::RasterGraphic);
    graphic->setBitmap(source);
    m_image = graphic;
    m_kind = Raster;
    // Moved only now, because setBitmap above still needed the pointer.
    m_bitmap = std::move(source);
    m_index = index;
    m_extra = std::move(extra);
}

CGraphicImage::CGraphicImage(std::shared_ptr<vekImage::IGraphicFile> source)
{
    if (!source)
        throw vekImage::EngineError(E_POINTER, vekImage::iid::VectorGraphic);
    auto graphic = vekImage::createObjectAs<vekImage::IVectorGraphic>(vekImage::clsid::VectorGraphic,
                                                                      vekImage::iid::VectorGraphic);
    graphic->setGraphicFile(source);
    m_image = graphic;
    m_kind = Vector;
    m_file = std::move(source);
    // Set here because the member's default of 0 belongs to the empty value, while -1 means no
    // transparency colour.
    m_index = -1;
}
