// The job's notes: one free text in the root stream "@Notes", written only when it changed.
#include "document/Document.h"
#include "document/DocumentState.h"

#include "foundation/Archive.h"
#include "platform/ui/UserPrompt.h"

namespace {
const QString kNotes = QStringLiteral("@Notes");
}

void CTheDocument::ReadNotes()
{
    m_notes.clear();
    ReadSection(
        kNotes,
        [&] {
            storage::StreamPtr stream;
            if (!TryOpenStream(m_root, kNotes, &stream))
                return;
            SectionReader section(stream);
            vek::Archive& archive = section.archive;
            ReadSectionWord(archive, "DocumentNotes", __LINE__);
            m_notes = archive.ReadString();
            RememberSection(kNotes, {}, section.bytes);
        },
        [&] { m_notes.clear(); });
    m_notesChanged = false;
}

void CTheDocument::WriteNotes()
{
    // Left alone until the notes are edited; the flag drops once the save has committed.
    if (!m_notesChanged)
        return;
    SaveSection(m_root, kNotes, {}, [&](vek::Archive& archive) {
        archive.WriteWord(0x0100);
        WriteArchiveString(archive, m_notes);
    });
}

void CTheDocument::ClearNotes()
{
    m_notes.clear();
    m_notesChanged = false;
}

void CTheDocument::SetNotes(const QString& text)
{
    m_notes = text;
    m_notesChanged = true;
    // Notes the user wrote replace notes that could not be read.
    if (auto memo = m_sectionMemos.find(kNotes); memo != m_sectionMemos.end())
        memo->second.damaged = false;
    SetDirty();
}

void CTheDocument::OnNotes()
{
    if (!m_jobOpen)
        return;
    QString text = m_notes;
    if (ui::userPrompt().editNotes(&text, true))
        SetNotes(text);
}
