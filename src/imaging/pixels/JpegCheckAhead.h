// JPEG files read and checked on threads of their own before a load asks for them: a print run
// names the picture files of the page it is about to write, and each load that places one takes
// its bytes and check instead of reading and checking the file on the page's thread, which
// meanwhile writes the rest of the page.
#pragma once

#include "imaging/pixels/BitmapCodec.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vekImage {

// A file as the look-ahead found it: its size and time when read, and, when it looked like a JPEG,
// its whole bytes and what checkJpegData answered for them.
struct JpegReadAhead {
    qint64 size = -1;
    QDateTime modified;
    bool looksLikeJpeg = false;
    QByteArray bytes;
    DecodeResult checked;
};

// While one lives, the process's loads of a file it was given (Bitmap's decode-when-needed load)
// take what it read; one at most is in use at a time (another made meanwhile reads for nobody and
// is given nothing). It reads on at most `threads` threads at once, and holds at most `held`
// files read and not yet taken, waiting for a load to take one before it reads more. When the
// files it read keep going untaken it stops reading: a job whose pictures come from elsewhere
// pays nothing for it. The reader threads are the process's: started as a look-ahead first asks
// for them, and kept, sleeping, for the next.
class JpegCheckAhead {
public:
    explicit JpegCheckAhead(int threads = 2, int held = 8);
    // The files being read are dropped as their reads end, the rest at once: it does not wait
    // for a read to end. No reader tells its owner anything once it is gone.
    ~JpegCheckAhead();
    JpegCheckAhead(const JpegCheckAhead&) = delete;
    JpegCheckAhead& operator=(const JpegCheckAhead&) = delete;

    // Told on a reader thread each time a file given becomes read: how many files it holds read
    // and how many of those given are still to read. Outside the look-ahead's lock (it may be
    // asked what it holds), and it should be brief: the reader reads nothing meanwhile.
    using FileRead = std::function<void(int held, int toRead)>;
    void setOnFileRead(FileRead notify);

    // The files the next loads ask for, in the order they ask: read and checked in that order by
    // the reader threads. What an earlier call gave that no load took is dropped.
    void readAhead(const std::vector<QString>& paths);
    // How many files it read that a load took; how many it read and dropped untaken; how many
    // it holds read and not yet taken.
    int taken() const;
    int dropped() const;
    int held() const;
    // How many of its files are being read now.
    int beingRead() const;
    // False once files it read went untaken long enough for it to stop reading.
    bool isReading() const;
    // Whether it holds the file read and found no JPEG a load can take checked (a picture of
    // another kind, a JPEG the check refused: CMYK, damaged): the load that takes it decodes the
    // file whole.
    bool holdsToDecode(const QString& path) const;

    // What the look-ahead in use read of the open file, when it was given its path and the file
    // still has the size and time it read; waits while the file is being read. The look-ahead
    // lets go of it: a second call answers nothing. Nothing when none is in use, or the file was
    // not given or not yet begun (the caller then reads it itself, as without a look-ahead).
    static std::optional<JpegReadAhead> take(const QFile& file) { return take(file.fileName(), file); }
    // The same for a file opened from its descriptor, which keeps no name.
    static std::optional<JpegReadAhead> take(const QString& path, const QFile& file);

    // How many reader threads the process started, for all its look-aheads together.
    static int readerThreads();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace vekImage
