// Helpers of the colour tests: profiles made in code (a narrow-gamut, gamma-1.8 "printer" and the
// working spaces), the system profiles of icc-profiles-free, Little CMS's transicc as the
// reference, a job whose profiles the test sets, and a private profile folder.
#pragma once

#include "colour/IcmCache.h"
#include "colour/IcmSettings.h"

#include <lcms2.h>

#include "platform/settings/Settings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <vector>

namespace colour::test {

inline const QString kSystemProfiles = QStringLiteral("/usr/share/color/icc");
inline QString systemProfile(const char* name) { return kSystemProfiles + QLatin1Char('/') + QLatin1String(name); }

inline QByteArray saveProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(qsizetype(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    return bytes;
}

// An RGB matrix-shaper profile of the given primaries and gamma, class and description.
// The same arguments give the same bytes within a run: Little CMS stamps a profile with the time
// it was made, so two profiles made either side of a second would differ in their profile ID.
inline QByteArray makeRgbProfile(double gamma, const cmsCIExyYTRIPLE& primaries, const cmsCIExyY& white,
                                 cmsProfileClassSignature cls, const char* description, double version = 4.3)
{
    static std::map<QString, QByteArray> made;
    const QString key = QString::asprintf("%.17g | %.17g %.17g %.17g | %.17g %.17g %.17g | %.17g %.17g %.17g | "
                                          "%.17g %.17g %.17g | %u %s %.17g",
                                          gamma, primaries.Red.x, primaries.Red.y, primaries.Red.Y, primaries.Green.x,
                                          primaries.Green.y, primaries.Green.Y, primaries.Blue.x, primaries.Blue.y,
                                          primaries.Blue.Y, white.x, white.y, white.Y, unsigned(cls), description,
                                          version);
    if (auto it = made.find(key); it != made.end())
        return it->second;
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsSetDeviceClass(profile, cls);
    cmsSetProfileVersion(profile, version);
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", "No copyright, test profile");
    cmsWriteTag(profile, cmsSigCopyrightTag, text);
    cmsMLUfree(text);
    cmsMD5computeID(profile);
    QByteArray bytes = saveProfile(profile);
    cmsCloseProfile(profile);
    made.emplace(key, bytes);
    return bytes;
}

// The narrow-gamut, gamma-1.8 printer of the tests.
inline QByteArray narrowPrinterProfile()
{
    return makeRgbProfile(1.8, {{0.55, 0.34, 1.0}, {0.32, 0.52, 1.0}, {0.17, 0.12, 1.0}}, {0.3457, 0.3585, 1.0},
                          cmsSigOutputClass, "Narrow Test Printer");
}

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

inline QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return path;
}

// A private colour directory and settings for one test; colour management on, the stand-in
// print target's profile set when given.
class ColourEnvironment {
public:
    ColourEnvironment()
    {
        m_oldData = qgetenv("XDG_DATA_HOME");
        setenv("XDG_DATA_HOME", m_dir.path().toLocal8Bit().constData(), 1);
        QDir().mkpath(m_dir.path() + QStringLiteral("/icc"));
        settings::writeProfileString(QStringLiteral("Color Management"), QStringLiteral("DisplayProfile"), QString());
        settings::writeProfileInt(QStringLiteral("Print"), QStringLiteral("ToScript"), 0);
        settings::writeProfileString(QStringLiteral("Print\\Printer"), QStringLiteral("ICMProfile"), QString());
        GetColorManagementSettings() = ColorManagementSettings{true, false, 0};
        IcmCache::instance().ReleaseAll();
    }
    ~ColourEnvironment()
    {
        SetJobProfiles(nullptr);
        GetColorManagementSettings() = ColorManagementSettings{};
        IcmCache::instance().ReleaseAll();
        if (m_oldData.isEmpty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", m_oldData.constData(), 1);
    }
    QString iccFolder() const { return m_dir.path() + QStringLiteral("/icc"); }
    QString add(const QString& name, const QByteArray& bytes) { return writeFile(iccFolder() + QLatin1Char('/') + name, bytes); }
    void setPrinterProfile(const QString& name)
    {
        settings::writeProfileString(QStringLiteral("Print\\Printer"), QStringLiteral("ICMProfile"), name);
        IcmCache::instance().QueuePrinter(0);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldData;
};

// A job whose images lists carry what the test sets.
class FakeJob : public IcmJobProfiles {
public:
    std::map<int, int> codes;
    std::map<int, QByteArray> profiles;
    int reads = 0;

    int ExtractColorProfile(int list) override { return codes.count(list) ? codes[list] : 0; }
    bool ReadColorProfile(int list, const std::function<bool(const char*, std::size_t)>& sink) override
    {
        ++reads;
        auto it = profiles.find(list);
        if (it == profiles.end() || it->second.isEmpty())
            return false;
        // In pieces, as the document hands them out.
        const QByteArray& bytes = it->second;
        for (qsizetype at = 0; at < bytes.size(); at += 1000)
            if (!sink(bytes.constData() + at, std::size_t(std::min<qsizetype>(1000, bytes.size() - at))))
                return false;
        return true;
    }
};

using Rgb = std::array<double, 3>;

// Colours through transicc, clipped to the device range (-s): -i input, -o output, -t intent, optional -b, -p proof with -m1.
inline std::vector<Rgb> transicc(const QString& input, const QString& output, int intent, bool bpc,
                                 const std::vector<Rgb>& colours, const QString& proof = {})
{
    QStringList args{QStringLiteral("-n"), QStringLiteral("-s"), QStringLiteral("-t%1").arg(intent), QStringLiteral("-i") + input,
                     QStringLiteral("-o") + output};
    if (bpc)
        args << QStringLiteral("-b");
    if (!proof.isEmpty())
        args << QStringLiteral("-p") + proof << QStringLiteral("-m1");
    QProcess process;
    process.start(QStringLiteral("transicc"), args);
    if (!process.waitForStarted())
        return {};
    QByteArray in;
    for (const Rgb& c : colours)
        in += QByteArray::number(c[0]) + ' ' + QByteArray::number(c[1]) + ' ' + QByteArray::number(c[2]) + '\n';
    process.write(in);
    process.closeWriteChannel();
    process.waitForFinished(30000);
    std::vector<Rgb> out;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 3)
            continue;
        bool ok[3];
        Rgb value{parts[0].toDouble(&ok[0]), parts[1].toDouble(&ok[1]), parts[2].toDouble(&ok[2])};
        if (ok[0] && ok[1] && ok[2])
            out.push_back(value);
    }
    return out;
}

} // namespace colour::test
