/*
 * Computes D50-adapted matrices for the RGB working spaces, finds profile files, and reads the
 * texts and IDs of ICC profiles. The matrix of a space comes from solving for its primaries'
 * weights with LrDecomposition and then adapting the white point. Profile paths pass through
 * ClassifyProfilePath before they are shortened, completed or searched for. Texts are gathered by
 * a collector that the ICC reader calls while it walks a byte source; its return values steer that
 * walk. The functions share no changing state beyond the settings, the environment and the file
 * system.
 */
#include "colour/IccUtilities.h"

#include "foundation/Md5.h"
#include "platform/settings/Settings.h"
#include "platform/storage/RegularFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace colour {

namespace {

// The position in the table is the space's code, so rows must not be reordered. Row 0 has gamma 0,
// which marks "no space".
const WorkingSpace kWorkingSpaces[kWorkingSpaceCount + 1] = {
    {"", 0, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {"sRGB", 2.2, {0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.3290}},
    {"Adobe RGB", 2.2, {0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}, {0.3127, 0.3290}},
    {"Apple RGB", 1.8, {0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}, {0.3127, 0.3290}},
    {"CIE RGB", 2.2, {0.735, 0.265}, {0.274, 0.717}, {0.167, 0.009}, {0.3333, 0.3333}},
    {"ColorMatch RGB", 1.8, {0.63, 0.34}, {0.295, 0.605}, {0.155, 0.077}, {0.3457, 0.3585}},
    {"NTSC", 2.2, {0.67, 0.33}, {0.21, 0.71}, {0.14, 0.08}, {0.3101, 0.3162}},
    {"PAL/SECAM", 2.2, {0.64, 0.33}, {0.29, 0.60}, {0.15, 0.06}, {0.3127, 0.3290}},
    {"SMPTE-C", 2.2, {0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}, {0.3127, 0.3290}},
    {"Wide Gamut RGB", 2.2, {0.7347, 0.2653}, {0.1152, 0.8264}, {0.1566, 0.0177}, {0.3457, 0.3585}},
};

// Gives the XYZ of a chromaticity at luminance 1, so y must not be 0; the empty row may not come
// here. The white (0.3127, 0.3290) becomes about (0.9505, 1, 1.0891).
Vector3 xyzOf(const double xy[2]) { return {xy[0] / xy[1], 1.0, (1.0 - xy[0] - xy[1]) / xy[1]}; }

constexpr Matrix3 kBradford = {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
constexpr Vector3 kD50 = {0.9642, 1.0, 0.8249};

} // namespace

const WorkingSpace& workingSpace(int index)
{
    // An index out of range falls back to the empty row, so the reference is valid for every
    // input.
    return kWorkingSpaces[index >= 1 && index <= kWorkingSpaceCount ? index : 0];
}

Vector3 multiply(const Matrix3& m, const Vector3& v)
{
    Vector3 out{};
    for (int r = 0; r < 3; ++r)
        out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
    return out;
}

Matrix3 multiply(const Matrix3& a, const Matrix3& b)
{
    Matrix3 out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
    return out;
}

// Factors the matrix in place: the multipliers of L end up below the diagonal, its diagonal of
// ones is not stored, and R takes the diagonal and above. m_rows and m_columns record which
// original row and column now stands at each place; solve needs both to undo the exchanges.
LrDecomposition::LrDecomposition(const Matrix3& m) : m_lr(m)
{
    for (int k = 0; k < 3; ++k) {
        int pr = k, pc = k;
        double largest = 0.0;
        for (int r = k; r < 3; ++r)
            for (int c = k; c < 3; ++c)
                if (std::fabs(m_lr[r][c]) > largest) {
                    largest = std::fabs(m_lr[r][c]);
                    pr = r;
                    pc = c;
                }
        // Only an exact 0 counts as singular. The factors are left unfinished then, which is why
        // determinant and solve test the flag first.
        if (largest == 0.0) {
            m_singular = true;
            return;
        }
        if (pr != k) {
            // The whole row moves, so multipliers already stored in it stay with their row.
            std::swap(m_lr[pr], m_lr[k]);
            std::swap(m_rows[pr], m_rows[k]);
            m_sign = -m_sign;
        }
        if (pc != k) {
            // The exchange runs through all three rows, including the finished ones above k, to
            // keep R's columns in line with m_columns. Each exchange flips the determinant's sign.
            for (auto& row : m_lr)
                std::swap(row[pc], row[k]);
            std::swap(m_columns[pc], m_columns[k]);
            m_sign = -m_sign;
        }
        for (int r = k + 1; r < 3; ++r) {
            m_lr[r][k] /= m_lr[k][k];
            for (int c = k + 1; c < 3; ++c)
                m_lr[r][c] -= m_lr[r][k] * m_lr[k][c];
        }
    }
}

double LrDecomposition::determinant() const
{
    if (m_singular)
        return 0.0;
    // L has ones on its diagonal, so the product of R's diagonal is the determinant up to the sign
    // of the exchanges.
    return m_sign * m_lr[0][0] * m_lr[1][1] * m_lr[2][2];
}

Vector3 LrDecomposition::solve(const Vector3& b) const
{
    if (m_singular)
        throw std::invalid_argument("matrix LR solution does not exist!");
    // Forward substitution through L, taking b in the exchanged row order. No division is needed
    // because of L's unit diagonal.
    Vector3 y{};
    for (int r = 0; r < 3; ++r) {
        y[r] = b[std::size_t(m_rows[r])];
        for (int c = 0; c < r; ++c)
            y[r] -= m_lr[r][c] * y[c];
    }
    // Back substitution through R, from the last row up, since each row needs the unknowns after
    // it.
    Vector3 z{};
    for (int r = 2; r >= 0; --r) {
        double sum = y[r];
        for (int c = r + 1; c < 3; ++c)
            sum -= m_lr[r][c] * z[c];
        z[r] = sum / m_lr[r][r];
    }
    Vector3 x{};
    // The column exchanges renumbered the unknowns: z[c] belongs to the original unknown
    // m_columns[c].
    for (int c = 0; c < 3; ++c)
        x[std::size_t(m_columns[c])] = z[c];
    return x;
}

Matrix3 invert(const Matrix3& m)
{
    const LrDecomposition lr(m);
    if (lr.isSingular())
        throw std::invalid_argument("matrix is not invertable!");
    Matrix3 out{};
    // Solving for each unit vector gives one column of the inverse, with the single decomposition
    // serving all three.
    for (int c = 0; c < 3; ++c) {
        Vector3 unit{};
        unit[c] = 1.0;
        const Vector3 column = lr.solve(unit);
        for (int r = 0; r < 3; ++r)
            out[r][c] = column[r];
    }
    return out;
}

Matrix3 workingSpaceToD50(const WorkingSpace& space)
{
    const Vector3 r = xyzOf(space.red), g = xyzOf(space.green), b = xyzOf(space.blue);
    const Matrix3 primaries = {{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
    const Vector3 white = xyzOf(space.white);
    // The chromaticities leave the strength of each primary open. These weights are chosen so that
    // red, green and blue at 1 add up to the white point.
    const Vector3 scale = LrDecomposition(primaries).solve(white);
    Matrix3 rgbToXyz{};
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c)
            rgbToXyz[row][c] = primaries[row][c] * scale[c];

    // Both whites are taken into the Bradford cone space, where the adaptation is a plain scaling
    // of each channel by target over source.
    const Vector3 source = multiply(kBradford, white);
    const Vector3 target = multiply(kBradford, kD50);
    Matrix3 diagonal{};
    for (int i = 0; i < 3; ++i)
        diagonal[i][i] = target[i] / source[i];
    // Read from right to left: into the cone space, scale, and back to XYZ. Another order would
    // give a different matrix.
    const Matrix3 adaptation = multiply(invert(kBradford), multiply(diagonal, kBradford));
    return multiply(adaptation, rgbToXyz);
}

std::array<float, 12> WorkingSpaceToGdiValues(int index)
{
    const WorkingSpace& space = workingSpace(index);
    std::array<float, 12> out{};
    // The empty row yields twelve zeros and must leave here, before its zero chromaticities are
    // used as divisors.
    if (space.gamma == 0.0)
        return out;
    const Matrix3 m = workingSpaceToD50(space);
    for (int i = 0; i < 3; ++i)
        out[std::size_t(i)] = float(space.gamma);
    // The matrix is stored by rows but goes out by columns: the Z of green (c = 1, r = 2) lands at
    // index 8.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            out[std::size_t(3 + 3 * c + r)] = float(m[r][c]);
    return out;
}

// --- Folders and paths ---

QString GetColorDirectory()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored like an unset one, so the result does not depend on the
    // working directory.
    if (data.isEmpty() || !data.startsWith(QLatin1Char('/')))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(data + QStringLiteral("/icc"));
}

QStringList profileSearchFolders()
{
    QStringList folders{GetColorDirectory()};
    const QString configured = settings::getProfileString(QStringLiteral("Color Management"), QStringLiteral("ProfileFolder"));
    if (!configured.isEmpty())
        folders.append(QDir::cleanPath(configured));
    folders.append(QStringLiteral("/usr/local/share/color/icc"));
    folders.append(QStringLiteral("/usr/share/color/icc"));
    // The first of two equal folders stays, so the search priority is kept.
    folders.removeDuplicates();
    return folders;
}

QStringList EnumColorProfiles()
{
    QStringList out;
    QSet<QString> names;
    for (const QString& folder : profileSearchFolders()) {
        QDirIterator it(folder, QDir::Files | QDir::Readable, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        QStringList found;
        while (it.hasNext()) {
            const QString path = it.next();
            const QString suffix = QFileInfo(path).suffix();
            if (suffix.compare(QLatin1String("icc"), Qt::CaseInsensitive) == 0
                || suffix.compare(QLatin1String("icm"), Qt::CaseInsensitive) == 0)
                found.append(path);
        }
        // Directory iteration has no fixed order. Sorting within one folder makes the list
        // repeatable without mixing the folders' priorities.
        found.sort();
        for (const QString& path : found) {
            // Names are compared relative to their search folder: a/x.icc and b/x.icc are both
            // listed, while a second a/x.icc in a later folder is hidden, matching the order
            // resolveProfilePath searches in.
            const QString relative = QDir(folder).relativeFilePath(path);
            if (names.contains(relative))
                continue;
            names.insert(relative);
            out.append(path);
        }
    }
    return out;
}

// The kind is judged on a copy with slashes, even when normalise is off. The caller's path changes
// only through the two flags, and never when the answer is PathInvalid.
ProfilePathKind ClassifyProfilePath(QString& path, bool normalise, bool strip)
{
    if (path.contains(QChar(0)))
        return PathInvalid;
    QString work = path;
    work.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const bool absolute = work.startsWith(QLatin1Char('/'));
    if (!absolute) {
        // Whole parts are compared, so a name such as "a..b" passes.
        for (const QString& part : work.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            if (part == QLatin1String(".."))
                return PathInvalid;
    }
    if (normalise) {
        // One pass can leave a pair behind: "a///b" becomes "a//b" first and "a/b" on the next
        // round.
        while (work.contains(QLatin1String("//")))
            work.replace(QLatin1String("//"), QLatin1String("/"));
        path = work;
    }
    if (strip) {
        // Without normalise the path may still end in backslashes, so both separators are tested.
        // The size test keeps the root "/".
        while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
            path.chop(1);
    }
    return absolute ? PathAbsolute : PathRelative;
}

bool MakeProfilePathRelative(QString& path)
{
    QString folder = GetColorDirectory();
    // The folder gets the same treatment as the path, since the prefix test below compares plain
    // text.
    ClassifyProfilePath(folder, true, true);
    QString work = path;
    const ProfilePathKind kind = ClassifyProfilePath(work, true, true);
    if (kind == PathInvalid)
        return false;
    // A relative path is left exactly as it was given; the normalised copy is dropped.
    if (kind == PathRelative)
        return true;
    // The prefix counts only when a separator follows it.
    if (work.size() > folder.size() + 1 && work.startsWith(folder, Qt::CaseSensitive)
        && work.at(folder.size()) == QLatin1Char('/'))
        work = work.mid(folder.size() + 1);
    // An absolute path outside the colour directory also arrives here: it is stored normalised,
    // and the answer is still true.
    path = work;
    return true;
}

bool MakeProfilePathAbsolute(QString& path)
{
    QString work = path;
    const ProfilePathKind kind = ClassifyProfilePath(work, true, false);
    if (kind == PathInvalid)
        return false;
    if (kind == PathAbsolute) {
        path = work;
        return true;
    }
    QString folder = GetColorDirectory();
    path = folder.endsWith(QLatin1Char('/')) ? folder + work : folder + QLatin1Char('/') + work;
    return true;
}

QString resolveProfilePath(const QString& name)
{
    if (name.isEmpty())
        return {};
    // Stored on Windows: a drive letter or a share. Only the file name still means something.
    const bool windows = (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter())
                         || name.startsWith(QLatin1String("\\\\"));
    // Takes what follows the last separator of either kind: "C:\icc\a.icc" gives "a.icc". A name
    // ending in a separator gives an empty string, which is turned away below.
    QString work = windows ? name.section(QRegularExpression(QStringLiteral("[\\\\/]")), -1) : name;
    const ProfilePathKind kind = ClassifyProfilePath(work, true, false);
    if (kind == PathInvalid || work.isEmpty())
        return {};
    // An absolute path is returned whether or not the file exists.
    if (kind == PathAbsolute)
        return work;
    for (const QString& folder : profileSearchFolders()) {
        const QString candidate = folder + QLatin1Char('/') + work;
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    QString absolute = work;
    MakeProfilePathAbsolute(absolute);
    return absolute;
}

// --- Reading ---

bool IccFileSource::open(const QString& path)
{
    // QFile does not take a new name while it is open, so a source used again must be closed
    // first.
    m_file.close();
    m_file.setFileName(path);
    return storage::openRegularFile(m_file, path, nullptr);
}

int IccFileSource::read(std::uint64_t offset, void* buffer, std::size_t count)
{
    if (!buffer)
        return kNoBuffer;
    if (!m_file.isOpen())
        return kFailed;
    const std::uint64_t size = std::uint64_t(m_file.size());
    // Comparing with size - offset avoids the overflow that offset + count could have. A range
    // reaching past the end fails whole, before anything is read.
    if (offset > size || count > size - offset)
        return kShortRead;
    if (!m_file.seek(qint64(offset)))
        return kFailed;
    const qint64 n = m_file.read(static_cast<char*>(buffer), qint64(count));
    if (n < 0)
        return kFailed;
    return std::size_t(n) == count ? 0 : kShortRead;
}

std::vector<std::uint32_t> printerProfileClasses()
{
    return {vek::iccSignature("prtr"), vek::iccSignature("spac"), vek::iccSignature("mntr")};
}

QString textOfTag(const vek::IccTextTag& tag)
{
    // A text ends at its first NUL: some writers pad with several.
    if (tag.narrow)
        return QString::fromLatin1(tag.narrow, qsizetype(::strnlen(tag.narrow, tag.narrowLength)));
    if (tag.unicode.empty())
        return {};
    const vek::IccTextTag::Unicode* best = nullptr;
    for (const auto& record : tag.unicode) {
        // The upper 16 bits hold the language and the lower 16 the country, each as two letters.
        // For the records fr-FR, en-GB, en-US the first match is en-GB, then en-US replaces it and
        // ends the search.
        if ((record.language >> 16) != ((std::uint32_t('e') << 8) | 'n'))
            continue;
        if (!best)
            best = &record;
        if ((record.language & 0xFFFF) == ((std::uint32_t('U') << 8) | 'S')) {
            best = &record;
            break;
        }
    }
    QString text = (best ? *best : tag.unicode.front()).toString();
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

namespace {

int textIndexOf(std::uint32_t signature)
{
    if (signature == vek::iccSignature("desc"))
        return ProfileTexts::Description;
    if (signature == vek::iccSignature("dmnd"))
        return ProfileTexts::Manufacturer;
    if (signature == vek::iccSignature("dmdd"))
        return ProfileTexts::Model;
    if (signature == vek::iccSignature("cprt"))
        return ProfileTexts::Copyright;
    return -1;
}

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

int ProfileTextCollector::header(vek::IccHeader& header)
{
    // Class and colour space are stored before the filter, so the caller can still tell what a
    // refused profile was.
    m_texts.profileClass = header.deviceClass;
    m_texts.colourSpace = header.colourSpace;
    if ((!m_texts.classes.empty() && !contains(m_texts.classes, header.deviceClass))
        || (!m_texts.spaces.empty() && !contains(m_texts.spaces, header.colourSpace))) {
        m_texts.refused = true;
        return 1;
    }
    return 0;
}

// Answers 1, which ends the walk, once all four texts have been seen; until then the walk goes on
// with SkipTag.
int ProfileTextCollector::answerAfter() const
{
    const auto& seen = m_texts.seen;
    if (seen[ProfileTexts::Description] && seen[ProfileTexts::Manufacturer] && seen[ProfileTexts::Model])
        return seen[ProfileTexts::Copyright] ? 1 : vek::iccReader::SkipTag;
    return vek::iccReader::SkipTag;
}

int ProfileTextCollector::tag(std::uint32_t signature, const std::uint8_t* data, std::uint32_t size)
{
    const int index = textIndexOf(signature);
    if (index < 0)
        return answerAfter();
    // A call without data only announces the tag. Answering 0 instead of SkipTag asks for its
    // contents, and this holds for the last wanted text too, which would be lost if the walk ended
    // here.
    if (!data) {
        m_texts.seen[std::size_t(index)] = true;
        return 0;
    }
    vek::IccTextTag text;
    // The tag was marked as seen before decoding, so one that cannot be decoded still counts and
    // its text stays as it was.
    if (vek::iccReader::DecodeTextTag(data, size, text) != 0)
        return 0;
    m_texts.texts[std::size_t(index)] = textOfTag(text);
    return answerAfter();
}

int ReadProfileTexts(vek::iccReader::ByteSource& source, ProfileTexts& texts)
{
    // Nothing resets the results: seen and refused keep their values from an earlier walk, so pass
    // a fresh ProfileTexts for each profile.
    ProfileTextCollector collector(texts);
    return vek::iccReader::ReadHeader(source, vek::iccReader::HostOrder, collector);
}

int ReadProfileTextsFromFile(const QString& path, ProfileTexts& texts)
{
    IccFileSource source;
    if (!source.open(path))
        return IccFileSource::kFailed;
    return ReadProfileTexts(source, texts);
}

QByteArray computeProfileId(const QByteArray& profile)
{
    if (profile.size() < 128)
        return {};
    // The fields are cleared in a copy, leaving the caller's bytes untouched. The ID field has to
    // be zero because the digest is itself stored there. The size test above keeps all three
    // ranges inside the data.
    QByteArray copy = profile;
    std::fill(copy.begin() + 44, copy.begin() + 48, '\0');  // profile flags
    std::fill(copy.begin() + 64, copy.begin() + 68, '\0');  // rendering intent
    std::fill(copy.begin() + 84, copy.begin() + 100, '\0'); // profile ID
    const Md5Digest digest = Md5OfBuffer(copy.constData(), std::size_t(copy.size()));
    return QByteArray(reinterpret_cast<const char*>(digest.data()), qsizetype(digest.size()));
}

QByteArray profileIdOf(const QByteArray& profile)
{
    if (profile.size() < 128)
        return {};
    const QByteArray stored = profile.mid(84, 16);
    // Sixteen zero bytes mean that no ID was stored.
    if (stored != QByteArray(16, '\0'))
        return stored;
    return computeProfileId(profile);
}

} // namespace colour
