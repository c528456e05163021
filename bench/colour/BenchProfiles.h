// The profiles the colour benchmarks convert with: the narrow-gamut, gamma-1.8 test printer made
// in code, in a private colour directory that the print target points at.
#pragma once

#include "colour/IcmCache.h"
#include "colour/IcmSettings.h"
#include "platform/settings/Settings.h"

#include <lcms2.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace colour::bench {

inline QByteArray narrowPrinterProfile()
{
    const cmsCIExyY white = {0.3457, 0.3585, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.55, 0.34, 1.0}, {0.32, 0.52, 1.0}, {0.17, 0.12, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(qsizetype(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// Colour management on, the stand-in print target on the test printer, soft proofing as asked.
class BenchEnvironment {
public:
    explicit BenchEnvironment(bool softProofing = false)
    {
        setenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit().constData(), 1);
        setenv("XDG_DATA_HOME", m_dir.path().toLocal8Bit().constData(), 1);
        QDir().mkpath(m_dir.path() + QStringLiteral("/icc"));
        QFile file(m_dir.path() + QStringLiteral("/icc/printer.icc"));
        file.open(QIODevice::WriteOnly);
        file.write(narrowPrinterProfile());
        file.close();
        settings::writeProfileInt(QStringLiteral("Print"), QStringLiteral("ToScript"), 0);
        settings::writeProfileString(QStringLiteral("Print\\Printer"), QStringLiteral("ICMProfile"), QStringLiteral("printer.icc"));
        GetColorManagementSettings() = ColorManagementSettings{true, softProofing, 0};
        IcmCache::instance().ReleaseAll();
    }
    ~BenchEnvironment()
    {
        GetColorManagementSettings() = ColorManagementSettings{};
        IcmCache::instance().ReleaseAll();
    }

private:
    QTemporaryDir m_dir;
};

} // namespace colour::bench
