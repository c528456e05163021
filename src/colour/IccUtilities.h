// What the rest of colour management stands on: the named RGB working spaces and the colorimetry
// that turns one into primaries adapted to D50, 3 × 3 matrix routines, the profile folders and
// the rules for profile paths, a bounded file source for the ICC reader, and the collector that
// reads a profile's texts ('desc', 'dmnd', 'dmdd', 'cprt') with class and colour-space filters.
#pragma once

#include "foundation/IccProfile.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

namespace colour {

// One row of the working-space table: gamma, then the xy chromaticities of the primaries and
// the white point.
struct WorkingSpace {
    const char* name;
    double gamma;
    double red[2];
    double green[2];
    double blue[2];
    double white[2];
};

// Index 0 is empty; 1..9 are the colour-space codes an images list may carry.
constexpr int kWorkingSpaceCount = 9;
const WorkingSpace& workingSpace(int index);

using Vector3 = std::array<double, 3>;
using Matrix3 = std::array<Vector3, 3>; // rows

Vector3 multiply(const Matrix3& m, const Vector3& v);
Matrix3 multiply(const Matrix3& a, const Matrix3& b);

// LR decomposition with full pivoting: at each step the largest remaining element (by magnitude)
// becomes the pivot through one row and one column exchange.
class LrDecomposition {
public:
    explicit LrDecomposition(const Matrix3& m);
    bool isSingular() const { return m_singular; }
    double determinant() const;
    // Throws std::invalid_argument "matrix LR solution does not exist!" when singular.
    Vector3 solve(const Vector3& b) const;

private:
    Matrix3 m_lr{};
    std::array<int, 3> m_rows{0, 1, 2};
    std::array<int, 3> m_columns{0, 1, 2};
    double m_sign = 1.0;
    bool m_singular = false;
};

// Throws std::invalid_argument "matrix is not invertable!" when the last pivot is 0.
Matrix3 invert(const Matrix3& m);

// A working space's RGB-to-XYZ matrix, chromatically adapted (Bradford) to D50: columns are the
// XYZ of red, green and blue.
Matrix3 workingSpaceToD50(const WorkingSpace& space);
// The gamma three times, then the X, Y, Z of red, green and blue (D50).
std::array<float, 12> WorkingSpaceToGdiValues(int index);

// Every supported system manages colour.
inline bool OsSupportsIcm() { return true; }

// The user's profile folder ($XDG_DATA_HOME/icc, else ~/.local/share/icc): relative profile names
// are relative to it and "Load..." starts in it.
QString GetColorDirectory();
// Where profiles are looked for, in order: the colour directory, the configured folder
// ("Color Management"/"ProfileFolder"), /usr/local/share/color/icc, /usr/share/color/icc.
QStringList profileSearchFolders();
// Every file named *.icc or *.icm in the search folders (and their sub-folders), absolute,
// each name once (the first folder wins).
QStringList EnumColorProfiles();
// Printers have no associated profiles on this system.
inline QString GetDeviceProfileName() { return {}; }

// Path classes of ClassifyProfilePath.
enum ProfilePathKind : int { PathInvalid = 0, PathRelative = 1, PathAbsolute = -1 };
constexpr int ERROR_INVALID_NAME = 123;

// Classifies a stored profile path: empty or not starting with '/' is relative, '/' absolute.
// A NUL, or a relative path that climbs out of its folder (".."), is invalid. Normalising turns
// the backslashes of stored Windows paths into slashes and collapses repeated slashes; stripping
// removes trailing slashes (not the root's).
ProfilePathKind ClassifyProfilePath(QString& path, bool normalise, bool strip);
// An absolute path inside the colour directory loses that folder and the separator after it;
// a path merely beginning with the folder's text ("icc-old/…" against "icc") is kept.
bool MakeProfilePathRelative(QString& path);
// A relative path gets the colour directory in front.
bool MakeProfilePathAbsolute(QString& path);
// The file a stored profile name means: an absolute path as it is; a relative one in the first
// search folder that has it (the colour directory when none has); a Windows path (drive letter
// or share) by its file name in the search folders. Empty for an invalid name.
QString resolveProfilePath(const QString& name);

// The ICC reader's byte source over a file, bounded: reads past `limit` bytes fail as short reads.
class IccFileSource : public vek::iccReader::ByteSource {
public:
    static constexpr int kShortRead = -2;
    static constexpr int kFailed = -1;
    static constexpr int kNoBuffer = 3;

    bool open(const QString& path);
    void close() { m_file.close(); }
    qint64 size() const { return m_file.size(); }
    QString errorString() const { return m_file.errorString(); }
    int read(std::uint64_t offset, void* buffer, std::size_t count) override;

private:
    QFile m_file;
};

// The texts of a profile and the filters its header must pass.
struct ProfileTexts {
    enum Text { Description, Manufacturer, Model, Copyright, TextCount };
    std::array<QString, TextCount> texts;
    std::array<bool, TextCount> seen{};
    // Accepted profile classes and data colour spaces; empty accepts every one.
    std::vector<std::uint32_t> classes;
    std::vector<std::uint32_t> spaces;
    // Set by the walk: the header's class and data colour space, and whether the filter refused.
    std::uint32_t profileClass = 0;
    std::uint32_t colourSpace = 0;
    bool refused = false;

    const QString& description() const { return texts[Description]; }
    const QString& copyright() const { return texts[Copyright]; }
};

// The classes a printer profile may have: 'prtr', 'spac', 'mntr'.
std::vector<std::uint32_t> printerProfileClasses();

// The text of a decoded text tag: the narrow text, else the Unicode text for "en" "US" (else the
// first "en", else the first record), as Little CMS chooses.
QString textOfTag(const vek::IccTextTag& tag);

class ProfileTextCollector : public vek::iccReader::Visitor {
public:
    explicit ProfileTextCollector(ProfileTexts& texts) : m_texts(texts) {}
    int header(vek::IccHeader& header) override;
    int tag(std::uint32_t signature, const std::uint8_t* data, std::uint32_t size) override;

private:
    int answerAfter() const;
    ProfileTexts& m_texts;
};

// Reads the texts through the reader: its result (negative on failure, 1 when the filter refused
// the profile or the collector had all it needed, else 0).
int ReadProfileTexts(vek::iccReader::ByteSource& source, ProfileTexts& texts);
int ReadProfileTextsFromFile(const QString& path, ProfileTexts& texts);

// The ICC profile ID of a profile: the MD5 of its bytes with the header's flags, rendering intent
// and ID fields zeroed. Empty when the data is shorter than a header.
QByteArray computeProfileId(const QByteArray& profile);
// The ID stored in the header when it has one, else the computed one.
QByteArray profileIdOf(const QByteArray& profile);

} // namespace colour
