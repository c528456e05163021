// Untrusted bytes through the colour readers: a first byte 'L' makes the rest a stored LUT list;
// anything else is a profile for the text collector (and so the text-tag decoder, 'mluc' included),
// the text-tag decoder on its own, and the job-profile reader.
#include "colour/IccUtilities.h"
#include "colour/IcmSettings.h"
#include "colour/Lut.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <exception>

namespace {

class BytesJob : public colour::IcmJobProfiles {
public:
    explicit BytesJob(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    int ExtractColorProfile(int) override { return -2; }
    bool ReadColorProfile(int, const std::function<bool(const char*, std::size_t)>& sink) override
    {
        return sink(m_bytes.constData(), std::size_t(m_bytes.size()));
    }

private:
    QByteArray m_bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 && data[0] == 'L') {
        QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
        colour::LutList list;
        try {
            vek::ArchiveMemory archive(bytes.data(), std::uint32_t(bytes.size()));
            colour::LoadLutListFrom(archive, list);
            vek::ArchiveMemory out;
            colour::SaveLutListTo(out, list);
        } catch (const std::exception&) {
        }
        for (int i = 0; i < list.GetCount(); ++i) {
            com::Variant settings;
            list.at(i).GetSettings(settings);
        }
        return 0;
    }
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    vek::IccMemorySource source(bytes);
    colour::ProfileTexts texts;
    colour::ReadProfileTexts(source, texts);

    vek::IccTextTag tag;
    if (vek::iccReader::DecodeTextTag(data, size, tag) == 0)
        (void)colour::textOfTag(tag);

    BytesJob job(bytes);
    colour::iccDocReader reader(&job, -2);
    std::uint8_t buffer[64];
    for (std::size_t i = 0; i + 12 <= size && i < 96; i += 12) {
        std::uint64_t offset = 0;
        std::uint32_t count = 0;
        std::memcpy(&offset, data + i, 8);
        std::memcpy(&count, data + i + 8, 4);
        reader.read(offset, buffer, std::min<std::size_t>(count, sizeof buffer));
        reader.read(offset, nullptr, count);
    }
    (void)colour::profileIdOf(bytes);
    return 0;
}
