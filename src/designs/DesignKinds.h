// The design kinds: the number stored in a template file's header, and the constant traits that
// every design of a kind answers.
#pragma once

#include <cstdint>

enum DesignKind : int {
    DesignKindPackLayout = 0,
    DesignKindPackPlate = 1,
    DesignKindPackPlateSized = 2,
    // 3 has no class: no design of it is ever made.
    DesignKindGroup = 4,
    DesignKindCompositePage = 5,
    DesignKindCompositeBlock = 6,
    DesignKindCompositeBoard = 7,
    DesignKindSubjectStrip = 8,
    DesignKindFolderHeader = 9,
    DesignKindSheetLayout = 10,
};

struct DesignKindTraits {
    int usesAbstractUnits;
    int constantInt;
    bool constantBool;
    bool hasCutMarks;
    bool canHoldImageHoles;
    bool canHaveVersions;
};

// True for the kinds that have a class (0-2 and 4-10).
bool IsDesignKind(int kind);
// The traits of a kind that has a class; kind 0's for any other.
const DesignKindTraits& TraitsOfKind(int kind);
