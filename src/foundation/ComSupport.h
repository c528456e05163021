// Support for components whose settings live in the per-user registry: the class record
// (ComClassInfo), loading and saving a component's settings through a registry property bag
// (vek::PropertyBagReg), and the locale-free number parser.
#pragma once

#include "platform/com/PropertyBag.h"
#include "platform/settings/Settings.h"

#include <QString>
#include <QUuid>

#include <memory>

struct ComClassInfo {
    bool valid = false;
    QUuid clsid;
    QString name;   // the registered name
    QString progId;

    // Fills the record from a class id: the registered name and programmatic identifier, empty
    // where the registry has none.
    static ComClassInfo FromClsid(const QUuid& clsid);

    // Creates the component, loads its settings from the bag of "Print\BmpDump" and asks its
    // text interface for a text; empty when any step fails.
    QString GetObjectText() const;
    // Creates the component, loads its settings, passes the text and saves the settings back.
    void SetObjectText(const QString& text) const;
};

// Loads / saves an object's settings from / to the bag at RegistryBagPath(section, its class id).
// False when the object has no property-bag persistence or a step failed.
bool LoadObjectFromRegistryBag(const QString& section, const com::UnknownPtr& object);
bool SaveObjectToRegistryBag(const QString& section, const com::UnknownPtr& object);

// The registry path of a component's bag.
QString RegistryBagPath(const QString& section, const QUuid& clsid);

// Assignment by interface query: E_NOINTERFACE (and the target emptied) when the source is null
// or does not answer the interface.
template <class Interface, class From>
HRESULT QueryInterfaceInto(std::shared_ptr<Interface>& target, const std::shared_ptr<From>& source)
{
    target = com::queryInterface<Interface>(source);
    return target ? S_OK : E_NOINTERFACE;
}

// Parses a number independently of the locale: '.' or the locale's decimal point (decimalPoint;
// by default the C library's current one) separates the fraction; 'd' and 'e' both mark the
// exponent. Anything else, and any failure, gives 0.
double ParseDoubleInvariant(const QString& text);
double ParseDoubleInvariant(const QString& text, QChar decimalPoint);

namespace vek {

// An IPropertyBag kept under a registry key: each property one value named after it.
class PropertyBagReg : public com::IPropertyBag {
public:
    static constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
    static constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
    static constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;

    PropertyBagReg() = default;

    // Opens (or, for an access that writes, creates) the key; E_UNEXPECTED when one is open.
    HRESULT Open(settings::Root root, const QString& path, std::uint32_t access);
    void Close() { m_key.close(); }
    bool IsOpen() const { return m_key.isOpen(); }

    HRESULT Read(const QString& name, com::Variant* value, com::IErrorLog* log) override;
    // A refused write leaves the caller's value as it was.
    HRESULT Write(const QString& name, const com::Variant& value) override;

private:
    settings::RegistryKey m_key;
};

} // namespace vek
