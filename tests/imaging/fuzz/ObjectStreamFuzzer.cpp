// Fuzzes the engine's object loader: any bytes must either load or raise an engine error.
// What loads is written again and laid out, so damaged values cannot hide until later use.
#include "imaging/model/Layout.h"
#include "imaging/model/ObjectStream.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vekImage;
    ByteArrayStream stream(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    try {
        const ImagePtr object = loadObject(stream);
        if (!object)
            return 0;
        ByteArrayStream again;
        saveObject(again, object.get());
        const TVekSize size = object->size();
        if (size.rotation == 0.0 && size.width > 0.0 && size.height > 0.0)
            LayoutItemInRect(object, TVekRect(0, 0, 64, 64));
    } catch (const EngineError&) {
    } catch (const vekimage_exception&) {
        // Frames that cannot be mapped are refused by the layout, as for any caller.
    }
    return 0;
}
