// Template files are never lost by a save: a save killed at any step leaves the old template or
// the new one whole, and what it left goes with the next save toward it or the next scan of its
// folder without ever becoming a design; where no new file can take the template's place, the
// save writes into the template itself; a refused save says it was a save, naming the file.
#include "designs/Design.h"
#include "designs/DesignCollection.h"
#include "OtherUser.h"

#include "imaging/model/Fill.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/pixels/Bitmap.h"
#include "platform/storage/Storage.h"
#include "platform/ui/UserPrompt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "FreshProcess.h"
#include "NoisePicture.h"

namespace {

using otheruser::ChildRun;
using otheruser::inChild;
using otheruser::isRoot;
using otheruser::kOtherUser;

constexpr uid_t kAnotherOwner = 12345;

// Every name in a folder, hidden ones too, sorted.
QStringList everyNameIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QByteArray bytesOfFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

struct stat statOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

// A pack layout with one fill (and a picture of about `pictureBytes`, when asked), its
// description and key given, saved at path.
void makeTemplate(const QString& path, const QString& description, const QString& key, int pictureSide = 0)
{
    const DesignTemplatePtr design = CreateNewDesign(DesignKindPackLayout);
    design->description = description;
    design->key = key;
    const CompositePtr image = design->GetImage(true);
    image->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 4, 5));
    image->Add(com::Variant(), QStringLiteral("fill"), vekImage::TVekFrame(vekImage::VekUnitInch, 2, 2.5, 4, 5, 0),
               vekImage::ContentPlacement::fillsItem(), std::make_shared<vekImage::Fill>());
    if (pictureSide > 0) {
        const auto picture = noisePicture(path + QStringLiteral(".png"), pictureSide, 2024);
        image->Add(com::Variant(), QStringLiteral("picture"), vekImage::TVekFrame(vekImage::VekUnitInch, 2, 2.5, 3, 3, 0),
                   vekImage::ContentPlacement::fillsItem(), picture);
    }
    ASSERT_TRUE(design->SaveAsPath(path));
}

// The description of the template at path when it opens whole, with all its items; else why not.
QString wholeDescription(const QString& path, int items)
{
    try {
        const DesignTemplatePtr design = LoadDesignFileReadOnly(path);
        const int count = design->GetImage(false)->Count();
        if (count != items)
            return QStringLiteral("(%1 items)").arg(count);
        return design->description;
    } catch (const std::exception& error) {
        return QStringLiteral("(%1)").arg(QString::fromUtf8(error.what()));
    }
}

// How a template is saved: Save into its own file (plain, or one with a second name), Save As
// onto another template or to a new name, or the first save of a new design.
enum class Route { Save, SaveLinked, SaveAsOther, SaveAsNew, New };

const char* routeName(Route route)
{
    switch (route) {
    case Route::Save: return "save";
    case Route::SaveLinked: return "save of a template with a second name";
    case Route::SaveAsOther: return "save as onto another template";
    case Route::SaveAsNew: return "save as to a new name";
    case Route::New: return "a new design's first save";
    }
    return "?";
}

const char* stepName(DesignSaveStep step)
{
    switch (step) {
    case DesignSaveStep::Create: return "create";
    case DesignSaveStep::Write: return "write";
    case DesignSaveStep::Commit: return "commit";
    case DesignSaveStep::Rename: return "rename";
    case DesignSaveStep::Confirm: return "confirm of what was read of the template";
    }
    return "?";
}

// A folder holding the template "Rich.des" (key K1), and what each route needs besides.
struct TemplateFolder {
    QString folder;
    QString rich, other, linked, fresh;

    TemplateFolder(const QString& path, Route route, int pictureSide = 0)
        : folder(path), rich(path + "/Rich.des"), other(path + "/Other.des"), linked(path + "/Linked.des"),
          fresh(path + "/New.des")
    {
        QDir().mkpath(folder);
        makeTemplate(rich, "old", "K1", pictureSide);
        if (route == Route::SaveAsOther)
            makeTemplate(other, "other", "K2");
        if (route == Route::SaveLinked) {
            EXPECT_EQ(::link(QFile::encodeName(rich).constData(), QFile::encodeName(linked).constData()), 0);
        }
    }

    QString target(Route route) const
    {
        return route == Route::SaveAsOther ? other : route == Route::SaveAsNew || route == Route::New ? fresh : rich;
    }

