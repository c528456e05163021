// Registration of every engine class with the component factory, and creation by class id.
#pragma once

#include "imaging/model/Image.h"

#include <QUuid>

namespace vekImage {

// Registers every engine class once (later calls do nothing). Creating through createObject
// calls it first, so callers need not.
void registerEngineClasses();

// A new engine object of the class; an unknown class raises an EngineError
// REGDB_E_CLASSNOTREG, a class that is not an engine object E_NOINTERFACE.
ImagePtr createObject(const QUuid& classId);

// Any engine class (layouts and image lists too), asking for one of its interfaces; failures
// as for createObject.
template <class Interface>
std::shared_ptr<Interface> createObjectAs(const QUuid& classId, const QUuid& interfaceId)
{
    registerEngineClasses();
    com::UnknownPtr object;
    const HRESULT hr = com::ClassFactory::instance().create(classId, &object);
    if (FAILED(hr))
        throw EngineError(hr, interfaceId, QStringLiteral("Cannot create engine object %1").arg(classId.toString()));
    auto result = std::dynamic_pointer_cast<Interface>(object);
    if (!result)
        throw EngineError(E_NOINTERFACE, interfaceId);
    return result;
}

// Whether the object answers the interface given by id (the engine's own ids of ClassIds.h);
// an id the engine does not know answers false.
bool answersInterface(const com::IUnknown* object, const QUuid& interfaceId);

// Lets other parts of the engine (text, barcodes, effects) teach answersInterface their
// interfaces: the test says whether an object answers the interface of that id.
using InterfaceTest = bool (*)(const com::IUnknown* object);
void registerInterfaceTest(const QUuid& interfaceId, InterfaceTest test);

} // namespace vekImage
