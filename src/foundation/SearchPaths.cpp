/*
 * Moves the folder lists and single folders between memory and the profile. Load and Save go
 * through the same section and value names, so a name changed in one must change in the other.
 * Each list has a section of its own below the common one, where a count says how many numbered
 * values belong to it.
 */
#include "foundation/SearchPaths.h"

#include "platform/settings/Settings.h"

#include <algorithm>

namespace {

const QString kPaths = QStringLiteral("Paths");

QString listSection(const char* category)
{
    return kPaths + QLatin1Char('\\') + QLatin1String(category);
}

QString pathKey(int i)
{
    return QStringLiteral("Path%1").arg(i);
}

} // namespace

bool operator==(const PathList& a, const PathList& b)
{
    // Compared first, so that the loop's index is valid in both lists.
    if (a.folders.size() != b.folders.size())
        return false;
    for (qsizetype i = 0; i < a.folders.size(); ++i)
        if (a.folders[i].compare(b.folders[i], Qt::CaseInsensitive) != 0)
            return false;
    return true;
}

PathList ReadPathList(const QString& section)
{
    PathList list;
    // A count edited by hand into the millions would keep start-up reading for ever.
    constexpr int kMostPaths = 1000;
    const int count = std::min(settings::getProfileInt(section, QStringLiteral("Count"), 0), kMostPaths);
    // Values are numbered from 1; a count of zero or less gives an empty list.
    for (int i = 1; i <= count; ++i)
        list.folders << settings::getProfileString(section, pathKey(i));
    return list;
}

void WritePathList(const QString& section, const PathList& list)
{
    // Read before the new count replaces it: with 5 stored and 3 to write, Path4 and Path5 are
    // deleted below.
    const int oldCount = settings::getProfileInt(section, QStringLiteral("Count"), 0);
    const int count = int(list.folders.size());
    for (int i = 1; i <= count; ++i)
        settings::writeProfileString(section, pathKey(i), list.folders[i - 1]);
    // Written after the paths, so that a growing list's count does not cover values not yet
    // written.
    settings::writeProfileInt(section, QStringLiteral("Count"), count);
    if (oldCount > count) {
        settings::RegistryKey key;
        // When the key cannot be opened the old values stay, but ReadPathList stops at the count
        // and does not reach them.
        if (settings::RegistryKey::open(settings::Root::CurrentUser, settings::profilePath(section), false, &key)
            == settings::ERROR_SUCCESS) {
            for (int i = count + 1; i <= oldCount; ++i)
                key.deleteValue(pathKey(i));
        }
    }
}

SearchPaths& GetSearchPaths()
{
    // Built at the first call, with empty lists and folders until Load fills them.
    static SearchPaths paths;
    return paths;
}

void SearchPaths::Load()
{
    images = ReadPathList(listSection("Images"));
    graphics = ReadPathList(listSection("Graphics"));
    designs = ReadPathList(listSection("Designs"));
    designFiles = settings::getProfileString(kPaths, QStringLiteral("Design Files"));
    designGraphics = settings::getProfileString(kPaths, QStringLiteral("Design Graphics"));
    imageMasks = settings::getProfileString(kPaths, QStringLiteral("Image Masks"));
    cd = settings::getProfileString(kPaths, QStringLiteral("CD"));
}

void SearchPaths::Save() const
{
    WritePathList(listSection("Images"), images);
    WritePathList(listSection("Graphics"), graphics);
    WritePathList(listSection("Designs"), designs);
    settings::writeProfileString(kPaths, QStringLiteral("Design Files"), designFiles);
    settings::writeProfileString(kPaths, QStringLiteral("Design Graphics"), designGraphics);
    settings::writeProfileString(kPaths, QStringLiteral("Image Masks"), imageMasks);
    settings::writeProfileString(kPaths, QStringLiteral("CD"), cd);
}
