// The steps through which the file commands put one job file in the place of another (save as,
// New From File, compact), named so that a test can make any of them fail and see that no job
// file is lost on the way.
#pragma once

#include "platform/com/HResult.h"

#include <QString>

#include <functional>

enum class FileStep {
    Create, // the new file beside the target
    Copy,   // the job's contents into it
    Commit, // the new file made durable
    Rename, // the new file put in the target's place
};

// Answers the HRESULT a step is to fail with, or S_OK to let it run. None in the program.
using FileStepFault = std::function<HRESULT(FileStep)>;
void SetFileStepFault(FileStepFault fault);

// Runs as the sections of a job file begin to be read; a test throws from it what a reader may
// throw (memory running out on a large job). None in the program.
using SectionReadFault = std::function<void()>;
void SetSectionReadFault(SectionReadFault fault);
SectionReadFault& sectionReadFault();

// Runs on the opening thread as each section of a job file takes its turn to be read (path: the
// section's stream, "@Notes"); a test writes the file over from it. None in the program.
using SectionTurnHook = std::function<void(const QString& section)>;
void SetSectionTurnHook(SectionTurnHook hook);
SectionTurnHook& sectionTurnHook();
