// A photo read ahead of its load while another program writes it over in place, on a card whose
// times cannot show the rewrite (exFAT, played): the load that takes the look-ahead's read gets
// one version whole, as a load that reads the file itself does, never half of each.
#include "imaging/pixels/JpegCheckAhead.h"

#include "PlayedFileSystem.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace vekImage;

namespace {

// The start of a JPEG and then bytes of one version: the look-ahead reads what looks like one.
QByteArray version(int which)
{
    QByteArray bytes(64 * 1024, '\0');
    bytes[0] = char(0xFF);
    bytes[1] = char(0xD8);
    bytes[2] = char(0xFF);
    for (qsizetype i = 3; i < bytes.size(); ++i)
        bytes[i] = char((i * 13 + (which ? 128 : 0)) & 0xFF);
    return bytes;
}

} // namespace

TEST(LookAheadOfARewrittenFile, GivesTheLoadThatTakesItOneVersionWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("portrait.jpg"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(version(0));
    }
    PlayedFileSystem played(path, PlayedFileSystem::kExfat, false, {1}, {version(0), version(1)});
    JpegCheckAhead ahead(1, 1);
    ahead.readAhead({path});
    const QDeadlineTimer deadline(10000);
    while (ahead.held() < 1 && !deadline.hasExpired())
        std::this_thread::yield();
    ASSERT_EQ(ahead.held(), 1);
    ASSERT_GE(played.rewrites(), 1) << "the file was written over during the look-ahead's read";

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::optional<JpegReadAhead> read = JpegCheckAhead::take(path, file);
    ASSERT_TRUE(read.has_value()) << "the file has the size and time it was read with";
    EXPECT_TRUE(read->bytes == version(1)) << "half of one version and half of the other";
}
