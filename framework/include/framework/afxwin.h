#pragma once
// Everything of the framework layer for windows, views, frames and dialogs.

#include <framework/afxtypes.h>
#include <framework/app.h>
#include <framework/bars.h>
#include <framework/clipboard.h>
#include <framework/cmdtarget.h>
#include <framework/cstring.h>
#include <framework/dc.h>
#include <framework/dialog.h>
#include <framework/document.h>
#include <framework/filedialog.h>
#include <framework/frame.h>
#include <framework/gdi.h>
#include <framework/imagelist.h>
#include <framework/listctrl.h>
#include <framework/print.h>
#include <framework/resources.h>
#include <framework/runtime.h>
#include <framework/splitter.h>
#include <framework/treectrl.h>
#include <framework/view.h>
#include <framework/wnd.h>
