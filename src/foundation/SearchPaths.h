// The search paths: where image, graphic and design files are looked for (three ordered folder
// lists) and four single folders, loaded from the profile at start and saved at exit.
#pragma once

#include <QString>
#include <QStringList>

// An ordered list of folders; two lists are equal when every pair of entries at the same place
// is equal without regard to case.
struct PathList {
    QStringList folders;

    friend bool operator==(const PathList& a, const PathList& b);
};

struct SearchPaths {
    PathList images;
    PathList graphics;
    PathList designs;
    QString designFiles;
    QString designGraphics;
    QString imageMasks;
    QString cd;

    void Load();
    void Save() const;
};

// The one record of the process.
SearchPaths& GetSearchPaths();

// A list from a profile section ("Count", then "Path1" ...), and back; writing deletes the values
// numbered past the new count.
PathList ReadPathList(const QString& section);
void WritePathList(const QString& section, const PathList& list);
