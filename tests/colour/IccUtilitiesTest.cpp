/*
 * Checks the colour utilities against two kinds of reference: results that Little CMS computes
 * from the same input, and tables of expected results written out here. The working-space, text
 * and ID tests build or open a profile with Little CMS and require the project's own reader or
 * arithmetic to agree. The path and damage tests run tables of inputs instead. Tests that touch
 * the colour directory construct a ColourEnvironment first, because it redirects that directory to
 * a temporary folder and clears the profile cache. They also rely on the profiles installed under
 * kSystemProfiles.
 */
#include "colour/IccUtilities.h"
#include "colour/IcmCache.h"

#include "ColourTestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

using namespace colour;
using namespace colour::test;

namespace {

// Gives the text Little CMS would show for English (US), or an empty string when it reports none,
// so a missing text compares equal to an empty one from our reader.
QString lcmsInfo(cmsHPROFILE profile, cmsInfoType info)
{
    wchar_t buffer[1024] = {};
    if (cmsGetProfileInfo(profile, info, "en", "US", buffer, 1024) == 0)
        return QString();
    return QString::fromWCharArray(buffer);
}

} // namespace

TEST(WorkingSpaces, MatricesMatchLittleCmsColorants)
{
    // Working spaces are numbered from 1. Index 0 and index 10 lie outside the range and yield
    // twelve zeros, as checked after the loop.
    for (int index = 1; index <= kWorkingSpaceCount; ++index) {
        const WorkingSpace& space = workingSpace(index);
        SCOPED_TRACE(space.name);
        const cmsCIExyY white = {space.white[0], space.white[1], 1.0};
        const cmsCIExyYTRIPLE primaries = {{space.red[0], space.red[1], 1.0}, {space.green[0], space.green[1], 1.0},
                                           {space.blue[0], space.blue[1], 1.0}};
        cmsToneCurve* curve = cmsBuildGamma(nullptr, space.gamma);
        // The three channels share one curve, so it is freed once. Little CMS copies curves into
        // the profile, which is why freeing it before the profile is read does no harm.
        cmsToneCurve* curves[3] = {curve, curve, curve};
        cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
        cmsFreeToneCurve(curve);
        ASSERT_NE(profile, nullptr);
        // The array holds three gammas, then X, Y, Z for red, green and blue in turn. For green, c
        // = 1 and the indices are 6, 7 and 8.
        const std::array<float, 12> values = WorkingSpaceToGdiValues(index);
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(values[std::size_t(i)], float(space.gamma));
        const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
        for (int c = 0; c < 3; ++c) {
            // The returned pointer belongs to the profile and must not be freed or used after
            // cmsCloseProfile. Little CMS adapts these colorants to D50, so the values under test
            // must be adapted as well.
            const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
            ASSERT_NE(xyz, nullptr);
            EXPECT_NEAR(values[std::size_t(3 + 3 * c)], xyz->X, 1e-4);
            EXPECT_NEAR(values[std::size_t(4 + 3 * c)], xyz->Y, 1e-4);
            EXPECT_NEAR(values[std::size_t(5 + 3 * c)], xyz->Z, 1e-4);
        }
        cmsCloseProfile(profile);
    }
    EXPECT_EQ(WorkingSpaceToGdiValues(0), (std::array<float, 12>{}));
    EXPECT_EQ(WorkingSpaceToGdiValues(10), (std::array<float, 12>{}));
}

