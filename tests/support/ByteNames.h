// Folders and files named in bytes that are not UTF-8, as an old share or an archive from another
// system brings them: listed and removed by their bytes, which Qt's decoded names cannot reach.
#pragma once

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <utility>

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bytenames {

// Every name below the folder as the file system holds it, sorted; with `deep`, the names in
// sub-folders too, as "a/b".
inline QList<QByteArray> namesBelow(const QByteArray& folder, bool deep = false, const QByteArray& prefix = {})
{
    QList<QByteArray> names;
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            names << prefix + name;
            if (deep)
                names << namesBelow(folder + '/' + name, true, prefix + name + '/');
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Removes what is below the folder, by the bytes of its names (the folder itself stays).
inline void removeBelow(const QByteArray& folder)
{
    for (const QByteArray& name : namesBelow(folder)) {
        const QByteArray path = folder + '/' + name;
        ::chmod(path.constData(), 0700);
        ::nftw(
            path.constData(),
            [](const char* entry, const struct stat*, int, FTW*) {
                // What cannot go stays for the temporary folder's own removal to report.
                ::remove(entry);
                return 0;
            },
            16, FTW_DEPTH | FTW_PHYS);
    }
}

// Empties the folder by its bytes when it goes, so that a QTemporaryDir after it can go too
// (declare it after the QTemporaryDir).
class RemoveBelowAtEnd {
public:
    explicit RemoveBelowAtEnd(QByteArray folder) : m_folder(std::move(folder)) {}
    ~RemoveBelowAtEnd() { removeBelow(m_folder); }
    RemoveBelowAtEnd(const RemoveBelowAtEnd&) = delete;
    RemoveBelowAtEnd& operator=(const RemoveBelowAtEnd&) = delete;

private:
    QByteArray m_folder;
};

} // namespace bytenames
