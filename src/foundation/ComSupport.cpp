/*
 * Creates components by class id, moves their settings to and from the per-user registry, and
 * parses numbers with a chosen decimal point. Loading and saving share one path: the object's
 * persistence interface supplies its class id, the id selects the registry key, and a property bag
 * opened on that key is handed to the object to read from or write to. The text accessors of the
 * class record build a fresh object on each call and load its stored settings before using it.
 */
#include "foundation/ComSupport.h"

#include <charconv>
#include <clocale>

namespace {

constexpr HRESULT kInvalidDataType = makeHResult(0x8007070C);

// Puts the low 16 bits of the error under 0x8007, so 5 becomes 0x80070005. Success (0) would
// become the failure 0x80070000, so callers test for it first.
HRESULT fromRegistryError(long error)
{
    return makeHResult(0x80070000u | (std::uint32_t(error) & 0xFFFFu));
}

bool runBag(const QString& section, const com::UnknownPtr& object, bool save)
{
    auto persist = com::queryInterface<com::IPersistPropertyBag>(object);
    if (!persist)
        return false;
    QUuid clsid;
    if (FAILED(persist->GetClassID(&clsid)))
        return false;
    vek::PropertyBagReg bag;
    // Only a save asks for set access, with which Open creates a missing key; a load opens for
    // reading.
    const std::uint32_t access = save ? vek::PropertyBagReg::KEY_SET_VALUE : vek::PropertyBagReg::KEY_QUERY_VALUE;
    if (FAILED(bag.Open(settings::Root::CurrentUser, RegistryBagPath(section, clsid), access)))
        return false;
    HRESULT hr = save ? persist->Save(&bag, true, true) : persist->Load(&bag, nullptr);
    return SUCCEEDED(hr);
}

com::UnknownPtr createRunning(const QUuid& clsid)
{
    com::UnknownPtr object;
    if (FAILED(com::ClassFactory::instance().create(clsid, &object)))
        return nullptr;
    return object;
}

const char kOutputSection[] = "Print\\BmpDump";

} // namespace

ComClassInfo ComClassInfo::FromClsid(const QUuid& clsid)
{
    // valid is set without asking the registry, so it says only that the record was filled, not
    // that the class is registered.
    ComClassInfo info;
    info.valid = true;
    info.clsid = clsid;
    const QString key = QStringLiteral("CLSID\\") + com::guidToText(clsid);
    info.name = settings::classesRootDefault(key);
    if (info.name.isEmpty())
        info.name = com::ClassFactory::instance().className(clsid);
    info.progId = settings::classesRootDefault(QStringLiteral("%1\\%2").arg(key, QStringLiteral("ProgID")));
    return info;
}

QString ComClassInfo::GetObjectText() const
{
    com::UnknownPtr object = createRunning(clsid);
    if (!object)
        return {};
    // The result is ignored: an object with no stored settings still goes on to give its text.
    LoadObjectFromRegistryBag(QString::fromLatin1(kOutputSection), object);
    auto textInterface = com::queryInterface<com::IObjectText>(object);
    QString text;
    if (!textInterface || FAILED(textInterface->GetText(&text)))
        return {};
    return text;
}

void ComClassInfo::SetObjectText(const QString& text) const
{
    com::UnknownPtr object = createRunning(clsid);
    if (!object)
        return;
    const QString section = QString::fromLatin1(kOutputSection);
    // The stored settings are loaded first because the save below asks for all properties;
    // otherwise the defaults of a fresh object would replace them.
    LoadObjectFromRegistryBag(section, object);
    auto textInterface = com::queryInterface<com::IObjectText>(object);
    if (!textInterface)
        return; // a component without the text interface simply keeps its settings
    // A refused text throws here, before the save, so the stored settings stay as they were.
    throwIfFailed(textInterface->SetText(text));
    SaveObjectToRegistryBag(section, object);
}

QString RegistryBagPath(const QString& section, const QUuid& clsid)
{
    // The four arguments are replaced in one pass, so a percent sign in a profile or section name
    // is not taken for a placeholder.
    return QStringLiteral("Software\\%1\\%2\\%3\\%4")
        .arg(settings::registryKeyName(), settings::profileName(), section, com::guidToText(clsid));
}

bool LoadObjectFromRegistryBag(const QString& section, const com::UnknownPtr& object)
{
    return runBag(section, object, false);
}

bool SaveObjectToRegistryBag(const QString& section, const com::UnknownPtr& object)
{
    return runBag(section, object, true);
}

double ParseDoubleInvariant(const QString& text)
{
    const lconv* conv = std::localeconv();
    QChar point = conv && conv->decimal_point && *conv->decimal_point ? QChar(*conv->decimal_point) : QChar('.');
    return ParseDoubleInvariant(text, point);
}