TEST(WorkingSpaces, MatrixRoutines)
{
    // The zero in the top left corner means elimination cannot start without exchanging rows, so
    // this matrix also exercises pivoting and the sign of the determinant.
    const Matrix3 m = {{{0.0, 2.0, 1.0}, {1.0, 0.0, 3.0}, {4.0, -1.0, 0.5}}};
    const Matrix3 inverse = invert(m);
    const Matrix3 identity = multiply(m, inverse);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(identity[r][c], r == c ? 1.0 : 0.0, 1e-12);
    // det = 0(0·0.5 − 3·(−1)) − 2(1·0.5 − 3·4) + 1(1·(−1) − 0·4) = 23 − 1 = 22
    EXPECT_NEAR(LrDecomposition(m).determinant(), 22.0, 1e-12);
    // The right-hand side is the row sums of m (0+2+1, 1+0+3, 4−1+0.5), so the solution is (1, 1,
    // 1). Multiplying back checks it without depending on that.
    const Vector3 x = LrDecomposition(m).solve({3.0, 4.0, 3.5});
    const Vector3 back = multiply(m, x);
    EXPECT_NEAR(back[0], 3.0, 1e-12);
    EXPECT_NEAR(back[1], 4.0, 1e-12);
    EXPECT_NEAR(back[2], 3.5, 1e-12);

    // The second row is twice the first. These small numbers eliminate without rounding, so the
    // determinant can be compared with exactly 0.0.
    const Matrix3 singular = {{{1.0, 2.0, 3.0}, {2.0, 4.0, 6.0}, {0.0, 1.0, 1.0}}};
    EXPECT_TRUE(LrDecomposition(singular).isSingular());
    EXPECT_EQ(LrDecomposition(singular).determinant(), 0.0);
    try {
        // FAIL is reached only if invert returns normally. The message is compared verbatim,
        // spelling included, so rewording it breaks this test.
        invert(singular);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "matrix is not invertable!");
    }
    try {
        LrDecomposition(Matrix3{}).solve({1, 2, 3});
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "matrix LR solution does not exist!");
    }
}

