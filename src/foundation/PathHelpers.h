// Path splitting and joining, folder creation, full paths, the program's folder and the folder
// choice.
//
// Paths stored by the program may come from Windows, so '\' and '/' both count as separators
// (and ':' too where a drive letter may end the folder part). Where a separator is added, it is
// the one the path already uses, else the platform's '/'.
#pragma once

#include <QString>

// The path with a separator appended, unless it is empty or already ends with '\' or '/'.
QString AppendBackslash(const QString& path);

// The text before the last '\', '/' or ':' (never the first character); empty when there is none.
QString GetFolderOfPath(const QString& path);

// The text after the last '\', '/' or ':' before the final character, so that a path ending in
// a separator gives its last folder name with that separator; the whole path when there is none.
QString GetFileNameOfPath(const QString& path);

// The file name without its extension; a name whose only '.' is its first character keeps it.
QString GetFileTitleOfPath(const QString& path);

// The text after the last '.' of the file name at its index 1 or later; empty when there is none.
QString GetFileExtension(const QString& path);

// Folder and name with exactly one separator between them (none added after a drive's ':').
QString JoinPath(const QString& folder, const QString& name);

// A text for an output file name (typed, or from a page's values) that can neither leave the
// output folder nor trouble a file system: separators, reserved characters ("\"\\/:|><?*") and
// control characters become '_', and a text that is "." or ".." becomes "_".
QString CleanFileNameText(QString text);

// A title as the body of a file name in an output folder: cut after its last '.', then cleaned
// as CleanFileNameText cleans a typed text.
QString OutputTitleOfJob(const QString& jobTitle);

// Moves the part after the last '\', '/' or ':' into file; path keeps the folder with its
// separator.
void SplitFolderAndFile(QString& path, QString& file);

// Creates every missing folder along the path, the last component included. A drive root
// ("C:\") or a UNC server ("\\server\") is taken as existing; false for a UNC name without a
// separator after the server, and at the first folder that cannot be created.
bool CreateFolderPath(const QString& path);

// Whether the folder is the one its name leads to. A name the file system holds in bytes that are
// not UTF-8 reaches the program with U+FFFD in their place, and by that name the program would
// reach, or make, another folder beside it. False where a folder on the path is such a name (or
// cannot be told from one), with why in words naming the folder; true for a folder that does
// not exist yet only where making it makes no twin.
bool FolderNameIsKept(const QString& folder, QString* why = nullptr);

// Replaces the path by its full, clean path (relative paths against the current folder,
// '\' read as '/'); false for an empty path.
bool CanonicalizePath(QString& path);

// The folder of the running program, without a final separator (but "/" for the root).
QString GetModuleFolder();

// Asks the user for a folder, starting at initialFolder, through the user-prompt layer (whose
// dialog belongs to the main window). The initial folder when the user cancels or the choice
// is not a folder of the file system.
QString BrowseForFolder(const QString& initialFolder, const QString& title);
