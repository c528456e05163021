/*
 * Moves the field and tag sets between memory, an archive and the user's profile. Write and Read
 * pass through the sets in one fixed order, and the schema word tells whether image tags follow.
 * The profile's defaults are loaded at the first request, held in one static object and handed out
 * by reference until ResetDefaultDetails drops them.
 */
#include "details/DetailsDefinitions.h"

#include "foundation/Archive.h"
#include "platform/settings/Settings.h"

#include <optional>

namespace {

void assignIds(DetailsFields& fields)
{
    bool missing = false;
    // A first pass only looks for an empty id, so that a set with all its ids is left untouched
    // instead of being rebuilt.
    for (int i = 0; i < fields.GetCount() && !missing; ++i)
        missing = fields.GetAt(i).id.isEmpty();
    if (!missing)
        return;
    DetailsFields renewed;
    // GetAt gives const references, so the set is built anew rather than edited. Add also enters
    // each definition in the id index under its new id.
    for (int i = 0; i < fields.GetCount(); ++i) {
        FieldDefinition definition = fields.GetAt(i);
        if (definition.id.isEmpty())
            definition.id = NewGuidString();
        renewed.Add(definition);
    }
    fields = renewed;
}

const QString kSection = QStringLiteral("General\\Details");

// Reads one profile value into target with reader; false when the value is absent or failed.
template <class Target>
bool readProfileValue(const QString& entry, Target& target)
{
    QByteArray bytes;
    if (!settings::getProfileBinary(kSection, entry, &bytes))
        return false;
    try {
        vek::ArchiveMemory archive(bytes.data(), std::uint32_t(bytes.size()));
        target.Read(archive);
        return true;
    } catch (const std::exception&) {
        // A damaged value and an absent one look the same to the caller, but the damaged one may
        // have filled part of the target.
        return false;
    }
}

void addDefaultItemFields(DetailsFields& items)
{
    const struct {
        const char* name;
        std::int32_t type;
        std::int32_t special;
    } defaults[] = {
        {"Lastname", FieldTypeText, SpecialLastName},
        {"Firstname", FieldTypeText, SpecialFirstName},
        {"ID", FieldTypeText, SpecialUnique},
        {"Birthdate", FieldTypeDate, SpecialBirthdate},
    };
    // Add throws on a name or role already in the set, hence the check before it. If reading
    // "Items" broke off after Lastname, that one stays and the other three are added.
    for (const auto& entry : defaults) {
        FieldDefinition definition;
        definition.id = NewGuidString();
        definition.name = QString::fromLatin1(entry.name);
        definition.type = entry.type;
        definition.special = entry.special;
        // A failed "Items" value may have left some of these names or roles behind.
        if (!items.ContainsName(definition.name) && !items.ContainsSpecial(definition.special))
            items.Add(definition);
    }
}

std::optional<DetailsDefinitions>& defaults()
{
    // An empty optional means not loaded yet, which differs from loaded with empty sets.
    static std::optional<DetailsDefinitions> loaded;
    return loaded;
}

} // namespace

vek::Archive& DetailsDefinitions::Write(vek::Archive& archive) const
{
    const bool withImageTags = ImageTags != DetailsTags();
    archive.WriteWord(withImageTags ? 0x0200 : 0x0100);
    // Nothing in the stream marks which set comes next, so this order must stay the same as in
    // Read.
    File.Write(archive);
    Folders.Write(archive);
    Items.Write(archive);
    Images.Write(archive);
    FolderTags.Write(archive);
    ItemTags.Write(archive);
    if (withImageTags)
        ImageTags.Write(archive);
    return archive;
}

vek::Archive& DetailsDefinitions::Read(vek::Archive& archive)
{
    const std::uint16_t schema = archive.ReadWord();
    if (!SchemaIs(schema, 0x01) && !SchemaIs(schema, 0x02))
        ThrowBadSchema("DocumentDetails.cpp", 88);
    File.Read(archive);
    Folders.Read(archive);
    Items.Read(archive);
    Images.Read(archive);
    FolderTags.Read(archive);
    ItemTags.Read(archive);
    // In an older stream nothing of this object follows the item tags; reading on would take bytes
    // that belong to whatever comes next. ImageTags is not reset, so start from a new object to
    // get exactly what was written.
    if (SchemaIs(schema, 0x02))
        ImageTags.Read(archive);
    return archive;
}

void DetailsDefinitions::AssignMissingIds()
{
    assignIds(File);
    assignIds(Folders);
    assignIds(Items);
    assignIds(Images);
}

void LoadDefaultDetails(DetailsDefinitions& definitions)
{
    if (!readProfileValue(QStringLiteral("Items"), definitions.Items))
        addDefaultItemFields(definitions.Items);
    readProfileValue(QStringLiteral("File"), definitions.File);
    readProfileValue(QStringLiteral("Folders"), definitions.Folders);
    readProfileValue(QStringLiteral("FolderTags"), definitions.FolderTags);
    readProfileValue(QStringLiteral("ItemTags"), definitions.ItemTags);
    readProfileValue(QStringLiteral("Images"), definitions.Images);
    readProfileValue(QStringLiteral("ImageTags"), definitions.ImageTags);
}

const DetailsDefinitions& GetDefaultDetails()
{
    std::optional<DetailsDefinitions>& loaded = defaults();
    if (!loaded) {
        // Filled in a local and stored only once complete, so a failed load never passes for the
        // loaded defaults.
        DetailsDefinitions definitions;
        try {
            LoadDefaultDetails(definitions);
            loaded = definitions;
        } catch (const std::exception&) {
            // Kept as far as filled for this request; the next request loads again.
            static DetailsDefinitions partial;
            // The next failed load overwrites this object, and with it what earlier callers see
            // through their reference.
            partial = definitions;
            return partial;
        }
    }
    return *loaded;
}

// References handed out by GetDefaultDetails from the stored defaults must not be used after this.
void ResetDefaultDetails() { defaults().reset(); }
