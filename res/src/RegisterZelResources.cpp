/*
 * Registers every group of resources from the initialiser of a function-local static.
 */
#include "res/resource.h"
#include "ResourceParts.h"

void RegisterZelResources() {
    // Concurrent first callers wait until the lambda has finished.
    static const bool registered = [] {
        RegisterMainFrameResources();
        RegisterStringTable();
        RegisterAboutDialog();
        RegisterCardDialogs();
        return true;
    }();
    (void)registered;
}