    // Opens Rich.des (or makes a new design), gives it the description and saves it by the
    // route: true when saved.
    bool save(Route route, const QString& description) const
    {
        const DesignTemplatePtr design = route == Route::New ? CreateNewDesign(DesignKindPackLayout) : LoadDesignFile(1, rich, true);
        if (route == Route::New)
            design->GetImage(true)->Add(com::Variant(), QStringLiteral("fill"),
                                        vekImage::TVekFrame(vekImage::VekUnitInch, 2, 2.5, 4, 5, 0),
                                        vekImage::ContentPlacement::fillsItem(), std::make_shared<vekImage::Fill>());
        design->description = description;
        design->SetDirty(true);
        return route == Route::Save || route == Route::SaveLinked ? design->Save() : design->SaveAsPath(target(route));
    }
};

class TemplateSaveSafety : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        AddDesignStrings();
    }
    void TearDown() override { SetDesignSaveFault(nullptr); }

    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
};

} // namespace

// A save killed, or failing, at each of its steps, by each route: the target is the old template
// or the new one, whole. What a killed save left (an empty file, a half-written one, a whole new
// template not yet renamed, the record of its making) goes with the next save toward the target,
// or with the next scan of the folder, and meanwhile is never a design: the collection files
// each template once. A failed save says so, naming the file, leaves nothing, and the next save
// saves.
TEST_F(TemplateSaveSafety, AKilledOrFailedSaveLeavesTheOldOrTheNewTemplateAndNothingAfterTheNextSaveOrScan)
{
    const std::vector<DesignSaveStep> everyStep = {DesignSaveStep::Create, DesignSaveStep::Write, DesignSaveStep::Commit,
                                                   DesignSaveStep::Rename};
    // A template's own file read by the save (what the design does not hold itself) is confirmed as
    // the file is now before the commit.
    const std::vector<DesignSaveStep> everyStepOfAnOpenTemplate = {DesignSaveStep::Create, DesignSaveStep::Write,
                                                                   DesignSaveStep::Confirm, DesignSaveStep::Commit,
                                                                   DesignSaveStep::Rename};
    const struct {
        Route route;
        std::vector<DesignSaveStep> steps;
    } routes[] = {
        {Route::Save, everyStepOfAnOpenTemplate},
        {Route::SaveAsOther, everyStepOfAnOpenTemplate},
        {Route::SaveAsNew, everyStepOfAnOpenTemplate},
        {Route::New, everyStep},
        // Written into the file itself: no new file is made.
        {Route::SaveLinked, {DesignSaveStep::Write, DesignSaveStep::Confirm, DesignSaveStep::Commit}},
    };
    enum Mode { KilledThenSave, KilledThenScan, Failed };
    const char* modeNames[] = {", then a save", ", then a scan", ", failing"};
    int index = 0;
    for (const auto& r : routes) {
        for (const DesignSaveStep step : r.steps) {
            for (const Mode mode : {KilledThenSave, KilledThenScan, Failed}) {
                SCOPED_TRACE(std::string(routeName(r.route)) + ", at " + stepName(step) + modeNames[mode]);
                const TemplateFolder folder(path(QString::number(++index)), r.route);
                const QString target = folder.target(r.route);
                const bool targetExisted = QFileInfo::exists(target);
                const QString targetBefore = targetExisted ? wholeDescription(target, 1) : QString();
                const ino_t inode = statOf(target).st_ino;
                QStringList expected = everyNameIn(folder.folder);

                if (mode == Failed) {
                    SetDesignSaveFault([&](DesignSaveStep at) { return at == step ? STG_E_WRITEFAULT : S_OK; });
                    const bool saved = folder.save(r.route, "new");
                    SetDesignSaveFault(nullptr);
                    if (step == DesignSaveStep::Create && targetExisted) {
                        // No new file beside it: the template is written into.
                        EXPECT_TRUE(saved);
                        EXPECT_EQ(wholeDescription(target, 1).toStdString(), "new");
                        EXPECT_EQ(statOf(target).st_ino, inode);
                    } else {
                        EXPECT_FALSE(saved);
                        ASSERT_EQ(prompt.messages().size(), 1u);
                        EXPECT_TRUE(prompt.messages()[0].text.startsWith(
                            QStringLiteral("The design file \"%1\" cannot be saved: ").arg(QDir::toNativeSeparators(target))))
                            << prompt.messages()[0].text.toStdString();
                        EXPECT_TRUE(prompt.messages()[0].text.endsWith("(error 0x8003001D)"))
                            << prompt.messages()[0].text.toStdString();
                        if (targetExisted) {
                            EXPECT_EQ(wholeDescription(target, 1).toStdString(), targetBefore.toStdString());
                        } else {
                            EXPECT_FALSE(QFileInfo::exists(target));
                        }
                        EXPECT_EQ(everyNameIn(folder.folder).join(' ').toStdString(), expected.join(' ').toStdString())
                            << "a failed save leaves nothing";
                        prompt.clearRecords();
                    }
                } else {
                    const ChildRun killed = inChild(prompt, [&] {
                        SetDesignSaveFault([&](DesignSaveStep at) {
                            if (at == step)
                                ::_exit(0);
                            return S_OK;
                        });
                        folder.save(r.route, "new");
                        return 1; // the save ended without reaching the step
                    });
                    ASSERT_EQ(killed.exit, 0);
                    if (targetExisted) {
                        EXPECT_EQ(wholeDescription(target, 1).toStdString(), targetBefore.toStdString()) << "the old template, whole";
                    } else {
                        EXPECT_FALSE(QFileInfo::exists(target)) << "nothing took the new name";
                    }
                    if (r.route == Route::SaveLinked) {
                        EXPECT_EQ(statOf(folder.linked).st_ino, statOf(folder.rich).st_ino);
                    }
                    if (step != DesignSaveStep::Create && r.route != Route::SaveLinked) {
                        EXPECT_GT(everyNameIn(folder.folder).size(), expected.size()) << "the killed save left its file";
                    }
                }
                if (mode == KilledThenScan) {
                    DesignCollection collection;
                    collection.SetProgramFolder(dir.path());
                    collection.SetSearchPaths({folder.folder});
                    collection.Rescan(true);
                    QStringList designs = collection.PackLayouts().Names();
                    designs.sort();
                    QStringList titles;
                    for (const QString& name : expected)
                        titles << QFileInfo(name).completeBaseName();
                    EXPECT_EQ(designs.join(' ').toStdString(), titles.join(' ').toStdString()) << "each template filed once, nothing else";
                    collection.Clear();
                } else {
                    EXPECT_TRUE(folder.save(r.route, "next"));
                    EXPECT_EQ(wholeDescription(target, 1).toStdString(), "next");
                    if (!targetExisted)
                        expected << QFileInfo(target).fileName();
                    expected.sort();
                }
                EXPECT_EQ(everyNameIn(folder.folder).join(' ').toStdString(), expected.join(' ').toStdString());
                EXPECT_TRUE(prompt.messages().empty()) << prompt.messages().front().text.toStdString();
                prompt.clearRecords();
            }
        }
    }
}

