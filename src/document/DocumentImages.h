// What the document offers around its images beyond Document.h: the sink through which the
// engine reports its work on the document's bitmaps, and the map of Windows drives and shares
// through which stored image paths are found on this system.
#pragma once

#include "imaging/pixels/Bitmap.h"

#include <QString>

#include <atomic>
#include <functional>
#include <map>

// The engine calls progress on the thread that does the work; the sink never runs an event loop
// of its own (handlers reached from one could change the job under the bitmap). A progress
// handler (the shell's, to repaint a progress display) sees each report; cancel() stops the
// work in progress, which then fails.
class DocumentBitmapEvents final : public vekImage::IBitmapEvents {
public:
    using ProgressHandler = std::function<void(vekImage::BitmapTask task, int done, int total)>;

    bool progress(vekImage::BitmapTask task, int done, int total) override;

    void setProgressHandler(ProgressHandler handler) { m_handler = std::move(handler); }
    void cancel() { m_cancelled.store(true); }
    // Made before each new piece of work.
    void reset() { m_cancelled.store(false); }
    bool isCancelled() const { return m_cancelled.load(); }

private:
    ProgressHandler m_handler;
    std::atomic<bool> m_cancelled{false};
};

// Profile section "Paths\Drives": a drive ("D:") or a share ("\\server\share") of the system
// the job was made on, and the folder that stands for it here. Keys compare without regard to
// case. Empty by default.
std::map<QString, QString> LoadImageDriveMap();
void SaveImageDriveMap(const std::map<QString, QString>& map);
