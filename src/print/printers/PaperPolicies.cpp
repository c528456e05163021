/*
 * Turns a page size into a paper, either by searching the defined ones or by working out a custom
 * size. The search tries papers upright and turned, asks whether page and index strip go in
 * together, and carries a best fit and a fallback through a single pass. The custom path builds an
 * upright and a turned candidate, grows each by the strip, cuts it to the limits and then compares
 * the two. Nothing is kept between calls, so a result depends on the arguments alone.
 */
#include "print/printers/PaperPolicies.h"

#include <algorithm>
#include <cmath>

namespace {

// The sides across and along are the paper's after any turning. Some align values reserve the
// strip's width twice. With a 12 point height and a 50 per cent gap, s is 18 / 72 = 0.25 inch, so
// at position 1 a page 8.5 inches wide needs 9 inches across with align 0, but 8.75 with align 2.
bool fitsWithStrip(float across, float along, float w, float h, const IndexLineStrip& line, int align)
{
    const float s = line.inches();
    if (!line.on)
        return across >= w && along >= h;
    switch (line.position) {
    case 1: {
        const int k = (align == 0 || align == 1 || align == 8 || align == 9) ? 2 : 1;
        return across >= w + k * s && along >= h;
    }
    case 2: {
        const int k = (align == 0 || align == 1 || align == 6 || align == 7) ? 2 : 1;
        return along >= h + k * s && across >= w;
    }
    default:
        if (align == 0 || align == 1)
            return (across >= w + 2 * s && along >= h) || (along >= h + 2 * s && across >= w);
        if (align == 6 || align == 7)
            return (along >= h + 2 * s && across >= w) || (across >= w + s && along >= h);
        if (align == 8 || align == 9)
            return (across >= w + 2 * s && along >= h) || (along >= h + s && across >= w);
        return (across >= w + s && along >= h) || (along >= h + s && across >= w);
    }
}

// Smaller area first, then the lower, then the narrower.
bool smaller(const PaperRecord& a, const PaperRecord& b)
{
    const float areaA = a.width * a.height, areaB = b.width * b.height;
    if (areaA != areaB)
        return areaA < areaB;
    if (a.height != b.height)
        return a.height < b.height;
    return a.width < b.width;
}

// Not the mirror of smaller: only the area test is reversed, and equal areas still go to the
// lower, then the narrower paper.
bool larger(const PaperRecord& a, const PaperRecord& b)
{
    const float areaA = a.width * a.height, areaB = b.width * b.height;
    if (areaA != areaB)
        return areaA > areaB;
    if (a.height != b.height)
        return a.height < b.height;
    return a.width < b.width;
}

} // namespace

PaperPick PickPaper(const std::vector<PaperRecord>& papers, float w, float h, bool customOnly,
                    const IndexLineStrip& line, int align, const std::vector<PaperPick>& excluded)
{
    PaperPick best, fallback;
    for (int i = 0; i < int(papers.size()); ++i) {
        const PaperRecord& paper = papers[std::size_t(i)];
        if (customOnly && paper.number < 256)
            continue;
        // Upright comes first, and smaller is strict, so a paper that fits both ways stays upright
        // and the earlier of two equal papers wins.
        for (bool turned : {false, true}) {
            // Exclusion is per orientation: a paper ruled out upright can still be picked turned.
            if (std::find(excluded.begin(), excluded.end(), PaperPick{i, turned}) != excluded.end())
                continue;
            const float across = turned ? paper.height : paper.width;
            const float along = turned ? paper.width : paper.height;
            if (fitsWithStrip(across, along, w, h, line, align)) {
                if (best.paper < 0 || smaller(paper, papers[std::size_t(best.paper)]))
                    best = {i, turned};
                continue;
            }
            if (best.paper >= 0)
                continue;
            // Reached only when both orientations were tried and neither fits. For a 20 × 10 page
            // and an 11 × 17 paper, one is wide and the other is not, so turned becomes true.
            if (fallback.paper == i) {
                // The same paper turned: turned exactly when paper and page differ in orientation.
                fallback.turned = (paper.height < paper.width) != (h < w);
            } else if (fallback.paper < 0 || larger(paper, papers[std::size_t(fallback.paper)])) {
                fallback = {i, turned};
            }
        }
    }
    // With every paper skipped, both picks still hold index -1, so the result must be checked
    // before it is used as an index.
    return best.paper >= 0 ? best : fallback;
}

