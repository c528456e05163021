// cfbtool: looks into compound files from the command line.
//   cfbtool list FILE                 one line per element: "d|f <size> <path>", paths joined by '/'
//   cfbtool get FILE STREAM OUTFILE   copies a stream out ("-" for standard output)
//   cfbtool put FILE STREAM INFILE    copies a file in, making FILE and the storages on the way
//   cfbtool rm FILE ELEMENT           destroys an element
//   cfbtool create FILE [SECTORSIZE]  makes an empty file (512: version 3, 4096: version 4)
#include "platform/storage/Storage.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <vector>

using namespace storage;

namespace {

int fail(const QString& what, HRESULT hr)
{
    std::fprintf(stderr, "cfbtool: %s: %s (0x%08X)\n", qPrintable(what), qPrintable(hresultName(hr)), unsigned(hr));
    return 1;
}

HRESULT listTree(Storage& storage, const QString& prefix)
{
    std::vector<StatInfo> elements;
    HRESULT hr = storage.enumElements(&elements);
    if (FAILED(hr))
        return hr;
    for (const StatInfo& info : elements) {
        const QString path = prefix + info.name;
        if (info.type == ElementType::Storage) {
            std::printf("d %llu %s\n", 0ull, path.toUtf8().constData());
            StoragePtr sub;
            hr = storage.openStorage(info.name, STGM_READ | STGM_SHARE_EXCLUSIVE, &sub);
            if (SUCCEEDED(hr))
                hr = listTree(*sub, path + u'/');
            if (FAILED(hr))
                return hr;
        } else {
            std::printf("f %llu %s\n", static_cast<unsigned long long>(info.size), path.toUtf8().constData());
        }
    }
    return S_OK;
}

// Opens (or with Walk::Create makes) the storage holding the last part of path. Paths are as "list"
// prints them: other writers' files may hold elements with empty names, so no part is skipped.
enum class Walk { Read, Write, Create };

HRESULT walkTo(StoragePtr root, const QString& path, Walk walk, StoragePtr* parent, QString* leaf)
{
    const bool create = walk == Walk::Create;
    QStringList parts = path.split(u'/');
    if (path.isEmpty())
        return STG_E_INVALIDNAME;
    *leaf = parts.takeLast();
    StoragePtr current = std::move(root);
    const std::uint32_t mode = (walk == Walk::Read ? STGM_READ : STGM_READWRITE) | STGM_SHARE_EXCLUSIVE;
    for (const QString& part : parts) {
        StoragePtr next;
        HRESULT hr = current->openStorage(part, mode, &next);
        if (hr == STG_E_FILENOTFOUND && create)
            hr = current->createStorage(part, STGM_CREATE | mode, &next);
        if (FAILED(hr))
            return hr;
        current = std::move(next);
    }
    *parent = std::move(current);
    return S_OK;
}

// get FILE STREAM OUTFILE
int getStream(const QStringList& args)
{
    const QString& path = args[1];
    StoragePtr root;
    HRESULT hr = openStorage(path, STGM_READ | STGM_SHARE_DENY_WRITE, &root);
    if (FAILED(hr))
        return fail(path, hr);
    StoragePtr parent;
    QString leaf;
    StreamPtr stream;
    hr = walkTo(root, args[2], Walk::Read, &parent, &leaf);
    if (SUCCEEDED(hr))
        hr = parent->openStream(leaf, STGM_READ | STGM_SHARE_EXCLUSIVE, &stream);
    if (FAILED(hr))
        return fail(args[2], hr);
    QFile out;
    const bool opened = args[3] == u"-" ? out.open(stdout, QIODevice::WriteOnly)
                                        : (out.setFileName(args[3]), out.open(QIODevice::WriteOnly));
    if (!opened)
        return fail(args[3], STG_E_ACCESSDENIED);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        std::uint32_t got = 0;
        hr = stream->read(buffer.data(), std::uint32_t(buffer.size()), &got);
        if (FAILED(hr))
            return fail(args[2], hr);
        if (got == 0)
            break;
        if (out.write(buffer.data(), got) != qint64(got))
            return fail(args[3], STG_E_WRITEFAULT);
    }
    return 0;
}

// put FILE STREAM INFILE, rm FILE ELEMENT
int putOrRemove(const QStringList& args)
{
    const QString& command = args[0];
    const QString& path = args[1];
    StoragePtr root;
    const std::uint32_t mode = STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    HRESULT hr =
        QFileInfo::exists(path) ? openStorage(path, mode, &root) : createDocfile(path, mode | STGM_CREATE, &root);
    if (FAILED(hr))
        return fail(path, hr);
    StoragePtr parent;
    QString leaf;
    // rm destroys inside the storage it walks to: that one is opened for writing too.
    hr = walkTo(root, args[2], command == u"put" ? Walk::Create : Walk::Write, &parent, &leaf);
    if (FAILED(hr))
        return fail(args[2], hr);
    if (command == u"rm") {
        hr = parent->destroyElement(leaf);
    } else {
        QFile in(args[3]);
        if (!in.open(QIODevice::ReadOnly))
            return fail(args[3], STG_E_FILENOTFOUND);
        StreamPtr stream;
        hr = parent->createStream(leaf, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &stream);
        while (SUCCEEDED(hr)) {
            const QByteArray chunk = in.read(1 << 20);
            if (chunk.isEmpty())
                break;
            hr = stream->write(chunk.constData(), std::uint32_t(chunk.size()), nullptr);
        }
    }
    parent.reset();
    if (SUCCEEDED(hr))
        hr = root->commit();
    return FAILED(hr) ? fail(args[2], hr) : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: cfbtool list FILE | get FILE STREAM OUT | put FILE STREAM IN | rm FILE ELEMENT | create FILE [SECTORSIZE]\n");
        return 2;
    }
    const QString command = args[0];
    const QString path = args[1];
    StoragePtr root;
    if (command == u"list" && args.size() == 2) {
        HRESULT hr = openStorage(path, STGM_READ | STGM_SHARE_DENY_WRITE, &root);
        if (FAILED(hr))
            return fail(path, hr);
        hr = listTree(*root, QString());
        return FAILED(hr) ? fail(path, hr) : 0;
    }
    if (command == u"get" && args.size() == 4)
        return getStream(args);
    if (command == u"create" && args.size() <= 3) {
        const std::uint32_t sectorSize = args.size() == 3 ? args[2].toUInt() : 512;
        const HRESULT hr = createDocfile(path, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, sectorSize, &root);
        return FAILED(hr) ? fail(path, hr) : 0;
    }
    if ((command == u"put" && args.size() == 4) || (command == u"rm" && args.size() == 3))
        return putOrRemove(args);
    std::fprintf(stderr, "cfbtool: unknown command or wrong arguments\n");
    return 2;
}
