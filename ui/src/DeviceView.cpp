#include "ui/DeviceView.h"

#include "document/ZelVirtualSmartCardDoc.h"
#include "readers/CSCReader.h"
#include "res/resource.h"

IMPLEMENT_DYNCREATE(CDeviceView, CTreeView)

CDeviceView::CDeviceView() = default;

CDeviceView::~CDeviceView() = default;

int CDeviceView::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CTreeView::OnCreate(lpCreateStruct) == -1) return -1;
    m_imageList.Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 2);
    for (UINT id : {IDI_GEARS, IDI_READERS_FOLDER, IDI_CARD_STACK, IDI_KEY, IDI_SMARTCARD}) {
        HICON icon = LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id));
        m_imageList.Add(icon);
        if (icon) DestroyIcon(icon);
    }
    SendMessage(TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(m_imageList.GetSafeHandle()));
    ModifyStyle(0, TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT);
    FillTree();
    return 0;
}

BOOL CDeviceView::AddTreeItem(BOOL isReader, LPCWSTR text, int image, UINT readerIndex) {
    if (!text) return FALSE;
    CTreeCtrl& tree = GetTreeCtrl();
    HTREEITEM parent = isReader || !m_hCurrentReader ? TVI_ROOT : m_hCurrentReader;
    HTREEITEM item =
        tree.InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, text, image, image, 0, 0, 0, parent, TVI_LAST);
    if (isReader) m_hCurrentReader = item;
    // Each row carries its reader's index too, so that a selected row names
    // its own reader rather than reader 0.
    if (item && !isReader) tree.SetItemData(item, readerIndex);
    if (!m_hCurrentReader) return FALSE;
    return tree.SetItemData(m_hCurrentReader, readerIndex);
}

void CDeviceView::FillTree() {
    CTreeCtrl& tree = GetTreeCtrl();
    tree.DeleteItem(TVI_ROOT);
    m_hCurrentReader = nullptr;
    auto* doc = dynamic_cast<CZelVirtualSmartCardDoc*>(GetDocument());
    if (!doc) return;
    CSCReader& readers = doc->GetReaders();
    const DWORD count = readers.GetCount();
    for (DWORD i = 0; i < count; ++i) {
        const ReaderInfo* reader = readers.GetReader(i);
        if (!reader) continue;
        CString text;
        text.Format(u"%s", reader->name.c_str());
        AddTreeItem(TRUE, text.c_str(), ImageReader, i);
        if (i == 0) tree.SelectItem(m_hCurrentReader);
        text.Format(u"Vendor: %s", reader->vendor.c_str());
        AddTreeItem(FALSE, text.c_str(), ImageVendor, i);
        text.Format(u"Product: %s", reader->product.c_str());
        AddTreeItem(FALSE, text.c_str(), ImageProduct, i);
        text.Format(u"Reg. path: %s", reader->regPath.c_str());
        AddTreeItem(FALSE, text.c_str(), ImageRegPath, i);
        text.Format(u"Service: %s", reader->service.c_str());
        AddTreeItem(FALSE, text.c_str(), ImageService, i);
    }
    m_hCurrentReader = nullptr;
}

int CDeviceView::GetSelectedReader() {
    HTREEITEM item = GetTreeCtrl().GetNextItem(nullptr, TVGN_CARET);
    if (!item) return -1;
    return static_cast<int>(GetTreeCtrl().GetItemData(item));
}