int ToTenthsOfMillimetre(double inches)
{
    // An inch is 254 tenths, and adding 0.5 before the cast rounds to nearest for sizes that are
    // not negative: 8.5 inches give 2159. The cap gives 32766.
    return int(std::min(inches, kMaxCustomInches) * 254.0 + 0.5);
}

namespace {

struct Candidate {
    double width, length;
    bool landscape;
    bool placed = true;
    bool capped = false;
};

// Adds the index-line strip to one of the two sides; false when it cannot be placed within the
// limits (0: none).
bool addStrip(double& a, double& b, double limitA, double limitB, const IndexLineStrip& line, int align)
{
    if (!line.on)
        return true;
    const double s = line.inches();
    // A side is grown even when the answer is false; makeCandidate cuts it back afterwards.
    switch (line.position) {
    case 1:
        a += 2 * s;
        return !(limitA != 0 && a > limitA);
    case 2:
        b += (align == 0 || align == 1 || align == 6 || align == 7) ? 2 * s : s;
        return !(limitB != 0 && b > limitB);
    default: {
        double onA = s, onB = s;
        if (align == 0 || align == 1)
            onA = onB = 2 * s;
        else if (align == 6 || align == 7)
            onA = s, onB = 2 * s;
        else if (align == 8 || align == 9)
            onA = 2 * s, onB = s;
        // Along b first while a has no limit, along a first when it has one.
        if (limitA == 0) {
            if (limitB == 0 || b + onB <= limitB)
                b += onB;
            else
                a += onA;
            return true;
        }
        // With a = 8.5 limited to 8.5, b = 11 limited to 14, s = 0.25 and align 6, a would reach
        // 8.75, so b grows to 11.5 instead.
        if (a + onA <= limitA) {
            a += onA;
            return true;
        }
        if (limitB == 0 || b + onB <= limitB) {
            b += onB;
            return true;
        }
        a += onA;
        return false;
    }
    }
}

Candidate makeCandidate(double width, double length, bool landscape, float maxWidth, float maxLength,
                        const IndexLineStrip& line, int align)
{
    Candidate c{width, length, landscape};
    c.placed = addStrip(c.width, c.length, maxWidth, maxLength, line, align);
    // Each limit is tested before the cut that applies it, since afterwards the excess could no
    // longer be seen.
    if (c.width > kMaxCustomInches || c.length > kMaxCustomInches)
        c.capped = true;
    c.width = std::min(c.width, kMaxCustomInches);
    c.length = std::min(c.length, kMaxCustomInches);
    if ((maxWidth > 0 && c.width > maxWidth) || (maxLength > 0 && c.length > maxLength))
        c.capped = true;
    if (maxWidth > 0)
        c.width = std::min<double>(c.width, maxWidth);
    if (maxLength > 0)
        c.length = std::min<double>(c.length, maxLength);
    return c;
}

} // namespace

CustomPaper FitCustomPaper(float w, float h, float maxWidth, float maxLength, const IndexLineStrip& line, int align)
{
    // The run is measured along the width when the device's width limit is the larger, otherwise
    // along the length, also when both are 0.
    const bool wide = maxWidth > maxLength;
    const Candidate upright = makeCandidate(w, h, false, maxWidth, maxLength, line, align);
    const Candidate turned = makeCandidate(h, w, true, maxWidth, maxLength, line, align);
    const bool uprightFits = upright.placed && !upright.capped;
    const bool turnedFits = turned.placed && !turned.capped;
    const Candidate* chosen = &upright;
    if (uprightFits != turnedFits) {
        chosen = uprightFits ? &upright : &turned;
    } else if (uprightFits) {
        // Ties stay upright. Without limits or strip, an 8.5 × 11 page is turned, as 8.5 is the
        // shorter length, and comes out as 2794 × 2159 tenths.
        const bool takeTurned = wide ? turned.width < upright.width : turned.length < upright.length;
        chosen = takeTurned ? &turned : &upright;
    } else if (upright.placed != turned.placed) {
        chosen = upright.placed ? &upright : &turned;
    } else {
        // Neither fits and the strip does not decide, so the candidate keeping more along the run
        // after cutting is taken.
        const bool takeTurned = wide ? turned.width > upright.width : turned.length > upright.length;
        chosen = takeTurned ? &turned : &upright;
    }
    CustomPaper paper;
    paper.widthTenths = ToTenthsOfMillimetre(chosen->width);
    paper.lengthTenths = ToTenthsOfMillimetre(chosen->length);
    paper.landscape = chosen->landscape;
    paper.fits = chosen->placed && !chosen->capped;
    return paper;
}
