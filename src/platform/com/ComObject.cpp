/*
 * Keeps a shared table of creatable classes and builds objects from it by class id. Lookups and
 * creation scan the entries linearly, so a class must be registered first. Creation reports
 * failure as an HRESULT, which createInstance turns into a ComError.
 */
#include "platform/com/ComObject.h"

#include <algorithm>

namespace com {

ClassFactory& ClassFactory::instance()
{
    static ClassFactory factory;
    return factory;
}

void ClassFactory::registerClass(const QUuid& clsid, const QString& name, ObjectCreator creator,
                                 const QList<QUuid>& categories)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.clsid == clsid; });
    // Overwriting in place keeps one entry per clsid at its original position, so the order from
    // classesOfCategory holds.
    if (it != m_entries.end()) {
        *it = Entry{clsid, name, std::move(creator), categories};
        return;
    }
    m_entries.push_back(Entry{clsid, name, std::move(creator), categories});
}

bool ClassFactory::isRegistered(const QUuid& clsid) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.clsid == clsid; });
}

QString ClassFactory::className(const QUuid& clsid) const
{
    for (const Entry& e : m_entries)
        if (e.clsid == clsid)
            return e.name;
    return {};
}

QList<QUuid> ClassFactory::classesOfCategory(const QUuid& category) const
{
    QList<QUuid> result;
    for (const Entry& e : m_entries)
        if (e.categories.contains(category))
            result.append(e.clsid);
    return result;
}

HRESULT ClassFactory::create(const QUuid& clsid, UnknownPtr* out) const
{
    if (!out)
        return E_POINTER;
    // Cleared first, so a failed call leaves null instead of the caller's previous object.
    out->reset();
    for (const Entry& e : m_entries) {
        if (e.clsid != clsid)
            continue;
        try {
            *out = e.creator();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const ComError& error) {
            return error.error();
        }
        // A creator that returns null counts as failure, so S_OK guarantees an object.
        return *out ? S_OK : E_FAIL;
    }
    return REGDB_E_CLASSNOTREG;
}

QString guidToText(const QUuid& id)
{
    // QUuid prints lowercase hex digits, hence the upper-casing.
    return id.toString(QUuid::WithBraces).toUpper();
}

QUuid guidFromText(const QString& text)
{
    // Malformed text yields a null QUuid.
    return QUuid::fromString(text);
}

} // namespace com
