// Failures of the imaging engine: a COM error carrying the HRESULT and the id of the interface
// whose operation failed, so that callers report them as they would any component's error.
#pragma once

#include "platform/com/HResult.h"

#include <QString>
#include <QUuid>

#include <exception>
#include <new>

namespace vekImage {

class EngineError : public ::ComError {
public:
    EngineError(HRESULT hr, const QUuid& interfaceId, const QString& description = {})
        : ::ComError(hr, description, QStringLiteral("vekImage"), interfaceId)
    {
    }

    const QUuid& interfaceId() const noexcept { return guid(); }
};

// Raises an EngineError; the description may be empty (the HRESULT's own text is shown then).
[[noreturn]] inline void throwEngineError(HRESULT hr, const QUuid& interfaceId, const QString& description = {})
{
    throw EngineError(hr, interfaceId, description);
}

// Raises an EngineError for a failed HRESULT; success codes pass.
inline void checkEngineResult(HRESULT hr, const QUuid& interfaceId)
{
    if (FAILED(hr))
        throw EngineError(hr, interfaceId);
}

// The engine's boundaries (drawing, layout) raise nothing but EngineErrors: a design that loads
// but holds frames the foundation's frame algebra refuses (a child frame in units it cannot
// map, a zero-sized mapping) fails with E_INVALIDARG and the foundation's text, and a failed
// allocation with E_OUTOFMEMORY.
template <class Operation>
decltype(auto) asEngineErrors(const QUuid& interfaceId, Operation&& operation);

// Engine-specific failure codes.
constexpr HRESULT VEK_E_BADSTREAM = STG_E_DOCFILECORRUPT;   // a stored object that cannot be read
constexpr HRESULT VEK_E_UNKNOWNCLASS = makeHResult(0x80040154); // REGDB_E_CLASSNOTREG
constexpr HRESULT VEK_E_NOTFOUND = makeHResult(0x80070490);     // ERROR_NOT_FOUND: no item under that key

template <class Operation>
decltype(auto) asEngineErrors(const QUuid& interfaceId, Operation&& operation)
{
    try {
        return operation();
    } catch (const EngineError&) {
        throw;
    } catch (const ::ComError& error) {
        throw EngineError(error.error(), interfaceId, error.description());
    } catch (const std::bad_alloc&) {
        throw EngineError(E_OUTOFMEMORY, interfaceId);
    } catch (const std::exception& error) {
        throw EngineError(E_INVALIDARG, interfaceId, QString::fromLatin1(error.what()));
    }
}

} // namespace vekImage
