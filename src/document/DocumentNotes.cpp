// The job's notes: one free text in the root stream "@Notes", written only when it changed.
#include "document/Document.h"

#include "foundation/Archive.h"
#include "platform/ui/UserPrompt.h"

namespace {
const QString kNotes = QStringLiteral("@Notes");
}

void CTheDocument::ReadNotes()
{
    m_notes.clear();
    storage::StreamPtr stream;
    if (TryOpenStream(m_root, kNotes, &stream)) {
        SectionReader section(stream);
        vek::Archive& archive = section.archive;
        ReadSchema(archive, "DocumentNotes", __LINE__);
        m_notes = archive.ReadString();
    }
    m_notesChanged = false;
}

void CTheDocument::WriteNotes()
{
    if (!m_notesChanged)
        return;
    storage::StreamPtr stream = OpenOrCreateStream(m_root, kNotes, true, m_readOnly);
    if (!stream)
        throw ComError(E_POINTER);
    WriteSectionStream(stream, [&](vek::Archive& archive) {
        archive.WriteWord(0x0100);
        WriteArchiveString(archive, m_notes);
    });
    m_notesChanged = false;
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
