// Bitmap-dump servers in shared libraries: the plug-in interface a library implements, and the
// loader that finds the libraries in the plug-in folders and registers each server in the
// class factory under the bitmap-dump category, where the Print setup dialog lists them.
#pragma once

#include "platform/com/ComObject.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

// Versioned: a library built against another version of the server interfaces is not loaded.
#define BRACKMOOR_BMPDUMP_PLUGIN_IID "com.brackmoor.BmpDumpServer/1"

// The root object of a plug-in library. Its metadata ("MetaData" of Q_PLUGIN_METADATA) holds
// "ClassId" (the server's class id in braces), "Name" and "ProgId".
class BmpDumpPlugin {
public:
    virtual ~BmpDumpPlugin() = default;
    // A new server object, answering at least the main and format roles.
    virtual com::UnknownPtr CreateServer() = 0;
};
Q_DECLARE_INTERFACE(BmpDumpPlugin, BRACKMOOR_BMPDUMP_PLUGIN_IID)

struct BmpDumpPluginRecord {
    QString path;
    QUuid clsid;
    QString name;
    QString progId;
};

// The folders searched: "plugins/bmpdump" beside the program, then the user's data folder's.
QStringList DefaultBmpDumpPluginFolders();
// Loads every library of the folders that carries our interface; a file that does not load,
// has another interface or lacks a class id is skipped with a warning naming it. Each server
// is registered in the class factory (class id, name, category) and its name and programmatic
// id in the class registration, where the settings find them. A class id registered already
// keeps its first library. Answers the servers registered by this call.
QList<BmpDumpPluginRecord> LoadBmpDumpPlugins(const QStringList& folders);
// Loads one library; false (with the reason) when it is skipped.
bool LoadBmpDumpPlugin(const QString& path, BmpDumpPluginRecord* record, QString* reason);
