// The payments of a job's subjects as the ordering program writes them ("@Payments"): a paid
// flag and a comment per subject, and the default flag for subjects without one.
#pragma once

#include "_common/include/ObjectID.h"

#include <QString>

#include <cstdint>
#include <map>

namespace vek {
class Archive;
}

class CPayments {
public:
    // The subject's paid byte, or the default flag.
    std::uint8_t IsPaid(const QString& id) const;
    QString GetComment(const QString& id) const;
    std::uint8_t GetDefaultPaid() const { return m_defaultPaid; }

    // Default flag 0, both maps empty.
    void RemoveAll();
    // RemoveAll, then the stored body; a repeated id overwrites the value before it.
    vek::Archive& Read(vek::Archive& archive);

private:
    std::uint8_t m_defaultPaid = 1;
    std::map<CObjectID, std::uint8_t> m_paid;
    std::map<CObjectID, QString> m_comments;
};
