/*
 * Makes the bitmap-dump servers found in shared libraries creatable by class id.
 * LoadBmpDumpPlugins walks the folders and hands each library to LoadBmpDumpPlugin, which judges
 * the metadata first, then loads the library, registers a creating function with the class factory
 * and writes the class's name and programmatic id to the settings registry. The loader then joins
 * a process-wide list, because the registered function keeps pointing into the library.
 */
#include "print/BmpDumpPlugins.h"

#include "foundation/PathHelpers.h"
#include "platform/settings/Settings.h"
#include "print/BmpDumpServer.h"

#include <QDir>
#include <QJsonObject>
#include <QLibrary>
#include <QLoggingCategory>
#include <QPluginLoader>
#include <QStandardPaths>

#include <memory>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(lcPlugins, "brackmoor.print.plugins")

// What the class registration of the platform held, so that the server's record reads its
// name and programmatic id as for any registered class.
void WriteClassRegistration(const BmpDumpPluginRecord& record)
{
    const QString key = QStringLiteral("CLSID\\") + com::guidToText(record.clsid);
    const auto put = [](const QString& path, const QString& text) {
        settings::RegistryKey k;
        if (settings::RegistryKey::open(settings::Root::ClassesRoot, path, true, &k) != settings::ERROR_SUCCESS)
            return;
        // An equal value is left alone, so a start with the same plug-ins as before writes
        // nothing. A key that cannot be opened is passed over without failing the load: the class
        // factory has the class by then.
        settings::RegistryValue old;
        if (k.queryValue(QString(), &old) == settings::ERROR_SUCCESS && old.toString() == text)
            return;
        k.setValue(QString(), settings::RegistryValue::fromString(text));
    };
    put(key, record.name);
    if (!record.progId.isEmpty())
        put(key + QStringLiteral("\\ProgID"), record.progId);
}

// The loaders of the libraries in use, kept for the process: server objects made from them may
// live on in the settings or a run, so no library is ever unloaded.
std::vector<std::unique_ptr<QPluginLoader>>& LoadersInUse()
{
    static std::vector<std::unique_ptr<QPluginLoader>> loaders;
    return loaders;
}

} // namespace

QStringList DefaultBmpDumpPluginFolders()
{
    // The program's own folder comes first, so its library wins when the user's folder holds
    // another with the same class id.
    QStringList folders{GetModuleFolder() + QStringLiteral("/plugins/bmpdump")};
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!data.isEmpty())
        folders.append(data + QStringLiteral("/Brackmoor/plugins/bmpdump"));
    return folders;
}

bool LoadBmpDumpPlugin(const QString& path, BmpDumpPluginRecord* record, QString* reason)
{
    auto loader = std::make_unique<QPluginLoader>(path);
    const auto give = [&](const QString& why) {
        *reason = why;
        return false;
    };
    // QPluginLoader reads the metadata without running the library, so a file with another
    // interface, no class id or a taken one is refused before any of its code executes.
    const QJsonObject meta = loader->metaData();
    if (meta.isEmpty())
        return give(loader->errorString());
    if (meta.value(QStringLiteral("IID")).toString() != QLatin1String(BRACKMOOR_BMPDUMP_PLUGIN_IID))
        return give(
            QStringLiteral("it implements %1, not %2")
                .arg(meta.value(QStringLiteral("IID")).toString(), QLatin1String(BRACKMOOR_BMPDUMP_PLUGIN_IID)));
    const QJsonObject own = meta.value(QStringLiteral("MetaData")).toObject();
    const QUuid clsid(own.value(QStringLiteral("ClassId")).toString());
    if (clsid.isNull())
        return give(QStringLiteral("its metadata names no class id"));
    if (com::ClassFactory::instance().isRegistered(clsid))
        return give(QStringLiteral("its class %1 is registered already").arg(com::guidToText(clsid)));
    // Only here is the library loaded and its root object made. A null root is a load failure,
    // which the loader explains; a root of another type fails the cast instead.
    QObject* root = loader->instance();
    auto* plugin = qobject_cast<BmpDumpPlugin*>(root);
    if (!plugin)
        return give(root ? QStringLiteral("its root object is not a bitmap-dump plug-in") : loader->errorString());

    // Filled in only after the last check, so a refused library leaves the caller's record
    // untouched.
    record->path = path;
    record->clsid = clsid;
    record->name = own.value(QStringLiteral("Name")).toString();
    record->progId = own.value(QStringLiteral("ProgId")).toString();
    // The function holds a bare pointer to the root object, which is valid only while the library
    // stays loaded.
    com::ClassFactory::instance().registerClass(clsid, record->name, [plugin]() { return plugin->CreateServer(); },
                                                {kBmpDumpCategory});
    WriteClassRegistration(*record);
    LoadersInUse().push_back(std::move(loader));
    return true;
}

QList<BmpDumpPluginRecord> LoadBmpDumpPlugins(const QStringList& folders)
{
    QList<BmpDumpPluginRecord> loaded;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        if (!dir.exists())
            continue;
        // Sorted by name, so of two libraries in one folder with the same class id the first by
        // name is kept.
        const QStringList files = dir.entryList(QDir::Files | QDir::Readable, QDir::Name);
        for (const QString& file : files) {
            const QString path = dir.filePath(file);
            // Judged by the file name's suffix alone; other files are passed over without a
            // warning.
            if (!QLibrary::isLibrary(path))
                continue;
            BmpDumpPluginRecord record;
            QString reason;
            if (LoadBmpDumpPlugin(path, &record, &reason))
                loaded.append(record);
            else
                qCWarning(lcPlugins).noquote() << "Printer plug-in" << path << "skipped:" << reason;
        }
    }
    return loaded;
}
