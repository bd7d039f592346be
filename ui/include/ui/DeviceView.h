#pragma once
// CDeviceView: the document's virtual readers as a tree, one node per reader
// with its Vendor, Product, Reg. path and Service rows. The selected node
// tells the document which reader the card and monitoring commands act on.

#include <framework/imagelist.h>
#include <framework/treectrl.h>

#include "document/DocViews.h"

class CDeviceView : public CTreeView, public CDeviceViewOps {
    DECLARE_DYNCREATE(CDeviceView)
public:
    CDeviceView();
    ~CDeviceView() override;

    void FillTree() override;
    // The reader index of the selected node, or -1 when nothing is selected.
    // A property row answers with the index of its reader.
    int GetSelectedReader() override;
    // Inserts a reader node (isReader) at the top level, or a row below the
    // current reader node, and stores readerIndex as item data. Nonzero when
    // the item data could be set; 0 for a null text.
    virtual BOOL AddTreeItem(BOOL isReader, LPCWSTR text, int image, UINT readerIndex);

    int OnCreate(LPCREATESTRUCT lpCreateStruct) override;

    enum { ImageService, ImageVendor, ImageProduct, ImageRegPath, ImageReader };

protected:
    HTREEITEM m_hCurrentReader = nullptr;
    CImageList m_imageList;
};
