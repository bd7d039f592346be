#pragma once
// Identifiers of the manager's resources and of its own commands. The
// framework's standard identifiers (ID_FILE_NEW, ID_APP_ABOUT, ...) come from
// the framework.

#include <framework/afxtypes.h>

enum : UINT {
    IDD_ABOUTBOX = 100,
    IDP_OLE_INIT_FAILED = 100,
    IDS_APP_NAME = 101,       // page header, left
    IDS_MAKER_ADDRESS = 102,  // page header, right
    IDR_MAINFRAME = 128,      // menu, accelerators, toolbar, icon, document string
    IDR_ZELVIRTUALSMARTTYPE = 129,

    IDI_READERS_FOLDER = 131,  // "Vendor" row
    IDI_KEY = 133,             // "Reg. path" row
    IDD_READERNAME = 134,
    IDD_LOADCARD = 135,
    IDB_TOOLBAR_NORMAL = 136,
    IDB_TOOLBAR_HOT = 137,
    IDB_TOOLBAR_DISABLED = 138,
    IDI_HISTORY_INFO = 140,  // history rows
    IDI_SMARTCARD = 141,     // reader node
    IDI_CARD_STACK = 142,    // "Product" row
    IDI_GEARS = 143,         // "Service" row

    IDC_PRODUCT_LABEL = 1000,
    IDC_VENDOR_LABEL = 1001,
    IDC_VENDOR = 1002,
    IDC_PRODUCT = 1003,
    IDC_READERNAME_INFO = 1004,
    IDC_ATR_LABEL = 1005,
    IDC_ATR = 1006,

    ID_OPERATION_STOP = 32776,
    ID_OPERATION_EJECT = 32777,
    ID_OPERATION_LOAD = 32778,
    ID_OPERATION_START = 32779,
    ID_OPERATION_READERNAME = 32780,
    ID_HELP_HELP = 32781,
};

// Registers the manager's menu, accelerators, toolbar, string table and
// dialog templates with the framework. Runs once; later calls do nothing.
void RegisterZelResources();
