// Building blocks of the generated jobs the document benchmarks measure.
#pragma once

#include "TestFields.h"
#include "document/Document.h"
#include "details/DetailsDefinitions.h"
#include "joblists/FoldersList.h"
#include "joblists/ItemsList.h"
#include "joblists/ObjectLinks.h"

#include <QString>

#include <cstdint>

namespace benchjob {

// A fixed pseudo-random sequence, so that every run builds the same job.
struct Sequence {
    std::uint32_t state = 12345;
    std::uint32_t next() { return state = state * 1103515245u + 12345u, state >> 8; }
};

// A capitalised word of random letters.
inline QString word(Sequence& random, int length)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
    QString text;
    text += QChar(QLatin1Char(kLetters[random.next() % 26])).toUpper();
    for (int i = 1; i < length; ++i)
        text += QLatin1Char(kLetters[random.next() % 26]);
    return text;
}

inline QString folderId(std::uint32_t n) { return QStringLiteral("F%1").arg(n); }

// Folders "F0", "F1", ... with a room number, and subjects "1", "2", ... with a label, a last
// name, a first name and a grade, each at home in a folder drawn at random.
inline void addFoldersAndSubjects(CTheDocument& doc, int folders, int subjects)
{
    DetailsDefinitions definitions;
    definitions.Items.Add(field("LN", "Lastname", FieldTypeText, SpecialLastName));
    definitions.Items.Add(field("FN", "Firstname", FieldTypeText, SpecialFirstName));
    definitions.Items.Add(field("GR", "Grade", FieldTypeInteger));
    definitions.Folders.Add(field("RM", "Room", FieldTypeInteger));
    doc.SetDetailsDefinitions(definitions);

    Sequence random;
    for (int f = 0; f < folders; ++f) {
        FolderRecord folder;
        folder.id = CObjectID(folderId(std::uint32_t(f)));
        folder.name = QStringLiteral("Class %1").arg(f);
        folder.values.SetValue("RM", std::int32_t(random.next() % 50));
        doc.Folders().Add(folder);
    }
    for (int s = 0; s < subjects; ++s) {
        ItemRecord record;
        record.id = CObjectID(QString::number(s + 1));
        record.label = word(random, 6);
        record.values.SetValue("LN", word(random, 3 + int(random.next() % 5)));
        record.values.SetValue("FN", word(random, 3 + int(random.next() % 4)));
        record.values.SetValue("GR", std::int32_t(random.next() % 12));
        doc.Items().Add(record);
        doc.SubjectsHome().Link(record.id.text(), folderId(random.next() % std::uint32_t(folders)));
    }
}

} // namespace benchjob
