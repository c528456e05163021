/*
 * Checks the registry-backed property bag, how a component's settings travel through it, and the
 * parser for numbers in text. The small test component holds one string, which it writes under one
 * name when saved and reads back when loaded, so a second instance shows whether the text really
 * went through the registry. The bag test needs its key absent at the start, then creates it and
 * compares what the bag returns with the raw registry values. The component test registers the
 * class before looking it up, and its later checks rest on what the earlier ones saved.
 */
#include "foundation/ComSupport.h"

#include <gtest/gtest.h>

using namespace com;

namespace {

// The registry path expected further down ends in this id, so the two must change together.
const QUuid kComponent("{6B1E3C9A-1D2F-4C55-9E0A-3C1B2D4E5F60}");

// A component that keeps two settings in a property bag and answers the text interface.
class FakeComponent : public IPersistPropertyBag, public IObjectText {
public:
    HRESULT GetClassID(QUuid* clsid) override
    {
        *clsid = kComponent;
        return S_OK;
    }
    HRESULT InitNew() override { return S_OK; }
    HRESULT Load(IPropertyBag* bag, IErrorLog* log) override
    {
        // The type of the variant passed in is the type asked for, so it starts as an empty text
        // rather than an empty variant.
        Variant folder = Variant::fromBstr("");
        // A value that cannot be read leaves the folder as it was, and the load still succeeds.
        if (SUCCEEDED(bag->Read("Folder", &folder, log)))
            m_folder = folder.bstrVal();
        return S_OK;
    }
    HRESULT Save(IPropertyBag* bag, bool, bool) override { return bag->Write("Folder", Variant::fromBstr(m_folder)); }
    HRESULT GetText(QString* text) override
    {
        *text = m_folder;
        return S_OK;
    }
    HRESULT SetText(const QString& text) override
    {
        m_folder = text;
        return S_OK;
    }

private:
    QString m_folder;
};

} // namespace

TEST(PropertyBagReg, TypedValuesAsTheRegistryKeepsThem)
{
    vek::PropertyBagReg bag;
    Variant value = Variant::fromI4(1);
    // Before Open, a read fails and also clears the variant it was given.
    EXPECT_EQ(bag.Read("x", &value, nullptr), E_INVALIDARG);
    EXPECT_TRUE(value.isEmpty());
    EXPECT_EQ(bag.Write("x", Variant::fromI4(1)), E_FAIL);

    // Query access does not create the key: error 2, file not found, comes back wrapped in an
    // HRESULT. This has to run before the open for writing, which does create it.
    EXPECT_EQ(bag.Open(settings::Root::CurrentUser, "Software\\Test\\Bag", vek::PropertyBagReg::KEY_QUERY_VALUE),
              makeHResult(0x80070002));
    ASSERT_EQ(bag.Open(settings::Root::CurrentUser, "Software\\Test\\Bag", vek::PropertyBagReg::KEY_SET_VALUE), S_OK);
    // A bag that is already open refuses another Open but stays usable, as the writes below show.
    EXPECT_EQ(bag.Open(settings::Root::CurrentUser, "Software\\Test\\Bag", 1), E_UNEXPECTED);

    EXPECT_EQ(bag.Write("Negative", Variant::fromI4(-5)), S_OK);
    EXPECT_EQ(bag.Write("Positive", Variant::fromI4(5)), S_OK);
    EXPECT_EQ(bag.Write("Flag", Variant::fromBool(true)), S_OK);
    EXPECT_EQ(bag.Write("Text", Variant::fromBstr(QString(100, 'w'))), S_OK);
    EXPECT_EQ(bag.Write("NotThere", Variant()), S_OK);
    const Variant refused = Variant::fromR8(1.5);
    // A double has no stored form in the bag and is refused.
    EXPECT_EQ(bag.Write("Real", refused), E_FAIL);
    EXPECT_EQ(refused, Variant::fromR8(1.5));

    // The key is opened directly to see the stored types: -5 is kept as text, while 5 is kept as a
    // dword.
    settings::RegistryKey key;
    ASSERT_EQ(settings::RegistryKey::open(settings::Root::CurrentUser, "Software\\Test\\Bag", false, &key), 0);
    settings::RegistryValue raw;
    key.queryValue("Negative", &raw);
    EXPECT_EQ(raw.type, settings::ValueType::Sz);
    EXPECT_EQ(raw.toString(), "-5");
    key.queryValue("Positive", &raw);
    EXPECT_EQ(raw.type, settings::ValueType::Dword);
    key.queryValue("Flag", &raw);
    EXPECT_EQ(raw.toDword(), 1u);

    struct Case {
        const char* name;
        // VT_EMPTY asks for the value in its stored type, so the dword 5 comes back as UI4, while
        // asking for VT_I2 converts it.
        VARTYPE asked;
        HRESULT result;
        Variant expected;
    };
    const Case cases[] = {
        {"Negative", VT_I4, S_OK, Variant::fromI4(-5)},
        {"Negative", VT_EMPTY, S_OK, Variant::fromBstr("-5")},
        {"Positive", VT_EMPTY, S_OK, Variant::fromUI4(5)},
        {"Positive", VT_I2, S_OK, Variant::fromI2(5)},
        {"Positive", VT_BSTR, S_OK, Variant::fromBstr("5")},
        {"Flag", VT_BOOL, S_OK, Variant::fromBool(true)},
        {"Text", VT_EMPTY, S_OK, Variant::fromBstr(QString(100, 'w'))},
        {"Text", VT_I4, DISP_E_TYPEMISMATCH, Variant()},
        {"Missing", VT_I4, E_INVALIDARG, Variant()},
    };
    for (const Case& c : cases) {
        Variant read = Variant::withRawType(c.asked);
        EXPECT_EQ(bag.Read(c.name, &read, nullptr), c.result) << c.name;
        // A failed read leaves the variant empty, both for a missing name and for text that is not
        // a number.
        EXPECT_EQ(read, c.expected) << c.name;
    }

    key.setValue("Blob", settings::RegistryValue::fromBinary("ab"));
    Variant blob;
    // A binary value exists but has no variant form, so the code differs from the E_INVALIDARG of
    // a missing name.
    EXPECT_EQ(bag.Read("Blob", &blob, nullptr), E_FAIL);
}