// Where the template's place can take no new file, or a new file there would not be what the
// template's file is, the save writes into the template's own file in one transaction: the
// folder may not be written to (another user's shared designs), the file has a second name, or
// another owner. A save that cannot be made says why, naming the file and the folder.
TEST_F(TemplateSaveSafety, WhereNoNewFileCanTakeItsPlaceTheTemplateIsWrittenInto)
{
    // The test folder is passed through by the other user.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const struct Case {
        const char* name;
        Route route;
        bool folderWritable;
        bool targetWritable;
        bool anotherOwner; // the target belongs to another user, who lets everyone write it
        const char* refusal;   // %1 the target, %2 its folder; null: saved
    } cases[] = {
        {"another user's folder", Route::Save, false, true, false, nullptr},
        {"another user's folder, save as onto a template there", Route::SaveAsOther, false, true, false, nullptr},
        {"a second name", Route::SaveLinked, true, true, false, nullptr},
        {"another user's folder, save as to a new name there", Route::SaveAsNew, false, true, false,
         "The design file \"%1\" cannot be saved: The folder \"%2\" cannot be written to (error 0x80030005)"},
        {"another user's folder, save as onto a read-only template there", Route::SaveAsOther, false, false, false,
         "The design file \"%1\" cannot be saved: Neither the file nor its folder \"%2\" can be written to (error "
         "0x80030005)"},
        {"a read-only template", Route::Save, true, false, false,
         "The design file \"%1\" cannot be saved: The file is read-only (error 0x80030005)"},
        {"save as onto a read-only template", Route::SaveAsOther, true, false, false,
         "The design file \"%1\" cannot be saved: The file is read-only (error 0x80030005)"},
        // Last: without root it ends the test as skipped, after every row above has run.
        {"another owner's template", Route::Save, true, true, true, nullptr},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.anotherOwner && !isRoot()) {
            // Only root gives a file to another user; the folder rows show the same save.
            GTEST_SKIP() << c.name << ": giving a file another owner needs root (the rows before it ran)";
        }
        const TemplateFolder folder(path(QString::number(++index)), c.route);
        const QString target = folder.target(c.route);
        const QByteArray folderPath = QFile::encodeName(folder.folder);
        // The saver is another user where the folder is not to be writable to it (root would write
        // it whatever its mode); its files are its own.
        const bool asOtherUser = (!c.folderWritable || !c.targetWritable) && isRoot();
        for (const QString& file : everyNameIn(folder.folder)) {
            const QByteArray name = QFile::encodeName(folder.folder + "/" + file);
            if (asOtherUser) {
                ASSERT_EQ(::chown(name.constData(), kOtherUser, kOtherUser), 0);
            }
            if (c.anotherOwner) {
                ASSERT_EQ(::chown(name.constData(), kAnotherOwner, kAnotherOwner), 0);
            }
            ASSERT_EQ(::chmod(name.constData(), c.anotherOwner ? 0666 : 0644), 0);
        }
        if (!c.targetWritable && QFileInfo::exists(target)) {
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0444), 0);
        }
        ASSERT_EQ(::chmod(folderPath.constData(), c.folderWritable ? 0777 : 0555), 0);
        if (!asOtherUser && !c.folderWritable) {
            ASSERT_FALSE(QFileInfo(folder.folder).isWritable()) << "a folder this user may write to whatever its mode";
        }
        const QStringList names = everyNameIn(folder.folder);
        const struct stat before = statOf(target);
        const QByteArray bytesBefore = bytesOfFile(target);

        const ChildRun run = inChild(prompt, [&] { return folder.save(c.route, "new") ? 0 : 1; }, asOtherUser);
        ASSERT_EQ(::chmod(folderPath.constData(), 0755), 0);
        if (!c.refusal) {
            EXPECT_EQ(run.exit, 0) << run.shown.join('\n').toStdString();
            EXPECT_EQ(wholeDescription(target, 1).toStdString(), "new");
            if (c.route == Route::SaveAsOther) {
                EXPECT_EQ(ReadDesignHeaderFromFile(target).key.toStdString(), "K1") << "the design's own, not the file's before";
            }
            const struct stat after = statOf(target);
            EXPECT_EQ(after.st_ino, before.st_ino) << "written into";
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_gid, before.st_gid);
            EXPECT_EQ(after.st_mode, before.st_mode);
            if (c.route == Route::SaveLinked) {
                EXPECT_EQ(after.st_nlink, 2u);
                EXPECT_EQ(wholeDescription(folder.linked, 1).toStdString(), "new");
            }
        } else {
            EXPECT_EQ(run.exit, 1);
            const QString expected = QString::fromUtf8(c.refusal)
                                         .replace("%1", QDir::toNativeSeparators(target))
                                         .replace("%2", QDir::toNativeSeparators(folder.folder));
            EXPECT_EQ(run.shown.join('\n').toStdString(), expected.toStdString());
            EXPECT_EQ(bytesOfFile(target), bytesBefore);
        }
        EXPECT_EQ(everyNameIn(folder.folder).join(' ').toStdString(), names.join(' ').toStdString()) << "no file made, none left";
    }
}

