// Fuzzes the metafile loader: any bytes must load or be refused with a reason, never crash the
// converters (libwmf, libemf2svg) or our checks in front of them.
#include "imaging/model/Metafile.h"
#include "imaging/model/VectorGraphic.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    vekImage::GraphicFile file;
    const HRESULT hr = file.loadData(bytes);
    if (vekImage::metafileKind(bytes) == vekImage::MetafileKind::None)
        return 0;
    // A metafile either loads, with a picture of some size, or fails with its reason; it is
    // never passed on as something else.
    if (hr == S_OK ? file.naturalSize().isEmpty() : (!FAILED(hr) || file.errorText().isEmpty()))
        std::abort();
    return 0;
}
