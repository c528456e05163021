// Reading the job-file sections that the ordering and pack programs write: "@Orders",
// "@Packages", "@Payments" (each a "@Table" stream) and the print queues ("#Packs*": "@List"
// and one stream per queue). This program reads them when a job opens and never writes them.
#pragma once

#include "platform/storage/Storage.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <map>
#include <new>
#include <vector>

class COrders;
class CPackages;
class CPayments;
class CPrintQueues;
class SectionParsing;

// Reads the three tables into the collections (emptied first by the caller's clear-all). A
// missing storage or stream leaves its collection empty; damaged data throws the archive
// exception, and a stream that is there but cannot be opened throws CMyException with the
// storage's failure (it is never taken for a missing one). Repeated package names are dropped (the first is kept) and the user is warned;
// the warnings are also returned.
QStringList LoadOrdersSections(const storage::StoragePtr& root, COrders& orders, CPackages& packages,
                               CPayments& payments);
void LoadOrders(const storage::StoragePtr& root, COrders& orders);
QStringList LoadPackages(const storage::StoragePtr& root, CPackages& packages);
void LoadPayments(const storage::StoragePtr& root, CPayments& payments);

// "#Packs+" for a true selector, "#Packs*" otherwise.
QString PackQueuesStorageName(bool selector);

// Which entry keys still name something of the job.
struct QueueKeyCheck {
    std::function<bool(const QString&)> subjectExists;
    std::function<bool(const QString&)> imageExists; // an image id, or "@" and an image number
};

struct PackQueuesLoad {
    bool found = false;         // the job file has the queue storage
    QStringList emptiedQueues;  // queues whose stream was missing or damaged, now empty
    QStringList unreadableQueues; // of those, the streams that are there but cannot be opened
};

// Reads the queue section into the queue state (cleared first by the caller's clear-all). With
// the selector false (the form load-all reads) the queue sort follows the queues in "@List".
// Entries of item ids that name neither a subject nor an image are dropped. A queue whose stream
// is missing or damaged is left empty and the load goes on; the user is warned of damaged ones.
// A damaged "@List" throws the archive exception; one that cannot be opened, CMyException. The caller selects the current queue after
// the load (CPrintQueues::SelectCurrentQueue).
// What PrefetchPackQueues leaves for LoadPackQueues besides the parsed lists: each queue's item
// ids (CQueueList::GetItemIds), taken by the worker that parsed its list, by queue id.
struct PackQueuesAhead {
    std::map<QString, std::vector<QString>> itemIds;
};

// With parsing, a queue stream it read ahead (PrefetchPackQueues, which left ahead) is taken
// from it.
PackQueuesLoad LoadPackQueues(const storage::StoragePtr& root, CPrintQueues& queues, bool selector,
                              const QueueKeyCheck& check, SectionParsing* parsing = nullptr,
                              PackQueuesAhead* ahead = nullptr);

// Reads the queue streams of "#Packs*" ahead into parsing, each to be parsed into its queue's
// list of queues (whose lists it creates) and taken at LoadPackQueues's turn. What cannot be read
// here is met again, and handled, there.
void PrefetchPackQueues(const storage::StoragePtr& root, CPrintQueues& queues, SectionParsing& parsing,
                        PackQueuesAhead& ahead);

// A section of the pack program that could not be read when the job opened.
struct PackSectionFault {
    enum Kind {
        Newer,      // its section word names a later major version
        Damaged,    // its bytes are not a valid section
        Unreadable, // it is there, but the file's structure around it is damaged
    };
    QString section; // the path of the stream, e.g. "@Orders/@Table"
    Kind kind = Damaged;
    QString detail;  // what the reader said
};

// The sections of the pack program as a job opens them. They are never written by this
// program, so one that cannot be read costs only itself: its collection is left empty for the
// session, the load goes on, and the fault is returned for the caller to announce. (Each of the
// readers above still throws, for callers that want the failure.)
std::vector<PackSectionFault> LoadPackProgramSections(const storage::StoragePtr& root, COrders& orders,
                                                      CPackages& packages, CPayments& payments,
                                                      CPrintQueues& queues, const QueueKeyCheck& check,
                                                      SectionParsing* parsing = nullptr,
                                                      PackQueuesAhead* ahead = nullptr);

// Runs read; when it fails (short of memory, which goes on up) clear empties what it may have
// half filled and fault is handed the error. So one damaged section costs only itself.
template <class Read, class Clear, class Fault>
void ReadSectionTolerantly(const Read& read, const Clear& clear, const Fault& fault)
{
    try {
        read();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        clear();
        fault(error);
    }
}
