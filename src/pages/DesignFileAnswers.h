// What the pages' users do when a design file cannot be read: a print run asks once about each
// file, with Abort, Retry and Ignore, as it asks about a missing picture, and the preview tells of
// each file once.
#pragma once

#include <QString>

#include <functional>
#include <map>

class CDesigns;
class DesignFileException;

enum class DesignFileChoice { Abort, Retry, Ignore };

// The Abort, Retry, Ignore box with the file's sentence; while a run's DesignFileAnswers lives, a
// file the user chose to Ignore is not asked about again.
DesignFileChoice AskDesignFileError(const DesignFileException& error);

// Runs what first uses a page's designs (making it ready, taking its size). A design file that
// cannot be read is asked about: Retry reads the design folders again and runs it again, Ignore
// answers false (the page is left out), Abort throws the failure as one the user has seen.
bool UsingDesignFiles(const std::function<void()>& use);

// The sentence in a box, the first time this session that the file fails with that cause: the
// preview draws the same pages over and over.
void TellDesignFileError(const DesignFileException& error);

// What the user is told when a design folder that the job or the options name is missing or
// holds no templates, naming each such folder; empty when every named folder holds templates.
// Without templates no page can be laid out: the preview shows this in itself, and the print
// run's failure to find a layout carries it.
QString DesignFolderNote();

// Why the design of that name (`what`: 'pack layout "Portrait 4x6"') cannot be had from the
// collection, in the user's words: its file refused (a named pipe, a device, a link that leads
// nowhere) or unreadable, a design folder missing, empty or no folder, or no file of that name
// anywhere; empty when it opens. A look at the design folders is asked for: when it finds them
// changed, the pages are told.
QString DesignUnusableCause(CDesigns& designs, const QString& name, const QString& what);

// The answers of one print run about its design files, by path. One lives at a time.
class DesignFileAnswers {
public:
    DesignFileAnswers();
    ~DesignFileAnswers();
    DesignFileAnswers(const DesignFileAnswers&) = delete;
    DesignFileAnswers& operator=(const DesignFileAnswers&) = delete;

private:
    friend DesignFileChoice AskDesignFileError(const DesignFileException& error);

    DesignFileAnswers* m_outer;
    std::map<QString, DesignFileChoice> m_answers;
};
