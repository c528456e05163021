// A record of a stored list handed out for editing. Every access through it counts as a change
// of the record, made when the access is, so that an edit through an editor kept across a save
// (a grid's or a dialog's) still moves the list's generation and is saved by the next save.
#pragma once

#include <functional>
#include <utility>

template <class Record>
class RecordEditor {
public:
    // open marks the record changed in its list and answers where it lies.
    explicit RecordEditor(std::function<Record*()> open) : m_open(std::move(open)) {}

    // No reference to the record is handed out: one kept past a save would edit unseen.
    Record* operator->() const { return m_open(); }
    // Replaces the whole record.
    void Assign(Record record) const { *m_open() = std::move(record); }

private:
    std::function<Record*()> m_open;
};
