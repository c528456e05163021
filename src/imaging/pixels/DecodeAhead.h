// A picture file decoded whole on a thread of its own while the thread that will load it keeps
// its windows answering: a print run names the next file whose load would decode it (a PNG, a
// JPEG the check-ahead could not pass), waits with its event loop turning, and the load that then
// asks for the file with the same options takes the decoded pixels instead of decoding again.
#pragma once

#include "imaging/pixels/BitmapCodec.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vekImage {

// While one lives, the process's loads of the file it decodes (Bitmap::loadFile) take what it
// decoded; one at most is in use at a time (another made meanwhile decodes for nobody and hands
// nothing over). It decodes one file at a time: a camera-size picture is some 96 MB decoded, and
// what it holds is on top of what the loads keep. The decoding threads are the process's, kept
// sleeping for the next, and joined as the process exits.
class DecodeAhead {
public:
    DecodeAhead();
    // A decode in hand is left to end on its thread, its pixels dropped as it ends; the owner
    // waits for it only while it is being told of one decoded.
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // What Bitmap::loadFile decodes a file with for a bitmap of this draft limit (0: the whole
    // picture): the options a decode ahead must be given for its load to take it.
    static DecodeOptions loadOptions(std::int64_t draftBytes);

    // Told on the decoding thread when a decode given ends, outside the hand-over's lock; brief.
    void setOnDecoded(std::function<void()> notify);

    // Begins decoding the file with these options (their progress is not told: the decode runs on
    // another thread). What an earlier call gave and no load took is dropped; a decode of it still
    // running ends on its own and its pixels go.
    void decode(const QString& path, const DecodeOptions& options);
    // True when no decode it was given is still running (none given, ended, taken or dropped).
    bool isDecoded() const;
    // How many decodes a load took; how many ended or were left untaken.
    int taken() const;
    int dropped() const;

    // What the hand-over in use decoded of the file, when it was given this path with the same
    // options and the file still has the size and time it had when the decode began; waits while
    // it is being decoded. The hand-over lets go of it: a second call answers nothing. Nothing when
    // none is in use, the decode was not begun (the caller then decodes it itself, as without a
    // hand-over) or ended cancelled; asked with other options, it keeps the decode for its load.
    static std::optional<DecodeResult> take(const QString& path, const DecodeOptions& options);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace vekImage
