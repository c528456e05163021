/*
 * Ties class ids to constructors and interface ids to cast tests. createObject runs the
 * registration, asks the component factory for an object and passes it on only if it is an IImage.
 * answersInterface starts from an existing object instead: it looks the id up in a fixed table,
 * then asks the type classes, then the tests added at run time through registerInterfaceTest.
 * Those added tests are shared by all threads under one mutex, while the fixed table is constant
 * and needs no lock.
 */
#include "imaging/model/ObjectFactory.h"

#include "imaging/pixels/Bitmap.h"
#include "imaging/model/ClassIds.h"
#include "imaging/model/Composite.h"
#include "imaging/model/DesignImageList.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Layout.h"
#include "imaging/model/MaskHolder.h"
#include "imaging/model/NamesTable.h"
#include "imaging/model/Placeholders.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/text/Text.h"
#include "imaging/model/VectorGraphic.h"

#include <mutex>

namespace vekImage {

namespace {

// An id that is already registered keeps its class, so an earlier registration wins over this one.
// T needs a default constructor, since the factory's lambda has no arguments to give it.
template <class T>
void add(const QUuid& id, const char* name)
{
    com::ClassFactory& factory = com::ClassFactory::instance();
    if (!factory.isRegistered(id))
        factory.registerClass(id, QString::fromLatin1(name), [] { return std::make_shared<T>(); });
}

// The cast goes by the object's run-time type, so it finds Interface wherever it sits among the
// object's bases. Each instantiation is a plain function, which lets its address stand in the
// table of answersInterface.
template <class Interface>
bool answers(const com::IUnknown* object)
{
    return dynamic_cast<const Interface*>(object) != nullptr;
}

} // namespace

void registerEngineClasses()
{
    // Only the block under this flag runs once; registerTypeClasses after it runs on every call
    // and has to bear that.
    static std::once_flag once;
    // A thread arriving during the first run waits for its end, so it cannot ask the factory for a
    // class not yet added. If the block throws, the flag stays unset and the next call runs it
    // again, passing over the classes already registered.
    std::call_once(once, [] {
        com::ClassFactory& factory = com::ClassFactory::instance();
        // Written out rather than passed to add, because a bitmap comes from Bitmap::create() and
        // not from make_shared.
        if (!factory.isRegistered(clsid::Bitmap))
            factory.registerClass(clsid::Bitmap, QStringLiteral("vekImage.Bitmap"), [] { return Bitmap::create(); });
        add<Composite>(clsid::Composite, "vekImage.Composite");
        add<ImageLayout>(clsid::Layout, "vekImage.Layout");
        add<ImageHole>(clsid::ImageHole, "vekImage.ImageHole");
        add<LabeledImage>(clsid::LabeledImage, "vekImage.LabeledImage");
        add<Fill>(clsid::Fill, "vekImage.Fill");
        add<RasterGraphic>(clsid::RasterGraphic, "vekImage.RasterGraphic");
        add<VectorGraphic>(clsid::VectorGraphic, "vekImage.VectorGraphic");
        add<GraphicFile>(clsid::GraphicFile, "vekImage.GraphicFile");
        add<NamesTable>(clsid::NamesTable, "vekImage.NamesTable");
        add<MaskHolder>(clsid::MaskHolder, "vekImage.MaskHolder");
        add<DesignImageList>(clsid::DesignImageList, "vekImage.DesignImageList");
        add<BlockArea>(clsid::BlockArea, "vekImage.BlockArea");
        add<MainBlockArea>(clsid::MainBlockArea, "vekImage.MainBlockArea");
        add<UnfeaturedArea>(clsid::UnfeaturedArea, "vekImage.UnfeaturedArea");
        add<ReservedElement>(clsid::ReservedElement, "vekImage.ReservedElement");
    });
    // Text, curved text, barcodes and effects register themselves.
    registerTypeClasses();
}

ImagePtr createObject(const QUuid& classId)
{
    registerEngineClasses();
    com::UnknownPtr object;
    const HRESULT hr = com::ClassFactory::instance().create(classId, &object);
    if (FAILED(hr))
        throw EngineError(hr, iid::Image, QStringLiteral("Cannot create engine object %1").arg(classId.toString()));
    // The factory creates whatever class is registered, image or not, so the type is checked here.
    // The cast pointer shares ownership, which keeps the object alive once `object` goes out of
    // scope.
    auto image = std::dynamic_pointer_cast<IImage>(object);
    if (!image)
        throw EngineError(E_NOINTERFACE, iid::Image);
    return image;
}

namespace {

// Built on first use, so that a registration made while other files' statics are still being
// initialised finds it ready; extraTests works the same way.
std::mutex& extraTestsMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Callers hold extraTestsMutex for as long as they use the returned reference.
std::vector<std::pair<QUuid, InterfaceTest>>& extraTests()
{
    static std::vector<std::pair<QUuid, InterfaceTest>> tests;
    return tests;
}

} // namespace

void registerInterfaceTest(const QUuid& interfaceId, InterfaceTest test)
{
    std::lock_guard<std::mutex> lock(extraTestsMutex());
    // Registering an id again replaces its test, so the list holds at most one entry for an id.
    for (auto& entry : extraTests()) {
        if (entry.first == interfaceId) {
            entry.second = test;
            return;
        }
    }
    extraTests().emplace_back(interfaceId, test);
}

bool answersInterface(const com::IUnknown* object, const QUuid& id)
{
    if (!object)
        return false;
    struct Entry {
        QUuid id;
        bool (*test)(const com::IUnknown*);
    };
    // Ids and tests need not pair one to one: Composite and ItemList both ask for IComposite.
    // Layout is tested against the class ImageLayout itself.
    static const Entry table[] = {
        {iid::Image, &answers<IImage>},
        {iid::Composite, &answers<IComposite>},
        {iid::ItemList, &answers<IComposite>},
        {iid::ImageHole, &answers<IImageHole>},
        {iid::LabeledImage, &answers<ILabeledImage>},
        {iid::Fill, &answers<IFill>},
        {iid::RasterGraphic, &answers<IRasterGraphic>},
        {iid::Crop, &answers<ICropScale>},
        {iid::SizeLimit, &answers<ISizeLimit>},
        {iid::Mask, &answers<IMaskable>},
        {iid::Background, &answers<IBackgroundable>},
        {iid::ImageGeometry, &answers<IImageGeometry>},
        {iid::VectorGraphic, &answers<IVectorGraphic>},
        {iid::GraphicFile, &answers<IGraphicFile>},
        {iid::NamesTable, &answers<INamesTable>},
        {iid::MaskHolder, &answers<IMaskHolder>},
        {iid::Placeholder, &answers<IPlaceholder>},
        {iid::BlockArea, &answers<IBlockArea>},
        {iid::MainBlockArea, &answers<IMainBlockArea>},
        {iid::UnfeaturedArea, &answers<IUnfeaturedArea>},
        {iid::ReservedElement, &answers<IReservedElement>},
        {iid::Layout, &answers<ImageLayout>},
        {iid::DesignImageList, &answers<IDesignImageList>},
        {iid::ImageParseItem, &answers<IImageParseItem>},
        {iid::Bitmap, &answers<IBitmap>},
        {iid::BitmapAdjust, &answers<IBitmapAdjust>},
    };
    // The first match decides, even when it answers false: a test registered at run time for an id
    // in this table is not reached.
    for (const Entry& entry : table) {
        if (entry.id == id)
            return entry.test(object);
    }
    // False may mean an unknown id as well as an interface the object lacks, so the search goes
    // on.
    if (answersTypeInterface(object, id))
        return true;
    // The test runs with the lock held and the mutex is not recursive: a test must not call
    // registerInterfaceTest, nor answersInterface with an id that gets as far as this list.
    std::lock_guard<std::mutex> lock(extraTestsMutex());
    for (const auto& entry : extraTests()) {
        if (entry.first == id)
            return entry.second(object);
    }
    return false;
}

} // namespace vekImage
