// The collections of the job as the document holds them: for the document's own sources only.
// Document.h keeps them behind a pointer, so that a header including it stays light.
#pragma once

#include "_common/include/PictureRatios.h"
#include "details/DetailsDefinitions.h"
#include "details/DetailsFields.h"
#include "details/DetailsValues.h"
#include "document/Document.h"
#include "joblists/CompositesList.h"
#include "joblists/FoldersList.h"
#include "joblists/GroupsList.h"
#include "joblists/ItemRelationships.h"
#include "joblists/ItemsList.h"
#include "joblists/MatchTable.h"
#include "joblists/ObjectLinks.h"
#include "orders/Order.h"
#include "orders/Packages.h"
#include "orders/Payments.h"
#include "orders/PrintQueues.h"

#include <map>

struct CTheDocument::State {
    explicit State(CTheDocument& document) : queues(document) {}

    AspectRatios aspectRatios;
    std::map<CObjectID, QString> nameKeys;
    // The subject views' cache: emptied with the name keys, rebuilt by its user.
    std::map<CObjectID, QString> itemCache;

    DetailsDefinitions definitions;
    DetailsValues fileValues;
    Details fileDetails;
    CFoldersList folders;
    CObjectLinksOneMany folderTree;
    CObjectLinksOneMany imagesFolder;
    CObjectLinksOneOne folderImage;
    CObjectLinksManyMany folderSubjects;
    CObjectLinksOneMany subjectsHome;
    CItemRelationships relationships;
    CObjectLinksOneMany groupsFolder;
    CObjectLinksOneMany compositesLinks;
    CItemsList items;
    CMatchTable match;
    CCompositesList composites;
    std::map<CObjectID, CompositeTweaks> tweaks;
    CGroupsList groups;
    COrders orders;
    CPackages packages;
    CPayments payments;
    CPrintQueues queues;
};
