// The test printer plug-in as its tests drive it: its class id, its settings in the
// "Print\BmpDump" property bag, and the journal in which it records every call.
#pragma once

#include "foundation/ComSupport.h"
#include "platform/settings/Settings.h"
#include "print/BmpDumpServer.h"

#include <QFile>
#include <QStringList>
#include <QUuid>

#include <gtest/gtest.h>

namespace printtest {

inline const QUuid kTestServer(QStringLiteral("{6B1E4C52-93A0-4F1D-8C2E-5D7A0B3E9F11}"));

// Sets one value of the test plug-in's settings.
inline void SetTestServerBag(const QString& name, const QString& value)
{
    vek::PropertyBagReg bag;
    ASSERT_EQ(bag.Open(settings::Root::CurrentUser, RegistryBagPath(BmpDumpSection(), kTestServer),
                       vek::PropertyBagReg::KEY_SET_VALUE | vek::PropertyBagReg::KEY_CREATE_SUB_KEY),
              S_OK);
    ASSERT_EQ(bag.Write(name, com::Variant(value)), S_OK);
}

// The calls the plug-in recorded, one a line; none when it wrote no journal.
inline QStringList ReadTestServerJournal(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace printtest
