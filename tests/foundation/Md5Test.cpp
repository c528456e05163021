/*
 * Checks MD5 digests from one-call functions and from a context fed in pieces, against fixed
 * values and Qt's results. A context goes through Md5Init, then zero or more Md5Update calls, then
 * Md5Final, and each message gets a fresh one. Digests are compared as hex text, so a failure
 * prints readably.
 */
#include "foundation/Md5.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QByteArray>

#include <string>

namespace {

std::string hex(const Md5Digest& digest)
{
    // toHex gives lowercase digits, two per byte, so the expected strings must be lowercase too.
    return QByteArray(reinterpret_cast<const char*>(digest.data()), int(digest.size())).toHex().toStdString();
}

// The test suite of RFC 1321, appendix A.5.
struct Rfc1321Case
{
    const char* message;
    const char* digest;
};

const Rfc1321Case kSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321SuiteWholeAndBytewise)
{
    for (const Rfc1321Case& c : kSuite) {
        const std::string message = c.message;
        EXPECT_EQ(hex(Md5OfBuffer(message.data(), message.size())), c.digest) << message;

        Md5Context context;
        Md5Init(context);
        // The empty message makes no update at all, so Md5Final must cope with a context that was
        // only initialised.
        for (char ch : message)
            Md5Update(context, &ch, 1);
        EXPECT_EQ(hex(Md5Final(context)), c.digest) << message;
    }
}

// Every length around the padding boundaries (55, 56, 63, 64 bytes and their multiples), in
// uneven pieces, against Qt's independent implementation.
TEST(Md5, PaddingBoundariesInPieces)
{
    QByteArray data;
    // Since 7 is odd, the byte values repeat only after 256 bytes, so neighbouring 64-byte blocks
    // differ and mixing them up shows.
    for (int i = 0; i < 300; ++i)
        data.append(char(i * 7 + 3));
    for (int length = 0; length <= data.size(); ++length) {
        const QByteArray part = data.left(length);
        const QByteArray expected = QCryptographicHash::hash(part, QCryptographicHash::Md5).toHex();
        Md5Context context;
        Md5Init(context);
        // Steps run 1, 4, 13, 40, 54 and so on; the + 1 keeps them above zero, so the loop ends.
        // The min trims the last piece: length 56 is fed as 1, 4, 13 and 38.
        for (int at = 0, step = 1; at < length; at += step, step = step * 3 % 67 + 1)
            Md5Update(context, part.constData() + at, size_t(std::min(step, length - at)));
        ASSERT_EQ(hex(Md5Final(context)), expected.toStdString()) << length;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
    EXPECT_EQ(hex(Md5OfProfile({bytes, size_t(data.size())})),
              QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex().toStdString());
}

} // namespace
