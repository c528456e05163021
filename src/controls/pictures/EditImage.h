// The outside image editor: pictures handed to the program the user configured (any program that
// takes file paths as arguments), a small dialog that waits until the user says editing is done,
// and then which of the files changed, loaded again.
#pragma once

#include "imaging/pixels/Bitmap.h"

#include <QDialog>
#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

class QPushButton;

// The files of one edit; the temporary ones made for pictures in memory are deleted by Clear.
class TempFileList {
public:
    struct Entry {
        bool owned = false;
        QString path;
        std::optional<std::filesystem::file_time_type> before;
        std::optional<std::filesystem::file_time_type> after;
    };

    // Deletes the file of every owned entry (failures ignored) and empties the list.
    void Clear();

    int count() const { return int(m_entries.size()); }
    const Entry& entry(int index) const { return m_entries.at(std::size_t(index)); }

protected:
    std::vector<Entry> m_entries;
};

class CEditImage : public TempFileList {
public:
    // The wait dialog: the user closes it when done with the editor.
    class CWaitDlg : public QDialog {
    public:
        explicit CWaitDlg(QWidget* parent);
        QPushButton* continueButton() const { return m_continue; }

    private:
        QPushButton* m_continue;
    };

    // Clears what the caller did not: no temporary picture outlives its edit.
    ~CEditImage();

    // An existing file, edited in place and never deleted.
    void AddFile(const QString& path);
    // Writes the picture to a new temporary TIFF. A picture that cannot be written is reported
    // here, false is returned, and Edit will not start the editor.
    bool AddImage(vekImage::IBitmap& image);
    // Starts the editor ("EditImageEXE" of the options) on every file and waits in the wait
    // dialog, window-modal over `parent`, until the user presses Continue. False when the editor
    // was not started (its failure is shown).
    bool Edit(QWidget* parent);
    // The picture of a file whose modification time changed during Edit, loaded in full; null
    // when it did not change or does not load.
    vekImage::BitmapPtr GetEditedImage(int index) const;

private:
    bool m_saveFailed = false;
};
