// The page-bitmap bound and the numbered copies of the bitmap back-ends.
#include "print/BitmapFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(BitmapFiles, PageBitmapsWithinTheirBounds)
{
    struct Case {
        double w, h;
        int dpi;
        QSize pixels; // empty: refused
    };
    const Case cases[] = {
        {4, 6, 300, {1200, 1800}},
        {8, 10, 300, {2400, 3000}},
        {4, 6, 1, {4, 6}},
        {4, 6, 2400, {9600, 14400}},
        {20, 24, 1200, {24000, 28800}},
        {4, 6, 0, {}},
        {4, 6, -300, {}},
        {4, 6, 2401, {}},
        {0, 6, 300, {}},
        {0.001, 6, 300, {}},
        {40, 60, 2400, {}},
    };
    for (const Case& c : cases) {
        QSize pixels;
        QString message;
        const bool ok = OutputBitmapSize(QSizeF(c.w, c.h), c.dpi, &pixels, &message);
        EXPECT_EQ(ok, !c.pixels.isEmpty()) << c.w << "x" << c.h << "@" << c.dpi;
        if (ok) {
            EXPECT_EQ(pixels, c.pixels);
        } else {
            EXPECT_FALSE(message.isEmpty());
        }
    }
}

TEST(BitmapFiles, NumberedCopies)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("p.jpg"));
    const auto write = [](const QString& file, const QByteArray& bytes) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(dir.filePath(QStringLiteral("p[1].jpg")), "older");
    write(path, "new picture");
    QString message;
    ASSERT_TRUE(MakeNumberedCopies(path, 3, &message)) << message.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              (QStringList{QStringLiteral("p[1].jpg"), QStringLiteral("p[2].jpg"), QStringLiteral("p[3].jpg")}));
    for (int n = 1; n <= 3; ++n) {
        QFile f(NumberedCopyPath(path, n));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("new picture"));
    }
    // One copy keeps its own name.
    const QString single = dir.filePath(QStringLiteral("q.png"));
    write(single, "q");
    EXPECT_TRUE(MakeNumberedCopies(single, 1, &message));
    EXPECT_TRUE(QFile::exists(single));
    EXPECT_EQ(NumberedCopyPath(QStringLiteral("/a.b/noext"), 2), QStringLiteral("/a.b/noext[2]"));
    // A file that is not there: the rename fails and says why.
    EXPECT_FALSE(MakeNumberedCopies(dir.filePath(QStringLiteral("gone.jpg")), 2, &message));
    EXPECT_FALSE(message.isEmpty());
}

} // namespace
