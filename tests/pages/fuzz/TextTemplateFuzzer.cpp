// Design texts are untrusted: any template, against a single and a repeating source, must expand
// without a crash or a hang and leave the text's terminator in place.
#include "../FakeInfoSource.h"

#include "imaging/text/Text.h"
#include "pages/TextTemplate.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    const QString templ = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const bool multiple : {false, true}) {
        pagestest::FakeInfoSource source;
        source.multiple = multiple;
        source.moveBudget = 64;
        source.answers = {{QStringLiteral("a"), com::Variant("x")}, {QStringLiteral("s"), com::Variant("/B/C 9 9 9")},
                          {QStringLiteral("n"), com::Variant("")}};
        source.rows = {source.answers, {{QStringLiteral("a"), com::Variant("y")}}};
        auto text = std::make_shared<vekImage::TextObject>();
        text->setText(templ);
        const QString terminator = text->characters(text->textLength() - 1, text->textLength());
        RenderTextItem(text, source);
        if (text->textLength() < 1 || text->characters(text->textLength() - 1, text->textLength()) != terminator)
            std::abort();
    }
    return 0;
}
