#pragma once
// CView and the creation context; the printing protocol of views.

#include <framework/print.h>
#include <framework/wnd.h>

class CDocument;
class CDocTemplate;
class CView;

// What the framework hands to a window created for a document.
class CCreateContext {
public:
    CRuntimeClass* m_pNewViewClass = nullptr;
    CDocument* m_pCurrentDoc = nullptr;
    CDocTemplate* m_pNewDocTemplate = nullptr;
    CView* m_pLastView = nullptr;
    CFrameWnd* m_pCurrentFrame = nullptr;
};

class CView : public CWnd {
    DECLARE_DYNAMIC(CView)
public:
    ~CView() override;

    CDocument* GetDocument() const { return m_pDocument; }

    // Drawing: OnPaint prepares a CPaintDC with OnPrepareDC and calls OnDraw.
    virtual void OnDraw(CDC* pDC) = 0;
    virtual void OnInitialUpdate();
    virtual void OnUpdate(CView* pSender, LPARAM lHint, CObject* pHint);
    virtual void OnActivateView(BOOL bActivate, CView* pActivateView, CView* pDeactiveView);

    // The printing protocol. OnFilePrint and OnFilePrintPreview run one job:
    // OnPreparePrinting; OnBeginPrinting; for each page from the first page
    // of the range: OnPrepareDC, then (while m_bContinuePrinting holds)
    // OnPrint; OnEndPrinting.
    virtual BOOL OnPreparePrinting(CPrintInfo* pInfo);
    // Shows the print dialog (printing) or takes the default printer
    // (preview); FALSE when cancelled.
    BOOL DoPreparePrinting(CPrintInfo* pInfo);
    virtual void OnBeginPrinting(CDC* pDC, CPrintInfo* pInfo);
    // The base continues while the page is within the known page count
    // (pInfo->GetMaxPage()); without one, a document is one page long.
    virtual void OnPrepareDC(CDC* pDC, CPrintInfo* pInfo = nullptr);
    // The base calls OnDraw.
    virtual void OnPrint(CDC* pDC, CPrintInfo* pInfo);
    virtual void OnEndPrinting(CDC* pDC, CPrintInfo* pInfo);
    void OnFilePrint();
    void OnFilePrintPreview();

    // Sends the command route on to the document after the view's own map.
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra) override;
    void OnPaint() override;
    int OnCreate(LPCREATESTRUCT lpCreateStruct) override;
    void PostNcDestroy() override;
    void OnSetFocus(CWnd* pOldWnd) override;

    // Creating a view with a context attaches it to the context's document.
    BOOL Create(LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                UINT nID, CCreateContext* pContext = nullptr) override;

    CDocument* m_pDocument = nullptr;

protected:
    CView();
};

constexpr DWORD AFX_WS_DEFAULT_VIEW = WS_CHILD | WS_VISIBLE | WS_BORDER;
