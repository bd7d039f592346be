#pragma once
// CDocument: the data of a document template, with its views. No Qt here;
// the document reaches its views only through CView's virtual operations.

#include <framework/cmdtarget.h>
#include <framework/cstring.h>

#include <vector>

class CView;
class CDocTemplate;
class CFrameWnd;

class CDocument : public CCmdTarget {
    DECLARE_DYNAMIC(CDocument)
public:
    CDocument();
    ~CDocument() override;

    const CString& GetTitle() const { return m_strTitle; }
    virtual void SetTitle(LPCWSTR lpszTitle);
    const CString& GetPathName() const { return m_strPathName; }
    // Sets the path, and with bAddToMRU adds it to the recent-file list.
    virtual void SetPathName(LPCWSTR lpszPathName, BOOL bAddToMRU = TRUE);

    virtual BOOL IsModified();
    virtual void SetModifiedFlag(BOOL bModified = TRUE);

    // Views, in the order they were attached.
    POSITION GetFirstViewPosition() const;
    CView* GetNextView(POSITION& rPosition) const;
    void AddView(CView* pView);
    void RemoveView(CView* pView);

    // The document's life, called by its template and the frame.
    virtual BOOL OnNewDocument();
    // The default checks that the file is a regular file that can be
    // opened for reading and empties the document; it reads nothing. When
    // it cannot be opened, ReportOpenFailure tells why and the open fails.
    virtual BOOL OnOpenDocument(LPCWSTR lpszPathName);
    // The framework's standard report of a document that cannot be opened:
    // a message box that names the file and the reason ("No such file or
    // directory"). Where no screen can show the box (the offscreen and
    // minimal platforms, or no application object), the same words go to
    // stderr instead, so that nothing waits for a click that cannot come.
    virtual void ReportOpenFailure(LPCWSTR lpszPathName, const CString& reason);
    virtual BOOL OnSaveDocument(LPCWSTR lpszPathName);
    // Destroys the document's frames, empties it and deletes it when
    // m_bAutoDelete is set.
    virtual void OnCloseDocument();
    virtual void DeleteContents();
    virtual BOOL CanCloseFrame(CFrameWnd* pFrame);
    // Asks about saving when modified; TRUE means go on.
    virtual BOOL SaveModified();
    virtual void OnChangedViewList();

    BOOL m_bAutoDelete = TRUE;

    // Set by the template that owns the document.
    CDocTemplate* m_pDocTemplate = nullptr;

protected:
    CString m_strTitle;
    CString m_strPathName;
    BOOL m_bModified = FALSE;
    std::vector<CView*> m_viewList;

    DECLARE_MESSAGE_MAP()
};
