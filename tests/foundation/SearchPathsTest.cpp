/*
 * Checks that path lists and the search paths survive being written to the profile settings and
 * read back. The steps build on each other, as the shorter list is written over entries stored
 * earlier.
 */
#include "foundation/SearchPaths.h"

#include "platform/settings/Settings.h"

#include <gtest/gtest.h>

TEST(SearchPaths, ListsReadEveryCountedEntryAndWriteNoStaleOnes)
{
    const QString section = QStringLiteral("Paths\\Designs");
    settings::writeProfileInt(section, "Count", 3);
    settings::writeProfileString(section, "Path1", "/a");
    settings::writeProfileString(section, "Path3", "/c");
    const PathList read = ReadPathList(section);
    // Path2 was not stored, yet it keeps its place as an empty entry, so later paths do not move
    // up.
    EXPECT_EQ(read.folders, (QStringList{"/a", "", "/c"}));

    settings::writeProfileInt(section, "Count", 5);
    settings::writeProfileString(section, "Path4", "/d");
    settings::writeProfileString(section, "Path5", "/e");
    // Two entries replace five, so Path3 to Path5 must be removed, not just left uncounted.
    WritePathList(section, PathList{{"/x", "/y"}});
    EXPECT_EQ(settings::getProfileInt(section, "Count", -1), 2);
    EXPECT_EQ(settings::getProfileString(section, "Path2"), QStringLiteral("/y"));
    for (const char* gone : {"Path3", "Path4", "Path5"})
        EXPECT_EQ(settings::getProfileString(section, gone, "absent"), QStringLiteral("absent")) << gone;

    // Lists compare without regard to letter case, but their lengths must match.
    EXPECT_EQ((PathList{{"/Designs", "/b"}}), (PathList{{"/designs", "/B"}}));
    EXPECT_FALSE((PathList{{"/a"}}) == (PathList{{"/a", "/b"}}));

    SearchPaths paths;
    paths.designs = PathList{{"/srv/designs"}};
    paths.designFiles = QStringLiteral("/srv/files");
    paths.Save();
    SearchPaths loaded;
    loaded.Load();
    EXPECT_EQ(loaded.designs, paths.designs);
    EXPECT_EQ(loaded.designFiles, paths.designFiles);
    EXPECT_EQ(settings::getProfileString("Paths", "Design Files"), QStringLiteral("/srv/files"));
}
