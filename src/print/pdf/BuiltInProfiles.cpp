/*
 * Hands out the ICC profile of a working space as bytes, building it with Little CMS on the first
 * request for its code and answering later requests from a static table. makeProfile returns an
 * empty array when a needed step fails, and that result is kept too, so the code is not tried
 * again.
 */
#include "print/pdf/BuiltInProfiles.h"

#include "colour/IccUtilities.h"

#include <lcms2.h>

#include <array>
#include <mutex>

namespace {

// Little CMS adapts the primaries from the row's white point to D50 with Bradford, as the
// working-space colorimetry does; the gamma is the row's, for sRGB too, so that every code
// means exactly its table row.
QByteArray makeProfile(int code)
{
    const colour::WorkingSpace& space = colour::workingSpace(code);
    const cmsCIExyY white = {space.white[0], space.white[1], 1.0};
    const cmsCIExyYTRIPLE primaries = {{space.red[0], space.red[1], 1.0},
                                       {space.green[0], space.green[1], 1.0},
                                       {space.blue[0], space.blue[1], 1.0}};
    // A context of its own, as two threads may be making different codes at the same time.
    cmsContext context = cmsCreateContext(nullptr, nullptr);
    if (!context)
        return {};
    cmsToneCurve* curve = cmsBuildGamma(context, space.gamma);
    QByteArray bytes;
    if (curve) {
        // All three channels share one curve, which is therefore freed only once.
        cmsToneCurve* curves[3] = {curve, curve, curve};
        if (cmsHPROFILE profile = cmsCreateRGBProfileTHR(context, &white, &primaries, curves)) {
            cmsMLU* description = cmsMLUalloc(context, 1);
            if (description) {
                cmsMLUsetASCII(description, "en", "US", space.name);
                // The tag is written as a copy, so the description can be freed at once.
                cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
                cmsMLUfree(description);
            }
            cmsUInt32Number size = 0;
            // The first call only measures; the second fills the buffer, which is emptied on
            // failure so that no partial profile gets out.
            if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
                bytes.resize(qsizetype(size));
                if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
                    bytes.clear();
            }
            cmsCloseProfile(profile);
        }
        cmsFreeToneCurve(curve);
    }
    cmsDeleteContext(context);
    return bytes;
}

} // namespace

QByteArray builtInIccProfile(int code)
{
    if (code < 1 || code > colour::kWorkingSpaceCount)
        return {};
    // One slot more than there are codes, so that a code is its own index; slot 0 stays unused.
    static std::array<QByteArray, colour::kWorkingSpaceCount + 1> profiles;
    static std::array<std::once_flag, colour::kWorkingSpaceCount + 1> made;
    std::call_once(made[std::size_t(code)], [code] { profiles[std::size_t(code)] = makeProfile(code); });
    return profiles[std::size_t(code)];
}
