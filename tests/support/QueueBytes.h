// The byte layouts of the pack program's print queues ("#Packs*": the "@List" of queues and a
// "-<queue>" stream of entries each), written field by field from the documented layouts and not
// with the readers' own code. Shared by the orders tests and the sample-job generator, which is
// built without the test framework.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace jobbytes {

// Little-endian writer of the archive layout.
class Bytes {
public:
    Bytes& word(std::uint16_t v) { return raw(&v, 2); }
    Bytes& byte(std::uint8_t v) { return raw(&v, 1); }
    Bytes& dword(std::uint32_t v) { return raw(&v, 4); }
    Bytes& int32(std::int32_t v) { return raw(&v, 4); }
    Bytes& int64(std::int64_t v) { return raw(&v, 8); }
    // Archive string, narrow form: length byte (or 0xFF and a 16-bit length), then Latin-1.
    Bytes& str(const QString& text)
    {
        const QByteArray latin = text.toLatin1();
        if (latin.size() < 0xFF) {
            byte(std::uint8_t(latin.size()));
        } else {
            byte(0xFF);
            word(std::uint16_t(latin.size()));
        }
        m_data.append(latin);
        return *this;
    }
    Bytes& id(const QString& text, std::uint16_t version = 0x0100) { return word(version).str(text); }
    // A price: presence byte, then the amount in ten-thousandths.
    Bytes& price(std::int64_t tenThousandths) { return byte(1).int64(tenThousandths); }
    Bytes& nullPrice() { return byte(0); }
    Bytes& append(const QByteArray& more)
    {
        m_data.append(more);
        return *this;
    }
    const QByteArray& data() const { return m_data; }
    operator QByteArray() const { return m_data; }

private:
    Bytes& raw(const void* p, int n)
    {
        m_data.append(static_cast<const char*>(p), n); // the build hosts are little-endian
        return *this;
    }
    QByteArray m_data;
};

// An empty detail-values block.
inline QByteArray emptyValues() { return Bytes().word(0x0100).int32(0); }

struct EntryFields {
    std::uint16_t schema = 0x0500;
    QString key;
    std::int32_t kind = 1;
    QString item;
    QString pose;
    QString customer;
    std::vector<QString> linked;
    QString layout = QStringLiteral("L1");
    QString plate;
    std::int32_t copies = 1;
    std::uint32_t status = 0;
};

inline QByteArray entryBytes(const EntryFields& e)
{
    Bytes b;
    b.word(e.schema).id(e.key).int32(e.kind).id(e.item);
    const int major = e.schema >> 8;
    if (major >= 2)
        b.str(e.pose);
    if (major >= 3)
        b.str(e.customer);
    if (major >= 4) {
        b.int32(std::int32_t(e.linked.size()));
        for (const QString& linked : e.linked)
            b.id(linked);
    }
    b.word(0x0100).id(e.layout).id(e.plate).append(emptyValues());
    b.int32(e.copies).dword(e.status);
    return b;
}

// A queue stream: the section word, the list schema, the count and the entries.
inline QByteArray queueStream(const std::vector<EntryFields>& entries, std::uint16_t sectionWord = 0x0100)
{
    Bytes b;
    b.word(sectionWord).word(0x0100).int32(std::int32_t(entries.size()));
    for (const EntryFields& e : entries)
        b.append(entryBytes(e));
    return b;
}

struct QueueFields {
    QString id;
    QString description;
    QString packSet;
};

// A sort block with the default keys (folder by name, subject by name).
inline QByteArray defaultSortBytes()
{
    Bytes b;
    b.word(0x0100).byte(1).int32(0).dword(0);
    b.word(0x0100).int32(2).str(QString()).byte(1);
    b.word(0x0100).int32(1).str(QString()).byte(1);
    b.word(0x0100).int32(0);
    b.word(0x0100).int32(0);
    return b;
}

inline QByteArray listStream(const QString& current, const std::vector<QueueFields>& queues, const QByteArray& sort,
                             std::uint16_t sectionWord = 0x0100)
{
    Bytes b;
    b.word(sectionWord).byte(7).id(current).word(0x0100).int32(std::int32_t(queues.size()));
    for (const QueueFields& q : queues)
        b.word(0x0100).id(q.id).str(q.description).id(q.packSet);
    b.append(sort);
    return b;
}

} // namespace jobbytes
