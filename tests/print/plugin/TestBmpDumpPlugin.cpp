// A bitmap-dump server for the tests, loaded through the same loader as any plug-in. It appends
// every call with its arguments to the journal file named by BRACKMOOR_TEST_BMPDUMP_JOURNAL, and
// takes its answers from its property bag: "Fail" lists calls to fail (by name, comma
// separated) with "FailCode" and the description "FailText"; "Dpi", "Format", "Quality" and
// "Paper" shape its answers; "Folder" is where it names its files. BRACKMOOR_TEST_BMPDUMP_ROLES
// ("main" or "fitter") leaves out the optional roles, or all but the older fitter.
#include "platform/com/PropertyBag.h"
#include "print/BmpDumpPlugins.h"
#include "print/BmpDumpServer.h"

#include <QFile>
#include <QObject>
#include <QStringList>

namespace {

const QUuid kClassId(QStringLiteral("{6B1E4C52-93A0-4F1D-8C2E-5D7A0B3E9F11}"));

// Base of all three servers. Nearly every role method fills its outputs first and then returns
// through Call, so a call set to fail has still written its answer and appears in the journal.
class Server : public virtual IBmpDumpServer,
               public virtual IBmpDumpFormat,
               public virtual com::IPersistPropertyBag,
               public virtual com::IObjectText,
               public virtual IBmpDumpSettingsDialog,
               public virtual IBmpDumpErrorInfo {
public:
    // Goes straight to Log: no property has been loaded yet, so a creation cannot be made to fail.
    Server() { Log(QStringLiteral("Create")); }

    // --- Property bag.
    HRESULT GetClassID(QUuid* clsid) override
    {
        *clsid = kClassId;
        // Bypasses Call, so this query is neither journaled nor open to failure through "Fail".
        return S_OK;
    }
    HRESULT InitNew() override { return Call(QStringLiteral("InitNew")); }
    // Dpi, Format, Quality and Paper keep their earlier values when absent or malformed in count;
    // the failure list, texts and folder are replaced on every Load.
    HRESULT Load(com::IPropertyBag* bag, com::IErrorLog*) override
    {
        const auto text = [&](const char* name) {
            com::Variant value;
            // A failed read and an empty value look the same to the checks below.
            return SUCCEEDED(bag->Read(QLatin1String(name), &value, nullptr)) ? value.toString() : QString();
        };
        // Names are compared whole and untrimmed: "Load,EndJob" fails both calls, while "Load,
        // EndJob" yields " EndJob", which matches nothing.
        m_fail = text("Fail").split(QLatin1Char(','), Qt::SkipEmptyParts);
        // Base 0 accepts hexadecimal as well as decimal. The parse is unsigned because a code such
        // as 0x80004005 lies above the signed 32-bit range.
        if (const QString code = text("FailCode"); !code.isEmpty())
            m_failCode = HRESULT(code.toUInt(nullptr, 0));
        m_failText = text("FailText");
        if (const QString dpi = text("Dpi"); !dpi.isEmpty())
            m_dpi = std::int16_t(dpi.toInt());
        if (const QString format = text("Format"); !format.isEmpty())
            m_format = format.toInt();
        // Taken only with exactly three parts. An empty text splits into one part, so the default
        // stays; "0,,100" has three, and its middle part becomes 0.
        if (const QStringList q = text("Quality").split(QLatin1Char(',')); q.size() == 3)
            m_quality = {std::int16_t(q[0].toInt()), std::int16_t(q[1].toInt()), std::int16_t(q[2].toInt())};
        if (const QStringList p = text("Paper").split(QLatin1Char(',')); p.size() == 6)
            m_paper = {p[0].toFloat(),
                       std::int16_t(p[1].toInt()),
                       std::int16_t(p[2].toInt()),
                       std::int16_t(p[3].toInt()),
                       p[4].toUInt(),
                       p[5].toFloat()};
        m_folder = text("Folder");
        m_text = text("Text");
        // Comes after the failure list is read, so a bag whose "Fail" names Load fails this very
        // call.
        return Call(QStringLiteral("Load"));
    }
    HRESULT Save(com::IPropertyBag* bag, bool, bool) override
    {
        // Only the text goes back, since SetText can change it; the other properties change only
        // in Load.
        bag->Write(QStringLiteral("Text"), com::Variant(m_text));
        return Call(QStringLiteral("Save"));
    }

    // --- Text, settings dialog, error information.
    HRESULT GetText(QString* text) override
    {
        *text = m_text;
        return Call(QStringLiteral("GetText"));
    }
    HRESULT SetText(const QString& text) override
    {
        // Stored before the outcome is decided, so a SetText made to fail still changes what
        // GetText and Save give.
        m_text = text;
        return Call(QStringLiteral("SetText"), text);
    }
    HRESULT ShowSettings(void*) override { return Call(QStringLiteral("ShowSettings")); }
    // Describes the latest call that went through Call, so it must be asked before another one
    // succeeds. It skips Call itself, which would overwrite that outcome.
    HRESULT GetErrorDescription(QString* description) override
    {
        *description = m_lastFailed ? m_failText : QString();
        return S_OK;
    }

    // --- Main role.
    HRESULT GetOutputParameters(BmpDumpOutputParameters* parameters) override
    {
        *parameters = {1, m_dpi, 3, 0};
        return Call(QStringLiteral("GetOutputParameters"));
    }
    HRESULT BeginJob(const QString& application, const QString& job) override
    {
        return Call(QStringLiteral("BeginJob"), application + QLatin1Char('|') + job);
    }
    HRESULT BeginPage(const QString& title, int pieces) override
    {
        return Call(QStringLiteral("BeginPage"), title + QLatin1Char('|') + QString::number(pieces));
    }
    // Only names the file, without creating it: folder "/tmp/x" and output name "p1" give
    // "/tmp/x/p1.out".
    HRESULT NewFile(const QString& title, const QString& outputName, const QString& description, float w, float h,
                    int count, QString* fileName) override
    {
        *fileName = m_folder + QLatin1Char('/') + outputName + QStringLiteral(".out");
        return Call(
            QStringLiteral("NewFile"),
            QStringList{title, outputName, description, QString::number(w), QString::number(h), QString::number(count)}
                .join(QLatin1Char('|')));
    }
    HRESULT FileDone(const QString& fileName, bool written) override
    {
        // The flag is journaled as 1 or 0, for example "FileDone(/tmp/x/p1.out|1)".
        return Call(QStringLiteral("FileDone"), fileName + QLatin1Char('|') + QString::number(written));
    }
    HRESULT EndPage(bool ok) override { return Call(QStringLiteral("EndPage"), QString::number(ok)); }
    HRESULT EndJob(bool ok) override { return Call(QStringLiteral("EndJob"), QString::number(ok)); }

    // --- Format role.
    HRESULT GetFileFormat(com::Variant* format) override
    {
        *format = com::Variant(std::int32_t(m_format));
        return Call(QStringLiteral("GetFileFormat"));
    }
    HRESULT GetQuality(BmpDumpQuality* quality) override
    {
        *quality = m_quality;
        return Call(QStringLiteral("GetQuality"));
    }

protected:
    // Journals first, then decides, by name alone: with "Fail" set to "BeginPage", BeginPage("A",
    // 2) logs "BeginPage(A|2)" and returns the failure code, as does every later BeginPage. Empty
    // arguments leave out the parentheses.
    HRESULT Call(const QString& name, const QString& arguments = {})
    {
        Log(arguments.isEmpty() ? name : name + QLatin1Char('(') + arguments + QLatin1Char(')'));
        m_lastFailed = m_fail.contains(name);
        return m_lastFailed ? m_failCode : S_OK;
    }
    static void Log(const QString& line)
    {
        // Looked up on each call, and the file is opened and closed for each line, so a test can
        // read the journal while the server lives, and several servers can append to one file.
        const QByteArray path = qgetenv("BRACKMOOR_TEST_BMPDUMP_JOURNAL");
        if (path.isEmpty())
            return;
        QFile journal(QString::fromLocal8Bit(path));
        if (journal.open(QIODevice::Append))
            journal.write(line.toUtf8() + '\n');
    }

    QStringList m_fail;
    // Used when "Fail" is given without "FailCode".
    HRESULT m_failCode = E_FAIL;
    QString m_failText;
    bool m_lastFailed = false;
    std::int16_t m_dpi = 100;
    int m_format = 75;
    BmpDumpQuality m_quality{0, 3, 100};
    BmpDumpPaper m_paper;
    QString m_folder;
    QString m_text;
};

// Both methods answer with the same configured paper; the size passed to Fit affects only the
// journal.
class FittingServer : public Server, public virtual IBmpDumpPaper, public virtual IBmpDumpFitter {
public:
    HRESULT GetPaper(BmpDumpPaper* paper) override
    {
        *paper = m_paper;
        return Call(QStringLiteral("GetPaper"));
    }
    HRESULT Fit(float w, float h, BmpDumpPaper* paper) override
    {
        *paper = m_paper;
        return Call(QStringLiteral("Fit"), QString::number(w) + QLatin1Char('|') + QString::number(h));
    }
};

class FullServer : public FittingServer, public virtual IBmpDumpFitter2 {
public:
    // One override serves both fitter roles; the back-end asks fitter 2 whenever it is there.
    HRESULT Fit(float w, float h, BmpDumpPaper* paper) override
    {
        *paper = m_paper;
        // Logged under its own name, so the journal tells this server from the older fitter, and
        // "Fail" must list "Fit2" here; "Fit" has no effect.
        return Call(QStringLiteral("Fit2"), QString::number(w) + QLatin1Char('|') + QString::number(h));
    }
};

} // namespace

class TestBmpDumpPlugin : public QObject, public BmpDumpPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BRACKMOOR_BMPDUMP_PLUGIN_IID FILE "TestBmpDumpPlugin.json")
    Q_INTERFACES(BmpDumpPlugin)

public:
    com::UnknownPtr CreateServer() override
    {
        // Read for each server, so a test can change the roles between creations.
        const QByteArray roles = qgetenv("BRACKMOOR_TEST_BMPDUMP_ROLES");
        if (roles == "main")
            return std::make_shared<Server>();
        if (roles == "fitter")
            return std::make_shared<FittingServer>();
        // Any other value, or none, gives every role.
        return std::make_shared<FullServer>();
    }
};

#include "TestBmpDumpPlugin.moc"