// Two windows or programs saving one template: the one refused hears that its save was refused,
// and why, whichever way it saves; once the other is done it saves.
TEST_F(TemplateSaveSafety, ASaveRefusedWhileAnotherSavesSaysItWasASave)
{
    int index = 0;
    for (const Route route : {Route::Save, Route::SaveLinked}) {
        SCOPED_TRACE(routeName(route));
        const TemplateFolder folder(path(QString::number(++index)), route);
        const QStringList names = everyNameIn(folder.folder);
        const DesignTemplatePtr design = LoadDesignFile(1, folder.rich, true);
        design->description = "mine";
        design->SetDirty(true);
        {
            // The other saver holds the file as a save holds it.
            storage::StoragePtr held;
            ASSERT_EQ(storage::openStorage(folder.rich, storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &held), S_OK);
            EXPECT_FALSE(design->Save());
            ASSERT_EQ(prompt.messages().size(), 1u);
            EXPECT_EQ(prompt.messages()[0].text.toStdString(),
                      QStringLiteral("The design file \"%1\" cannot be saved: Another window or program is using it (a lock "
                                     "violation has occurred) (error 0x80030021)")
                          .arg(QDir::toNativeSeparators(folder.rich))
                          .toStdString());
            EXPECT_TRUE(design->IsDirty());
        }
        EXPECT_TRUE(design->Save());
        EXPECT_EQ(wholeDescription(folder.rich, 1).toStdString(), "mine");
        EXPECT_EQ(everyNameIn(folder.folder).join(' ').toStdString(), names.join(' ').toStdString());
        prompt.clearRecords();
    }
}

