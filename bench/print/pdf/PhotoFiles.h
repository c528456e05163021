// Photo files for the PDF benchmarks: distinct files of one picture, and the plain copy of them
// that the PDF output is measured against.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

// `count` distinct files of the same picture: a comment segment after the start marker makes
// each file's bytes its own.
inline QStringList writeCopies(const QDir& dir, const QByteArray& jpeg, int count)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QByteArray text = "photo " + QByteArray::number(i);
        QByteArray comment("\xFF\xFE", 2);
        comment += char((text.size() + 2) >> 8);
        comment += char((text.size() + 2) & 0xFF);
        comment += text;
        QByteArray bytes = jpeg;
        bytes.insert(2, comment);
        const QString path = dir.filePath(QStringLiteral("photo%1.jpg").arg(i));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        paths << path;
    }
    return paths;
}

// Copies the files into target in chunks, as the PDF writer copies a photo.
inline void copyFiles(const QStringList& paths, const QDir& target)
{
    for (const QString& path : paths) {
        QFile in(path);
        QFile out(target.filePath(QFileInfo(path).fileName()));
        in.open(QIODevice::ReadOnly);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        for (QByteArray chunk = in.read(256 * 1024); !chunk.isEmpty(); chunk = in.read(256 * 1024))
            out.write(chunk);
    }
}
