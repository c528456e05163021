#include "colour/LcmsTransform.h"

#include <lcms2.h>

#include <QColor>
#include <QImage>
#include <QRgba64>

namespace colour {

std::mutex& lcmsCreationMutex()
{
    static std::mutex mutex;
    return mutex;
}

namespace {

constexpr std::uint32_t kFloatRgb = TYPE_RGB_FLT;

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr std::uint32_t kArgb32 = TYPE_BGRA_8;
constexpr std::uint32_t kArgb32Premul = TYPE_BGRA_8_PREMUL;
#else
constexpr std::uint32_t kArgb32 = TYPE_ARGB_8;
constexpr std::uint32_t kArgb32Premul = TYPE_ARGB_8_PREMUL;
#endif

// The Little CMS format that reads a QImage format in place; 0 when there is none.
std::uint32_t lcmsFormatOf(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return kArgb32;
    case QImage::Format_ARGB32_Premultiplied:
        return kArgb32Premul;
    case QImage::Format_RGB888:
        return TYPE_RGB_8;
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
        return TYPE_RGBA_8;
    case QImage::Format_RGBA8888_Premultiplied:
        return TYPE_RGBA_8_PREMUL;
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
        return TYPE_RGBA_16;
    // Little CMS 2.14 packs premultiplied 16-bit pixels wrongly (a mid red comes out white):
    // apply() converts those itself.
    default:
        return 0;
    }
}

} // namespace

std::uint32_t LcmsTransform::lcmsFlags(int intent, std::uint32_t flags)
{
    std::uint32_t out = cmsFLAGS_NOCACHE;
    if (intent == 1)
        out |= cmsFLAGS_BLACKPOINTCOMPENSATION;
    if (flags & IcmSoftProof)
        out |= cmsFLAGS_SOFTPROOFING;
    return out;
}

std::uint32_t LcmsTransform::lcmsFlagsFor(int intent, std::uint32_t flags, QImage::Format format)
{
    // Copying the extra channel costs about a fifth of the transform: opaque layouts only carry
    // padding, which an in-place transform leaves as it was anyway.
    const std::uint32_t out = lcmsFlags(intent, flags);
    return QImage::toPixelFormat(format).alphaUsage() == QPixelFormat::UsesAlpha ? out | cmsFLAGS_COPY_ALPHA : out;
}

LcmsTransform::LcmsTransform(IcmSpace source, IcmSpace destination, IcmSpace proof, int intent, std::uint32_t flags)
    : m_source(std::move(source)), m_destination(std::move(destination)), m_proof(std::move(proof)), m_intent(intent),
      m_flags(flags)
{
}

LcmsTransform::~LcmsTransform()
{
    for (auto& [format, handle] : m_handles)
        if (handle)
            cmsDeleteTransform(handle);
}

std::shared_ptr<LcmsTransform> LcmsTransform::create(IcmSpace source, IcmSpace destination, IcmSpace proof, int intent,
                                                     std::uint32_t flags, QString& error)
{
    auto describe = [&](const QString& what) {
        error = what;
        return nullptr;
    };
    if (!source || !destination)
        return describe(QStringLiteral("No colour profile to convert with"));
    if (source->colourSpace() != cmsSigRgbData)
        return describe(QStringLiteral("The colour profile \"%1\" does not describe RGB data").arg(source->name()));
    if (destination->colourSpace() != cmsSigRgbData)
        return describe(QStringLiteral("The colour profile \"%1\" does not describe RGB data").arg(destination->name()));
    if ((flags & IcmSoftProof) && !proof)
        return describe(QStringLiteral("No proof profile to soft-proof with"));
    std::shared_ptr<LcmsTransform> transform(new LcmsTransform(std::move(source), std::move(destination),
                                                               (flags & IcmSoftProof) ? std::move(proof) : IcmSpace(),
                                                               intent, flags));
    // The 8-bit transform is the one every page needs: making it now tells at once whether the
    // profiles can be joined.
    if (!transform->handleFor(kArgb32, false)) {
        const IcmSpace& p = transform->m_proof;
        return describe(QStringLiteral("Little CMS cannot convert from \"%1\" to \"%2\"%3")
                            .arg(transform->m_source->name(), transform->m_destination->name(),
                                 p ? QStringLiteral(" proofing \"%1\"").arg(p->name()) : QString()));
    }
    return transform;
}

