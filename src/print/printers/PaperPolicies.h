// How a printer's paper is chosen for a page, as pure functions over the queue's papers: pick the
// best defined paper (smallest that fits, turned where needed, the largest as a fallback), or cut a
// custom size from the page (capped at 129 inches and at the device's largest). Sizes are inches;
// custom sizes come out in tenths of a millimetre as the device settings keep them.
#pragma once

#include <cstdint>
#include <vector>

struct PaperRecord {
    float width = 0;   // inches
    float height = 0;
    int number = 0;    // the queue's own sizes below 256, its custom media from 256
};

// The index line's strip beside the page ("Index Line" settings).
struct IndexLineStrip {
    bool on = false;
    int height = 12;   // points
    int gap = 50;      // per cent of the height
    int position = 0;  // 0 anywhere, 1 right or left, 2 below or above

    // The strip's width in inches: (height × gap / 100 + height) / 72, the division integral.
    float inches() const { return on ? float(height * gap / 100 + height) / 72.0f : 0.0f; }
};

struct PaperPick {
    int paper = -1;      // index into the papers, -1 none
    bool turned = false; // the paper's width runs along the page's height
    friend bool operator==(const PaperPick&, const PaperPick&) = default;
};

// The paper for a page of w × h inches: the smallest fitting one (equal areas: the lower, then the
// narrower), else the largest, turned when paper and page differ in orientation. customOnly keeps
// to custom media (numbers from 256); with none, nothing is chosen. Pairs in `excluded` are skipped.
PaperPick PickPaper(const std::vector<PaperRecord>& papers, float w, float h, bool customOnly,
                    const IndexLineStrip& line, int align, const std::vector<PaperPick>& excluded = {});

struct CustomPaper {
    int widthTenths = 0;  // tenths of a millimetre
    int lengthTenths = 0;
    bool landscape = false;
    bool fits = true;     // the strip could be placed and no side was cut
};

// A custom paper for a page of w × h inches on a device whose largest paper is maxWidth × maxLength
// inches (0: no limit): upright or turned, whichever fits, preferring the shorter paper run.
CustomPaper FitCustomPaper(float w, float h, float maxWidth, float maxLength, const IndexLineStrip& line, int align);

// Inches to tenths of a millimetre as the device settings keep them, capped at 129 inches.
int ToTenthsOfMillimetre(double inches);
inline constexpr double kMaxCustomInches = 129.0;
