// Every dialog of the program fits a 1366 × 768 laptop screen as it first opens, its OK and
// Cancel on the screen; the plain ones fit 1024 × 768.
#include "DialogLetters.h"
#include "app/OptionsDialog.h"
#include "colour/Lut.h"
#include "colour/ui/ColorManagementDialog.h"
#include "colour/ui/LutsDialog.h"
#include "controls/ItemSortDialog.h"
#include "controls/pictures/BitmapMaskDlg.h"
#include "controls/pictures/GraphicDlg.h"
#include "controls/pictures/ImageMaskDlg.h"
#include "controls/shell/NotesDialog.h"
#include "designer/DesignEditTextDlg.h"
#include "designer/DesignEffects.h"
#include "designer/DesignEffectsDlg.h"
#include "designer/DesignNewDlg.h"
#include "designer/DesignObjectDlgs.h"
#include "designer/DesignOptionsDlg.h"
#include "designs/CutMarks.h"
#include "designs/ui/CutMarksDialog.h"
#include "joblists/ItemsSort.h"
#include "platform/ui/UserPrompt.h"
#include "print/Cutter.h"
#include "print/ui/DeviceSetupDialogs.h"
#include "print/ui/PrintDialogs.h"
#include "vintrel/QueueStatistics.h"
#include "vintrel/ui/QueueImportDialogs.h"
#include "vintrel/ui/QueueStatisticsDlg.h"
#include "vintrel/ui/VintrelPrintOrderDlg.h"

#include <QDialog>
#include <QScreen>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// A queue statistics source with nothing in it: the dialog's size does not depend on the rows.
class NoQueues : public QueueStatisticsSource {
public:
    std::vector<QString> QueueIds() override { return {}; }
    std::vector<QString> EntryKeys(const QString&) override { return {}; }
    Entry GetEntry(const QString&) override { return {}; }
    bool HasPackLayout(const QString&) override { return false; }
    QString Description(const QString&) override { return {}; }
    QString PriceCode(const QString&) override { return {}; }
    QString SizeCode(const QString&) override { return {}; }
    std::optional<std::vector<QSizeF>> PrintSizes(const QString&, bool) override { return std::nullopt; }
};

struct DialogCase {
    const char* name;
    std::function<std::unique_ptr<QDialog>()> make;
    bool laptopOnly; // its content needs more than 1024 pixels across, fits 1366
};

// Every dialog of the program, as it first opens.
class EveryDialog {
public:
    std::vector<DialogCase> cases();

private:
    COptions options;
    SearchPaths paths;
    colour::LutList luts;
    CItemsSort sort;
    CDesignEffects effects{vekImage::TVekSize{}};
    QString queueId;
};

std::vector<DialogCase> EveryDialog::cases()
{
    return {
        {"options", [&] { return std::make_unique<COptionsDlg>(options, paths, 0); }, false},
        {"colour management", [] { return std::make_unique<colour::CColorManagementDlg>(); }, false},
        {"LUTs", [&] { return std::make_unique<colour::CLUTsDlg>(luts, std::uint8_t(0), QString()); }, false},
        {"subject sort", [&] { return std::make_unique<ItemSortDialog>(sort, QStringList{"Last name"}, QStringList{"Folder"}); }, false},
        {"bitmap mask", [] { return std::make_unique<CBitmapMaskDlg>(nullptr); }, false},
        {"graphic", [] { return std::make_unique<CGraphicDlg>(CGraphicImage(), QString(), QString()); }, false},
        {"image mask", [] { return std::make_unique<CImageMaskDlg>(nullptr); }, false},
        {"notes", [] { return std::make_unique<CNotesDlg>(QStringLiteral("notes"), true); }, false},
        {"designer text", [] { return std::make_unique<CDesignEditTextDlg>(); }, false},
        {"designer new", [] { return std::make_unique<CDesignNewDlg>(); }, false},
        {"designer attribute", [] { return std::make_unique<CDesignEditAttributeDlg>(); }, false},
        {"designer barcode", [] { return std::make_unique<CDesignEditBarcodeDlg>(); }, false},
        {"designer fill", [] { return std::make_unique<CDesignEditFillDlg>(); }, false},
        {"designer options", [] { return std::make_unique<CDesignOptionsDlg>(); }, false},
        {"designer effects", [&] { return std::make_unique<CDesignEffectsDlg>(&effects, nullptr, nullptr); }, false},
        {"cut marks", [] { return std::make_unique<CDesignCutMarksDlg>(CCutMarks()); }, false},
        {"index line setup", [] { return std::make_unique<IndexLineSetupDialog>(IndexLineSettings{}); }, false},
        {"cutter setup", [] { return std::make_unique<ScrCutterSetupDialog>(ScrCutterSettings{}); }, false},
        {"bitmap setup", [] { return std::make_unique<BitmapSetupDialog>(BitmapSetupValues{}, QStringList{}); }, false},
        {"print setup", [] { return std::make_unique<CPrintSetupDlg>(); }, false},
        {"printing", [] { return std::make_unique<CPrintingDlg>(); }, false},
        {"queue import setup",
         [] { return std::make_unique<CQueueImportSetupDlg>(QueueImportSettings{}, QStringList{"Subject ID"}); }, false},
        {"queue statistics", [&] { return std::make_unique<CQueueStatisticsDlg>(std::make_unique<NoQueues>(), &queueId); }, false},
        {"output order", [] { return std::make_unique<CVintrelPrintOrderDlg>(); }, false},
    };
}

} // namespace

TEST(DialogSizes, EveryDialogFitsALaptopScreen)
{
    ui::ScriptedPrompt prompt;
    EveryDialog dialogs;
    for (const DialogCase& c : dialogs.cases()) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QDialog> dialog = c.make();
        // The size it opens at: its layout's hint, never less than its minimum.
        const QSize size = dialog->sizeHint().expandedTo(dialog->minimumSizeHint());
        const QSize room = c.laptopOnly ? QSize(1366, 768) : QSize(1024, 768);
        // The window's frame and the desktop's panel take some of the height.
        constexpr int kFrameAndPanel = 60;
        EXPECT_LE(size.width(), room.width()) << size.width() << " × " << size.height();
        EXPECT_LE(size.height(), room.height() - kFrameAndPanel) << size.width() << " × " << size.height();
    }
}

// Each "&" letter of a dialog goes to one control, and a label without one shows its text as
// written (the Print dialog, which needs a job, has its own check beside its tests).
TEST(DialogLetters, EveryDialogClaimsEachLetterOnce)
{
    ui::ScriptedPrompt prompt;
    EveryDialog dialogs;
    for (const DialogCase& c : dialogs.cases()) {
        const std::unique_ptr<QDialog> dialog = c.make();
        EXPECT_EQ(dialogletters::labelsWithoutBuddy(*dialog).join(" | ").toStdString(), "") << c.name;
        EXPECT_EQ(dialogletters::mnemonicsTakenTwice(*dialog).join(" | ").toStdString(), "") << c.name;
    }
}
