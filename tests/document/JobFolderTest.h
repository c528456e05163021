// The fixture of the tests that make job files: a temporary folder of their own as the files
// path, the options reset, and a scripted prompt that answers the file dialogs.
#pragma once

#include "document/Document.h"
#include "foundation/Options.h"
#include "platform/ui/UserPrompt.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

class JobFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        GetOptions() = COptions();
        GetOptions().FilesPath = dir.path();
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    // A new job saved once under file, and closed.
    void makeJob(const QString& file)
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.NewJob());
        prompt.queueFile(file);
        ASSERT_TRUE(doc.SaveJob());
        ASSERT_TRUE(doc.CloseJob());
    }

    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
};