TEST(ProfilePaths, Rules)
{
    ColourEnvironment env;
    // Must follow the construction of env, which sets XDG_DATA_HOME to the temporary folder that
    // the directory is expected to lie in.
    const QString dir = GetColorDirectory();
    ASSERT_EQ(dir, env.iccFolder());
    struct Case {
        QString in;
        ProfilePathKind kind;
        QString normalisedStripped;
    };
    // Repeated separators collapse, backslashes become slashes and a trailing slash goes, except
    // for the root itself. A path is invalid once it climbs above its start: in "a/../../b.icc"
    // the first ".." cancels "a" and the second escapes. An embedded null character is refused
    // too.
    const Case cases[] = {
        {"", PathRelative, ""},
        {"printer.icc", PathRelative, "printer.icc"},
        {"vendor//sub///p.icc", PathRelative, "vendor/sub/p.icc"},
        {"vendor\\p.icm", PathRelative, "vendor/p.icm"},
        {"/usr/share/color/icc/", PathAbsolute, "/usr/share/color/icc"},
        {"//usr//x.icc", PathAbsolute, "/usr/x.icc"},
        {"/", PathAbsolute, "/"},
        {"../escape.icc", PathInvalid, ""},
        {"a/../../b.icc", PathInvalid, ""},
        {QString("a") + QChar(0) + "b", PathInvalid, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        // The call rewrites its argument, so it gets a copy. What it leaves behind for an invalid
        // path is deliberately not checked.
        QString path = c.in;
        EXPECT_EQ(ClassifyProfilePath(path, true, true), c.kind);
        if (c.kind != PathInvalid) {
            EXPECT_EQ(path, c.normalisedStripped);
        }
    }

    struct Relative {
        QString in;
        bool ok;
        QString out;
    };
    // The result tells whether the path is valid, not whether it was shortened: paths outside the
    // directory return true unchanged, and an escaping one returns false unchanged.
    const Relative relatives[] = {
        {dir + "/printer.icc", true, "printer.icc"},
        {dir + "/vendor/sub/p.icc", true, "vendor/sub/p.icc"},
        // Only at a separator: a sibling folder whose name begins with ours stays absolute.
        {dir + "-old/p.icc", true, dir + "-old/p.icc"},
        {dir, true, dir},
        {"/elsewhere/p.icc", true, "/elsewhere/p.icc"},
        {"already/relative.icc", true, "already/relative.icc"},
        {"../x.icc", false, "../x.icc"},
    };
    for (const Relative& c : relatives) {
        SCOPED_TRACE(c.in.toStdString());
        QString path = c.in;
        EXPECT_EQ(MakeProfilePathRelative(path), c.ok);
        EXPECT_EQ(path, c.out);
    }
    QString path = "vendor/p.icc";
    ASSERT_TRUE(MakeProfilePathAbsolute(path));
    EXPECT_EQ(path, dir + "/vendor/p.icc");
    path = "/abs/p.icc";
    ASSERT_TRUE(MakeProfilePathAbsolute(path));
    EXPECT_EQ(path, "/abs/p.icc");

    // Stored names: relative in the search folders, Windows paths by their file name.
    EXPECT_EQ(resolveProfilePath("sRGB.icc"), systemProfile("sRGB.icc"));
    EXPECT_EQ(resolveProfilePath("C:\\WINDOWS\\system32\\spool\\drivers\\color\\sRGB.icc"), systemProfile("sRGB.icc"));
    // The two lookups above need the user's folder to be without this file. Once added, it hides
    // the system profile of the same name, both here and in the enumeration below.
    env.add("sRGB.icc", narrowPrinterProfile());
    EXPECT_EQ(resolveProfilePath("sRGB.icc"), dir + "/sRGB.icc"); // the user's folder comes first
    // A name found nowhere still resolves, to where it would be in the user's folder. Only an
    // invalid path gives an empty result.
    EXPECT_EQ(resolveProfilePath("missing.icc"), dir + "/missing.icc");
    EXPECT_EQ(resolveProfilePath("../x.icc"), QString());
    EXPECT_TRUE(EnumColorProfiles().contains(dir + "/sRGB.icc"));
    EXPECT_FALSE(EnumColorProfiles().contains(systemProfile("sRGB.icc")));
    EXPECT_TRUE(EnumColorProfiles().contains(systemProfile("Gray.icc")));
}

TEST(ProfileTexts, AgreeWithLittleCms)
{
    ColourEnvironment env;
    // The system's version 2 profiles and version 4 ones made here, whose texts are 'mluc'.
    QStringList paths;
    // Without the Subdirectories flag only the top folder is listed.
    QDirIterator it(kSystemProfiles, {"*.icc", "*.icm", "*.ICM"}, QDir::Files);
    while (it.hasNext())
        paths << it.next();
    paths << env.add("v4.icc", narrowPrinterProfile());
    paths << env.add("v4-unicode.icc", makeRgbProfile(2.2, {{0.64, 0.33, 1}, {0.3, 0.6, 1}, {0.15, 0.06, 1}},
                                                      {0.3127, 0.329, 1}, cmsSigDisplayClass, "Caf\xc3\xa9 display"));
    int compared = 0;
    int lcmsOwn = 0;
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        cmsHPROFILE profile = cmsOpenProfileFromFile(QFile::encodeName(path).constData(), "r");
        // Files Little CMS cannot open have no reference and are skipped. The counts after the
        // loop keep the test from passing with too few comparisons.
        if (!profile)
            continue;
        // Little CMS's own LCMSLABI.ICM and LCMSXYZI.ICM hold tags at unaligned offsets: they
        // are usable profiles and are read like the rest.
        ProfileTexts texts;
        const int rc = ReadProfileTextsFromFile(path, texts);
        EXPECT_GE(rc, 0);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        IcmSpace space;
        QString error;
        // A profile that Little CMS opens must also be accepted by the cache, not merely have
        // readable texts.
        EXPECT_EQ(IcmCache::OpenProfile(file.readAll(), path, space, error), S_OK) << error.toStdString();
        if (QFileInfo(path).fileName().startsWith("LCMS"))
            ++lcmsOwn;
        EXPECT_EQ(texts.description().toStdString(), lcmsInfo(profile, cmsInfoDescription).toStdString());
        EXPECT_EQ(texts.copyright().toStdString(), lcmsInfo(profile, cmsInfoCopyright).toStdString());
        EXPECT_EQ(texts.profileClass, std::uint32_t(cmsGetDeviceClass(profile)));
        cmsCloseProfile(profile);
        ++compared;
    }
    EXPECT_GE(compared, 10);
    EXPECT_EQ(lcmsOwn, 2) << "LCMSLABI.ICM and LCMSXYZI.ICM (liblcms2-utils) are compared";
}