// A process saving a template with a picture over and over, killed (SIGKILL) at random moments;
// after each kill the template is the old or a new one, whole, a scan files it once, and the next
// save leaves nothing else in the folder. Long: runs when BRACKMOOR_TEMPLATE_KILLS gives the
// number of kills.
TEST_F(TemplateSaveSafety, RandomKillsDuringSaves)
{
    RUN_IN_A_FRESH_PROCESS();
    const int kills = qEnvironmentVariableIntValue("BRACKMOOR_TEMPLATE_KILLS");
    if (kills <= 0)
        GTEST_SKIP() << "BRACKMOOR_TEMPLATE_KILLS is not set";
    QRandomGenerator random(qEnvironmentVariableIntValue("BRACKMOOR_TEMPLATE_KILLS_SEED") + 1);
    struct Tally {
        int kills = 0, leftBehind = 0, wholeLeftBehind = 0, newTemplate = 0, broken = 0;
    };
    Tally tally[2];
    const Route routes[] = {Route::Save, Route::SaveLinked};
    for (int round = 0; round < kills; ++round) {
        const Route route = routes[round % 2];
        Tally& t = tally[round % 2];
        SCOPED_TRACE(std::string(routeName(route)) + ", kill " + std::to_string(round));
        const TemplateFolder folder(path(QString::number(round)), route, 420);
        const QStringList names = everyNameIn(folder.folder);
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int save = 1;; ++save)
                folder.save(route, QStringLiteral("save %1").arg(save));
        }
        ASSERT_GT(pid, 0);
        // Anywhere in the first few saves.
        ::usleep(useconds_t(random.bounded(1000, 1500000)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ++t.kills;

        const QString description = wholeDescription(folder.rich, 2);
        const bool whole = description == "old" || description.startsWith("save ");
        EXPECT_TRUE(whole) << description.toStdString();
        t.broken += whole ? 0 : 1;
        t.newTemplate += description.startsWith("save ") ? 1 : 0;
        const QStringList left = everyNameIn(folder.folder);
        if (left != names) {
            ++t.leftBehind;
            for (const QString& name : left)
                if (name.startsWith('~') && wholeDescription(folder.folder + "/" + name, 2).startsWith("save "))
                    ++t.wholeLeftBehind;
        }
        DesignCollection collection;
        collection.SetProgramFolder(dir.path());
        collection.SetSearchPaths({folder.folder});
        collection.Rescan(true);
        int filed = 0;
        for (int i = 0; i < collection.PackLayouts().GetCount(); ++i)
            filed += collection.PackLayouts().GetAt(i).key == "K1" ? 1 : 0;
        EXPECT_EQ(filed, route == Route::SaveLinked ? 2 : 1) << "filed once for each of its names";
        collection.Clear();
        QStringList stayed = everyNameIn(folder.folder);
        for (const QString& name : stayed)
            if (!names.contains(name))
                std::cout << "stayed after the scan: " << name.toStdString() << ", "
                          << QFileInfo(folder.folder + "/" + name).size() << " bytes\n";
        EXPECT_EQ(stayed.join(' ').toStdString(), names.join(' ').toStdString()) << "the scan cleared what the kill left";
        EXPECT_TRUE(folder.save(route, "after"));
        EXPECT_EQ(wholeDescription(folder.rich, 2).toStdString(), "after");
        EXPECT_EQ(everyNameIn(folder.folder).join(' ').toStdString(), names.join(' ').toStdString());
        QDir(folder.folder).removeRecursively();
    }
    for (int i = 0; i < 2; ++i)
        std::cout << routeName(routes[i]) << ": " << tally[i].kills << " kills, the new template after "
                  << tally[i].newTemplate << ", broken " << tally[i].broken << ", something left beside it after "
                  << tally[i].leftBehind << " (a whole new template " << tally[i].wholeLeftBehind << ")\n";
    EXPECT_TRUE(prompt.messages().empty());
}