double ParseDoubleInvariant(const QString& text, QChar decimalPoint)
{
    if (text.isNull())
        return 0;
    qsizetype start = 0;
    while (start < text.size() && text[start].isSpace())
        ++start;
    QString number = text.mid(start);
    if (number.isEmpty() || number.size() > 128)
        return 0;

    static const QString runChars = QStringLiteral("+-0123456789dDeE");
    std::string ascii;
    ascii.reserve(std::size_t(number.size()));
    bool separatorSeen = false;
    for (QChar c : number) {
        if (runChars.contains(c)) {
            // from_chars knows no 'd' exponent, so 1.5D3 is rewritten as 1.5e3 and gives 1500.
            ascii.push_back(c == QLatin1Char('d') || c == QLatin1Char('D') ? 'e' : char(c.toLatin1()));
        } else if (!separatorSeen && (c == QLatin1Char('.') || c == decimalPoint)) {
            // Only one separator may appear, whichever sign it is: 1,234.5 gives 0 rather than
            // 1234.5.
            separatorSeen = true;
            ascii.push_back('.');
        } else {
            return 0; // trailing blanks and every other character make the text no number
        }
    }
    const char* first = ascii.data();
    const char* last = ascii.data() + ascii.size();
    // from_chars accepts a leading minus but no plus.
    if (first != last && *first == '+')
        ++first;
    double value = 0;
    auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    // The whole text must be consumed: 12-3 stops after 12 and gives 0, as does an overflow such
    // as 1e999.
    if (error != std::errc() || end != last)
        return 0;
    return value;
}

namespace vek {

HRESULT PropertyBagReg::Open(settings::Root root, const QString& path, std::uint32_t access)
{
    if (m_key.isOpen())
        return E_UNEXPECTED;
    access &= 0x2001F;
    const bool writes = (access & 0x20006) != 0;
    long error = settings::RegistryKey::open(root, path, writes, &m_key);
    return error == settings::ERROR_SUCCESS ? S_OK : fromRegistryError(error);
}

HRESULT PropertyBagReg::Read(const QString& name, com::Variant* value, com::IErrorLog*)
{
    using namespace com;
    if (!value)
        return E_POINTER;
    // The type already in the caller's variant is the request, so it is taken before a failure
    // path clears it. VT_EMPTY asks for the value as stored.
    const VARTYPE asked = value->vt();
    if (!m_key.isOpen()) {
        value->clear();
        return E_INVALIDARG;
    }
    settings::RegistryValue stored;
    long error = m_key.queryValue(name, &stored);
    if (error == settings::ERROR_FILE_NOT_FOUND || error == settings::ERROR_PATH_NOT_FOUND) {
        value->clear();
        return E_INVALIDARG;
    }
    if (error != settings::ERROR_SUCCESS) {
        value->clear();
        return fromRegistryError(error);
    }
    Variant read;
    switch (stored.type) {
    case settings::ValueType::Sz:
        read = Variant::fromBstr(stored.toString());
        break;
    case settings::ValueType::Dword:
        // The bits of a stored 0xFFFFFFFF read as -1 for a signed request, otherwise as
        // 4294967295.
        if (asked == VT_I2 || asked == VT_I4 || asked == VT_I1 || asked == VT_I8 || asked == VT_INT)
            read = Variant::fromI4(std::int32_t(stored.toDword()));
        else
            read = Variant::fromUI4(stored.toDword());
        break;
    case settings::ValueType::None:
        value->clear();
        return E_INVALIDARG;
    default:
        if (std::uint32_t(stored.type) > 10) {
            value->clear();
            return kInvalidDataType;
        }
        return E_FAIL;
    }
    if (asked == VT_EMPTY) {
        *value = read;
        return S_OK;
    }
    return read.changeType(asked, value);
}

HRESULT PropertyBagReg::Write(const QString& name, const com::Variant& value)
{
    using namespace com;
    const VARTYPE vt = value.vt();
    if (!m_key.isOpen() || vt >= 42)
        return E_FAIL;
    long error = settings::ERROR_SUCCESS;
    switch (vt) {
    // Writing an empty value removes the property, and one that is already gone counts as success.
    case VT_EMPTY: case VT_NULL: case VT_VOID:
        error = m_key.deleteValue(name);
        if (error == settings::ERROR_FILE_NOT_FOUND)
            error = settings::ERROR_SUCCESS;
        break;
    case VT_I1: case VT_I2: case VT_I4: case VT_INT:
        // A negative number is kept as text: as a DWORD, -5 would come back as 4294967291 to a
        // reader that asks for no type.
        if (value.llVal() < 0)
            error = m_key.setValue(name, settings::RegistryValue::fromString(QString::number(value.llVal())));
        else
            error = m_key.setValue(name, settings::RegistryValue::fromDword(std::uint32_t(value.llVal())));
        break;
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UINT:
        error = m_key.setValue(name, settings::RegistryValue::fromDword(std::uint32_t(value.ullVal())));
        break;
    case VT_BOOL:
        error = m_key.setValue(name, settings::RegistryValue::fromDword(value.boolVal() ? 1 : 0));
        break;
    case VT_BSTR:
        error = m_key.setValue(name, settings::RegistryValue::fromString(value.bstrVal()));
        break;
    default:
        return E_FAIL;
    }
    return error == settings::ERROR_SUCCESS ? S_OK : fromRegistryError(error);
}

} // namespace vek
