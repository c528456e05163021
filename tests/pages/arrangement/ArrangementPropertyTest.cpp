// The search over a few thousand seeded designs: every finished arrangement keeps its
// invariants, and every result is reproduced bit for bit from the checked-in digests.
// BRACKMOOR_WRITE_ARRANGEMENT_DIGESTS=1 writes the file anew (after a deliberate change).
#include "ArrangementFixtures.h"
#include "ArrangementProperties.h"

#include <QFile>
#include <QTextStream>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace arrangementproperties;

namespace {

constexpr std::uint64_t kSeeds = 2000;

QString DigestFile()
{
    return QStringLiteral(BRACKMOOR_TEST_DATA "/pages/arrangement/search-digests.txt");
}

} // namespace

TEST(ArrangementProperties, SeededDesignsKeepTheInvariantsAndTheirDigests)
{
    std::map<std::uint64_t, QString> expected;
    QFile file(DigestFile());
    const bool write = std::getenv("BRACKMOOR_WRITE_ARRANGEMENT_DIGESTS") != nullptr;
    if (!write) {
        ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << "missing " << DigestFile().toStdString();
        QTextStream in(&file);
        while (!in.atEnd()) {
            const QStringList fields = in.readLine().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (fields.size() == 3 && !fields[0].startsWith(QLatin1Char('#')))
                expected[fields[0].toULongLong()] = fields[1] + QLatin1Char(' ') + fields[2];
        }
        ASSERT_EQ(expected.size(), kSeeds);
    }

    QString written = QStringLiteral("# seed, arranged (1) or not (0), FNV-1a digest of every result bit\n");
    int arranged = 0, mismatches = 0;
    for (std::uint64_t seed = 0; seed < kSeeds; ++seed) {
        const Case c = MakeCase(seed);
        const auto run = arrangementtest::Arrange(c.input, c.subjects, c.flags, c.cellSize, c.boardSize, c.own);
        if (run.ok) {
            ++arranged;
            const std::string broken = CheckInvariants(c, run.results);
            EXPECT_EQ(broken, std::string()) << "seed " << seed;
        } else {
            EXPECT_TRUE(run.results.empty()) << "seed " << seed;
            EXPECT_NE(run.failure, CCompositeArrangement::Failure::None) << "seed " << seed;
        }
        const QString line =
            QStringLiteral("%1 %2").arg(run.ok ? 1 : 0).arg(Digest(run.ok, run.results), 16, 16, QLatin1Char('0'));
        written += QStringLiteral("%1 %2\n").arg(seed).arg(line);
        if (!write && expected[seed] != line && ++mismatches <= 5)
            ADD_FAILURE() << "seed " << seed << ": " << line.toStdString() << ", expected "
                          << expected[seed].toStdString();
    }
    EXPECT_EQ(mismatches, 0);
    // Most designs are arranged, so that the invariants are exercised.
    EXPECT_GT(arranged, int(kSeeds) / 2);
    if (write) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate));
        file.write(written.toUtf8());
    }
}

// Each horizontal pattern over the same seeded designs: whichever pattern a composite uses, no
// picture lands on a logo, a caption or the board (lining up broken rows once did).
TEST(ArrangementProperties, EveryHorizontalPatternKeepsItsCellsOffTheElements)
{
    for (std::uint64_t seed = 0; seed < kSeeds / 2; ++seed) {
        Case c = MakeCase(seed);
        for (std::int32_t pattern : {0, 1, 2, 3}) {
            c.flags = (c.flags & ~7) | pattern;
            const auto run = arrangementtest::Arrange(c.input, c.subjects, c.flags, c.cellSize, c.boardSize, c.own);
            if (run.ok) {
                EXPECT_EQ(CheckInvariants(c, run.results), std::string()) << "seed " << seed << ", pattern " << pattern;
            }
        }
    }
}