void* LcmsTransform::makeHandle(std::uint32_t inFormat, std::uint32_t outFormat, bool copyAlpha) const
{
    const std::lock_guard creation(lcmsCreationMutex());
    std::uint32_t flags = lcmsFlags(m_intent, m_flags);
    if (copyAlpha)
        flags |= cmsFLAGS_COPY_ALPHA;
    // Deep pixels through the default 33-point grid lose up to three levels near black, where
    // the output curves are steep; the finer grid keeps them within one.
    if (T_BYTES(inFormat) != 1)
        flags |= cmsFLAGS_HIGHRESPRECALC;
    if (m_proof)
        return cmsCreateProofingTransform(m_source->handle(), inFormat, m_destination->handle(), outFormat,
                                          m_proof->handle(), lcmsIntent(m_intent), INTENT_RELATIVE_COLORIMETRIC, flags);
    return cmsCreateTransform(m_source->handle(), inFormat, m_destination->handle(), outFormat, lcmsIntent(m_intent),
                              flags);
}

void* LcmsTransform::handleFor(std::uint32_t format, bool copyAlpha) const
{
    const std::lock_guard lock(m_mutex);
    const std::pair key(format, copyAlpha);
    auto it = m_handles.find(key);
    if (it != m_handles.end())
        return it->second;
    void* handle = makeHandle(format, format, copyAlpha);
    m_handles.emplace(key, handle);
    return handle;
}

void LcmsTransform::apply(QImage& image) const
{
    if (image.isNull())
        return;
    if (image.format() == QImage::Format_RGBA64_Premultiplied) {
        // Qt 6.4 premultiplies the alpha itself when converting RGBA64 back, so the way back is ours.
        QImage straight = image.convertToFormat(QImage::Format_RGBA64);
        apply(straight);
        for (int y = 0; y < image.height(); ++y) {
            const auto* in = reinterpret_cast<const QRgba64*>(straight.constScanLine(y));
            auto* out = reinterpret_cast<QRgba64*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                out[x] = in[x].premultiplied();
        }
        return;
    }
    std::uint32_t format = lcmsFormatOf(image.format());
    if (!format) {
        // Other layouts go through the nearest one we convert in place, and back.
        const QImage::Format original = image.format();
        const bool deep = image.depth() > 32;
        const QImage::Format work = deep ? QImage::Format_RGBA64
                                         : (image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        QImage converted = image.convertToFormat(work);
        apply(converted);
        image = converted.convertToFormat(original);
        return;
    }
    void* handle = handleFor(format, lcmsFlagsFor(m_intent, m_flags, image.format()) & cmsFLAGS_COPY_ALPHA);
    if (!handle)
        return;
    // detach before writing in place
    uchar* bits = image.bits();
    cmsDoTransformLineStride(handle, bits, bits, cmsUInt32Number(image.width()), cmsUInt32Number(image.height()),
                             cmsUInt32Number(image.bytesPerLine()), cmsUInt32Number(image.bytesPerLine()), 0, 0);
}

QColor LcmsTransform::apply(const QColor& colour) const
{
    void* handle = handleFor(kFloatRgb, false);
    if (!handle || !colour.isValid())
        return colour;
    const QColor rgb = colour.toRgb();
    float in[3] = {rgb.redF(), rgb.greenF(), rgb.blueF()};
    float out[3] = {0, 0, 0};
    cmsDoTransform(handle, in, out, 1);
    QColor result;
    result.setRgbF(std::clamp(out[0], 0.0f, 1.0f), std::clamp(out[1], 0.0f, 1.0f), std::clamp(out[2], 0.0f, 1.0f),
                   rgb.alphaF());
    return result;
}

} // namespace colour