TEST(ProfileTexts, FiltersAndDamagedProfiles)
{
    ColourEnvironment env;
    struct Case {
        QString path;
        std::vector<std::uint32_t> classes;
        std::vector<std::uint32_t> spaces;
        bool refused;
    };
    const std::uint32_t rgb = vek::iccSignature("RGB ");
    // An empty list means no restriction. ITULab.icc passes the class filter in the fifth row, so
    // its refusal in the sixth comes from the colour space alone.
    const Case cases[] = {
        {systemProfile("sRGB.icc"), printerProfileClasses(), {}, false},
        {systemProfile("sRGB.icc"), printerProfileClasses(), {rgb}, false},
        {systemProfile("Gray.icc"), printerProfileClasses(), {rgb}, true},
        {systemProfile("CineLogCurve.icc"), printerProfileClasses(), {}, true}, // abstract
        {systemProfile("ITULab.icc"), printerProfileClasses(), {}, false},      // colour space
        {systemProfile("ITULab.icc"), {}, {rgb}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ProfileTexts texts;
        texts.classes = c.classes;
        texts.spaces = c.spaces;
        const int rc = ReadProfileTextsFromFile(c.path, texts);
        EXPECT_EQ(texts.refused, c.refused);
        if (c.refused) {
            EXPECT_EQ(rc, 1);
            EXPECT_TRUE(texts.description().isEmpty());
        } else {
            EXPECT_GE(rc, 0);
            EXPECT_FALSE(texts.description().isEmpty());
        }
    }

    const QByteArray good = narrowPrinterProfile();
    QByteArray badSignature = good;
    // Offset 36 is the first byte of the 'acsp' signature in the 128-byte header.
    badSignature[36] = 'x';
    QByteArray hugeCount = good;
    // The big-endian tag count follows the header, so its top byte now makes the count exceed two
    // billion.
    hugeCount[128] = char(0x7F);
    QByteArray lyingTag = good;
    // Table entries start at 132 and hold signature, offset and size in four bytes each. Byte 140
    // is therefore the top byte of the first size, and that tag now claims over two billion bytes.
    lyingTag[132 + 8] = char(0x7F); // first tag's offset far past the end
    struct Damaged {
        const char* name;
        QByteArray bytes;
        int expected;
    };
    // Here -3 stands for an unusable header, -4 for a count or extent that cannot fit, and -2 for
    // data that ends early: 140 bytes hold the count but only 8 of the first entry's 12 bytes.
    const Damaged damaged[] = {
        {"empty", QByteArray(), -3},
        {"short header", good.left(100), -3},
        {"not acsp", badSignature, -3},
        {"tag count", hugeCount, -4},
        {"tag offset", lyingTag, -4},
        {"tag table cut", good.left(140), -2},
    };
    for (const Damaged& d : damaged) {
        SCOPED_TRACE(d.name);
        ProfileTexts texts;
        // The same file is rewritten each round; opening it for writing truncates it, so nothing
        // of a longer predecessor remains.
        const QString path = env.add(QStringLiteral("damaged.icc"), d.bytes);
        EXPECT_EQ(ReadProfileTextsFromFile(path, texts), d.expected);
    }
    ProfileTexts texts;
    EXPECT_EQ(ReadProfileTextsFromFile(env.iccFolder() + "/none.icc", texts), IccFileSource::kFailed);
}

TEST(ProfileTexts, ProfileIdFollowsTheIccRule)
{
    // Little CMS writes the ID it computes; ours must agree.
    const QByteArray bytes = narrowPrinterProfile();
    const QByteArray stored = bytes.mid(84, 16);
    // An all-zero field means no ID was stored, and the comparisons below would then prove
    // nothing.
    ASSERT_NE(stored, QByteArray(16, '\0'));
    // The input still contains its ID, so this also shows that the computation leaves that field
    // out.
    EXPECT_EQ(computeProfileId(bytes), stored);
    QByteArray withoutId = bytes;
    // Clears bytes 84 to 99. With the field empty, profileIdOf has to compute the ID instead of
    // returning a stored one.
    std::fill(withoutId.begin() + 84, withoutId.begin() + 100, '\0');
    EXPECT_EQ(profileIdOf(withoutId), stored);
    // Flags and intent do not count; the colours do.
    QByteArray otherIntent = withoutId;
    // Byte 67 is the low byte of the rendering intent, which occupies 64 to 67.
    otherIntent[67] = 3;
    EXPECT_EQ(profileIdOf(otherIntent), stored);
    QByteArray otherData = withoutId;
    // XOR with a non-zero value is certain to change the byte, whatever it held, while the length
    // stays the same.
    otherData[otherData.size() - 5] = char(otherData[otherData.size() - 5] ^ 0x55);
    EXPECT_NE(profileIdOf(otherData), stored);
    // 64 bytes are too few for a header, so the answer is an empty ID rather than a hash of the
    // fragment.
    EXPECT_TRUE(profileIdOf(bytes.left(64)).isEmpty());
}
