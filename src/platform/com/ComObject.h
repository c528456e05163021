// Components: the base of every object reached through interfaces, "does it answer this
// interface" queries, and the factory that creates objects by class id.
#pragma once

#include "platform/com/HResult.h"

#include <QString>
#include <QList>
#include <QUuid>

#include <functional>
#include <memory>

namespace com {

// The root of every component object and interface. Interfaces derive from it virtually, so
// that one object may answer several of them.
class IUnknown {
public:
    virtual ~IUnknown() = default;
};

using UnknownPtr = std::shared_ptr<IUnknown>;

// The interface query: null when the object does not answer the interface (E_NOINTERFACE).
template <class Interface, class From>
std::shared_ptr<Interface> queryInterface(const std::shared_ptr<From>& object)
{
    return std::dynamic_pointer_cast<Interface>(object);
}

// Like queryInterface, but a missing interface raises ComError(E_NOINTERFACE).
template <class Interface, class From>
std::shared_ptr<Interface> requireInterface(const std::shared_ptr<From>& object)
{
    auto result = std::dynamic_pointer_cast<Interface>(object);
    if (!result)
        throw ComError(object ? E_NOINTERFACE : E_POINTER);
    return result;
}

using ObjectCreator = std::function<UnknownPtr()>;

// The table of creatable classes, keyed by class id. Components register themselves once; the
// program creates objects by class id as it would have through the system.
class ClassFactory {
public:
    static ClassFactory& instance();

    void registerClass(const QUuid& clsid, const QString& name, ObjectCreator creator,
                       const QList<QUuid>& categories = {});
    bool isRegistered(const QUuid& clsid) const;
    QString className(const QUuid& clsid) const;
    // Classes that implement a component category, in registration order.
    QList<QUuid> classesOfCategory(const QUuid& category) const;

    // Creates an object: S_OK with *out set, or REGDB_E_CLASSNOTREG when nobody registered it.
    HRESULT create(const QUuid& clsid, UnknownPtr* out) const;

private:
    struct Entry {
        QUuid clsid;
        QString name;
        ObjectCreator creator;
        QList<QUuid> categories;
    };
    std::vector<Entry> m_entries;
};

constexpr HRESULT REGDB_E_CLASSNOTREG = makeHResult(0x80040154);

// Creates an object and asks it for an interface; raises ComError on either failure.
template <class Interface>
std::shared_ptr<Interface> createInstance(const QUuid& clsid)
{
    UnknownPtr object;
    throwIfFailed(ClassFactory::instance().create(clsid, &object));
    return requireInterface<Interface>(object);
}

// A class id or interface id as the registry writes it: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
QString guidToText(const QUuid& id);
QUuid guidFromText(const QString& text);

} // namespace com
