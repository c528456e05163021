// The printer record of the print settings: the queue's name, its device settings and the colour
// profile chosen for it. The device settings are our own versioned binary record (magic, version,
// length) of queue name, page size, orientation, resolution, copies, duplex, colour mode and CUPS
// options; a stored value that is not one (a Windows device mode, a cut-off record) reads as none,
// so the queue's defaults apply.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>
#include <optional>

struct PrinterDeviceMode {
    enum Orientation : std::int32_t { OrientationNone = 0, Portrait = 1, Landscape = 2 };
    enum ColourMode : std::int32_t { ColourDefault = 0, Colour = 1, GrayScale = 2 };

    QString queueName;
    QString pageSizeKey;          // the queue's media key ("na_index-4x6_4x6in"), empty: its default
    double paperWidthMm = 0.0;    // 0: the page size's own
    double paperHeightMm = 0.0;
    std::int32_t orientation = OrientationNone;
    std::int32_t resolution = 0;  // dots per inch, 0: the queue's default
    std::int32_t copies = 1;
    std::int32_t duplex = 0;      // QPrinter::DuplexMode values
    std::int32_t colourMode = ColourDefault;
    QList<QPair<QString, QString>> cupsOptions;

    QByteArray Serialise() const;
    // The record, or none for bytes that are not a whole record of a version we read.
    static std::optional<PrinterDeviceMode> Parse(const QByteArray& bytes);

    friend bool operator==(const PrinterDeviceMode&, const PrinterDeviceMode&) = default;
};

class CPrinterSettings {
public:
    QString name;                          // the queue, "" none
    std::optional<PrinterDeviceMode> devMode; // none: the queue's defaults
    QString profile;                       // "" the printer's own

    void Load(const QString& section, const QString& prefix = QString());
    void Save(const QString& section, const QString& prefix = QString()) const;

    const QString& CurrentPrinterName() const { return name; }
    int GetDevModeSize() const { return devMode ? int(devMode->Serialise().size()) : 0; }

    // The chosen profile, else the queue's own (none that CUPS tells us: empty).
    QString GetProfile() const { return profile.isEmpty() ? GetDeviceProfile() : profile; }
    QString GetDeviceProfile() const { return {}; }
    void SetProfile(const QString& value) { profile = value; }
    void ClearProfile() { profile.clear(); }

    friend bool operator==(const CPrinterSettings&, const CPrinterSettings&) = default;
};

// Removes a value of a profile section (nothing when it is not there).
void deleteProfileValue(const QString& section, const QString& entry);
