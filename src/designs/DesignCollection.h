// The design collection: every design file in the design folders, filed by name into one
// collection per family, with pack layouts and plates entered into the pack catalog. Rescans
// mark and sweep, reading only files whose write time changed; designs are opened on first use
// and hand out clones of their composites.
#pragma once

#include "designs/Design.h"

#include <QFileSystemWatcher>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

// Fired on the application's event source after a rescan that changed anything.
class DesignsChange : public Event {};

// One design file as the last scan found it.
struct DesignFileRecord {
    QString path;          // canonical
    QString folder;        // sub-folder below the scanned folder, parts joined with '/'
    std::int64_t writeTime = 0;   // nanoseconds since the epoch
    int kind = -1;         // -1: not a design (damaged, or marked as none)
    DesignHeader header;
    bool compoundPack = false;
    bool seen = false;
    std::uint64_t order = 0;      // registration order: the first file registered keeps a name
    DesignPtr design;      // opened on first use
};

struct DesignEntry {
    QString name;          // the file title
    QString description;
    QString file;
    QString folder;
    QString key, priceCode, sizeCode;
    std::uint8_t flag = 0;
    std::shared_ptr<DesignFileRecord> record;
};

class CDesigns {
public:
    bool HasDesign(const QString& name) const { return find(name) != nullptr; }
    // A new composite on every call: a clone of the design's own, sharing its pixels. An absent
    // name is E_INVALIDARG.
    CompositePtr GetDesign(const QString& name);
    // With two orientation versions: the first when `first`, else the second.
    CompositePtr GetDesignFor(const QString& name, bool first);
    // The design itself, opened on first use.
    DesignPtr FindDesign(const QString& name);
    bool IsDesignUsable(const QString& name);
    QString GetDescription(const QString& name) const;
    QString GetKey(const QString& name) const;
    QString GetPriceCode(const QString& name) const;
    QString GetSizeCode(const QString& name) const;
    std::uint8_t GetFlag(const QString& name) const;

    int GetCount() const { return int(m_entries.size()); }
    const DesignEntry& GetAt(int index) const { return m_entries.at(std::size_t(index)); }
    QStringList Names() const;

    // A name already held keeps its file.
    bool Add(const DesignEntry& entry);
    void RemoveAll();

private:
    const DesignEntry* find(const QString& name) const;
    const DesignEntry& require(const QString& name) const;
    DesignPtr open(const DesignEntry& entry);

    std::vector<DesignEntry> m_entries;
    std::map<QString, std::size_t> m_byName;   // case-folded
};

class DesignCollection {
public:
    DesignCollection();
    ~DesignCollection();

    static DesignCollection& instance();

    CDesigns& PackLayouts() { return m_packLayouts; }
    CDesigns& PackPlates() { return m_packPlates; }
    CDesigns& Plates1() { return m_plates1; }
    CDesigns& Plates2() { return m_plates2; }
    CDesigns& Family(int kind);

    // Search folders: mode 1 takes the list, mode 2 a text of tab-separated folders. Relative
    // folders are taken from the program's folder.
    void SetSearchPaths(const QStringList& folders) { m_mode = 1; m_searchPaths = folders; }
    void SetSearchPathText(const QString& text) { m_mode = 2; m_searchText = text; }
    void SetProgramFolder(const QString& folder) { m_programFolder = folder; }
    void SetWatching(bool watch);
    bool IsWatching() const { return m_watch; }
    QStringList WatchedFolders() const;

    // Mark and sweep; true when anything changed.
    bool Rescan(bool fullReset);
    // A new template folder rescans from scratch; the same one again does nothing.
    void RescanAndNotify(const QString& templateFolder);
    void OnPathsChanged();
    // What the watcher's debounce timer runs.
    void OnFolderChanged();
    void Clear();

    const std::unordered_map<QString, std::shared_ptr<DesignFileRecord>>& Files() const { return m_files; }

private:
    void scanFolder(const QString& folder, const QString& prefix);
    void registerFile(const QString& path, const QString& prefix, std::int64_t writeTime);
    void refile();
    void notifyIfChanged(bool changed);
    void watchFolder(const QString& canonical);

    CDesigns m_packLayouts, m_packPlates, m_plates1, m_plates2;
    CDesigns m_families[11];
    std::unordered_map<QString, std::shared_ptr<DesignFileRecord>> m_files;
    std::uint64_t m_nextOrder = 0;
    bool m_changed = false;
    std::set<QString> m_visited;
    QString m_templateFolder;
    bool m_templateFolderSet = false;
    int m_mode = 1;
    QStringList m_searchPaths;
    QString m_searchText;
    QString m_programFolder;
    bool m_watch = false;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    QTimer m_debounce;
    QStringList m_watchList;
};

// The shell's entry points: the pack catalog and the watcher at start, and their end at exit.
void LoadDesignCatalog();
void CloseDesignCatalog();

CDesigns& GetPackLayoutDesigns();
CDesigns& GetPackPlateDesigns();
CDesigns& GetGroupDesigns();
CDesigns& GetCompositePageDesigns();
CDesigns& GetCompositeBlockDesigns();
CDesigns& GetCompositeBoardDesigns();
CDesigns& GetSubjectStripDesigns();
CDesigns& GetFolderHeaderDesigns();
