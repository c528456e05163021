// A colour transform of the engine's callback made on Little CMS: from a source profile to a
// destination profile, optionally through a proof profile. One object serves every pixel format
// the engine hands it (ARGB32, premultiplied ARGB32, RGBA64, ...) with a Little CMS transform
// per format made on first use; all of them are made without Little CMS's one-pixel cache, so
// that one object may convert on several threads at once.
#pragma once

#include "colour/IcmCache.h"

#include <QImage>

#include <map>
#include <mutex>

namespace colour {

class LcmsTransform final : public vekImage::IColourTransform {
public:
    // Fails (null, with the reason) when Little CMS cannot join the profiles.
    static std::shared_ptr<LcmsTransform> create(IcmSpace source, IcmSpace destination, IcmSpace proof, int intent,
                                                 std::uint32_t flags, QString& error);
    ~LcmsTransform() override;

    void apply(QImage& image) const override;
    QColor apply(const QColor& colour) const override;

    // The Little CMS transform for a pixel format (TYPE_*), copying its extra channel or not,
    // made on first request; null when the profiles cannot serve that format.
    void* handleFor(std::uint32_t format, bool copyAlpha) const;

    const IcmSpace& source() const { return m_source; }
    const IcmSpace& destination() const { return m_destination; }
    const IcmSpace& proof() const { return m_proof; }

    // The Little CMS flags for an intent and our flags: black-point compensation goes with
    // relative colorimetric (as photographic output expects: shadows keep their detail).
    static std::uint32_t lcmsFlags(int intent, std::uint32_t flags);
    // The same for the pixels of a QImage format: the alpha channel is copied only where the
    // format carries one.
    static std::uint32_t lcmsFlagsFor(int intent, std::uint32_t flags, QImage::Format format);

private:
    LcmsTransform(IcmSpace source, IcmSpace destination, IcmSpace proof, int intent, std::uint32_t flags);
    void* makeHandle(std::uint32_t inFormat, std::uint32_t outFormat, bool copyAlpha) const;

    IcmSpace m_source;
    IcmSpace m_destination;
    IcmSpace m_proof;
    int m_intent;
    std::uint32_t m_flags;
    mutable std::mutex m_mutex;
    mutable std::map<std::pair<std::uint32_t, bool>, void*> m_handles;
};

// Little CMS keeps no lock of its own around reading a profile while a transform is made from it.
std::mutex& lcmsCreationMutex();

} // namespace colour