TEST(ComSupport, ComponentSettingsThroughTheRegistryBag)
{
    ClassFactory::instance().registerClass(kComponent, "Fake Dump Server", [] { return std::make_shared<FakeComponent>(); });

    auto component = std::make_shared<FakeComponent>();
    component->SetText("/srv/dump");
    EXPECT_TRUE(SaveObjectToRegistryBag("Print\\BmpDump", component));
    auto fresh = std::make_shared<FakeComponent>();
    EXPECT_TRUE(LoadObjectFromRegistryBag("Print\\BmpDump", fresh));
    QString text;
    fresh->GetText(&text);
    EXPECT_EQ(text, "/srv/dump");
    // An object without the property bag interface cannot be loaded, which is reported as false.
    EXPECT_FALSE(LoadObjectFromRegistryBag("Print\\BmpDump", std::make_shared<IUnknown>()));
    EXPECT_EQ(RegistryBagPath("Print\\BmpDump", kComponent),
              "Software\\Brackmoor\\Brackmoor\\Print\\BmpDump\\{6B1E3C9A-1D2F-4C55-9E0A-3C1B2D4E5F60}");

    ComClassInfo info = ComClassInfo::FromClsid(kComponent);
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.name, "Fake Dump Server");
    // The factory makes components with an empty folder, so this text has to come from the
    // settings saved above.
    EXPECT_EQ(info.GetObjectText(), "/srv/dump");
    info.SetObjectText("/srv/other");
    EXPECT_EQ(info.GetObjectText(), "/srv/other");
    EXPECT_EQ(ComClassInfo::FromClsid(QUuid::createUuid()).GetObjectText(), "");

    // The target starts out set, so the last check proves that a failed query clears it.
    std::shared_ptr<IObjectText> target = std::make_shared<FakeComponent>();
    EXPECT_EQ(QueryInterfaceInto(target, std::shared_ptr<IUnknown>()), E_NOINTERFACE);
    EXPECT_FALSE(target);
}

TEST(ComSupport, ParseDoubleInvariant)
{
    struct Case {
        const char* text;
        QChar point;
        double expected;
    };
    // The whole text must be a number, or the result is 0: leading spaces are skipped, but a
    // trailing space, a second point or the wrong decimal sign spoils it. D works as an exponent
    // letter, so 1.5D-1 is 0.15, and an overflow such as 1e999 gives 0, not infinity.
    const Case cases[] = {
        {"1.5", '.', 1.5},
        {"1,5", ',', 1.5},
        {"1,5", '.', 0},
        {"  -2.25", '.', -2.25},
        {"1.5e3", '.', 1500},
        {"1.5d3", '.', 1500},
        {"1.5D-1", '.', 0.15},
        {"+4", '.', 4},
        {"1.5 ", '.', 0},
        {"abc", '.', 0},
        {"", '.', 0},
        {"   ", '.', 0},
        {"1.2.3", '.', 0},
        {"1e999", '.', 0},
        {"--1", '.', 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ParseDoubleInvariant(c.text, c.point), c.expected) << c.text;
    // Two hundred digits still fit the range of a double, so the 0 here comes from the length of
    // the text and not from an overflow.
    EXPECT_EQ(ParseDoubleInvariant(QString(200, '1'), '.'), 0);
    EXPECT_EQ(ParseDoubleInvariant(QString()), 0);
    EXPECT_DOUBLE_EQ(ParseDoubleInvariant("2.5"), 2.5);
}
