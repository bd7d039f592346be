#pragma once
// One registration function per group of resources; RegisterZelResources
// runs them all.

void RegisterMainFrameResources();
void RegisterStringTable();
void RegisterAboutDialog();
void RegisterCardDialogs();
