// The definitions of a job's details: the four field sets (the job itself, folders, subjects,
// images) and three tag sets, their stream in the job file, and the per-user defaults that a
// new job starts from.
#pragma once

#include "details/DetailsFields.h"
#include "details/DetailsTags.h"

struct DetailsDefinitions {
    DetailsFields File;
    DetailsFields Folders;
    DetailsFields Items;
    DetailsFields Images;
    DetailsTags FolderTags;
    DetailsTags ItemTags;
    DetailsTags ImageTags;

    // Schema 0x0200 (with the image tags) only when the image tags differ from a new tag set.
    vek::Archive& Write(vek::Archive& archive) const;
    // Accepts 0x01xx (image tags kept as they were) and 0x02xx.
    vek::Archive& Read(vek::Archive& archive);
    // Gives every definition without an id a new one, keeping its place and everything else.
    void AssignMissingIds();
};

// Fills definitions from the profile section "General\Details" (binary values "Items", "File",
// "Folders", "FolderTags", "ItemTags", "Images", "ImageTags"). A value that is absent leaves its
// set; a value that fails to read keeps what was read before the failure. Without a readable
// "Items" the subject fields become Lastname, Firstname, ID and Birthdate.
void LoadDefaultDetails(DetailsDefinitions& definitions);
// The program-wide defaults, loaded on first use (and again after a load that failed).
const DetailsDefinitions& GetDefaultDetails();
// Forgets the loaded defaults, so that the next GetDefaultDetails loads them again.
void ResetDefaultDetails();
