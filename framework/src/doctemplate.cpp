/*
 * Builds a document, its frame and its view from runtime classes and one resource ID, and for the
 * single-document case reuses one document object for later opens. OpenDocumentFile takes the held
 * document or creates one, finds or creates a frame, then empties or loads the document, and only
 * then lets a new frame do its initial update. Template and document point at each other through
 * m_pOnlyDoc and m_pDocTemplate; AddDocument and RemoveDocument keep both ends in step.
 */
#include <framework/app.h>
#include <framework/document.h>
#include <framework/frame.h>
#include <framework/resources.h>

#include "positions.h"

IMPLEMENT_DYNAMIC(CDocTemplate, CCmdTarget)
IMPLEMENT_DYNAMIC(CSingleDocTemplate, CDocTemplate)

CDocTemplate::CDocTemplate(UINT nIDResource, CRuntimeClass* pDocClass, CRuntimeClass* pFrameClass,
                           CRuntimeClass* pViewClass)
    : m_nIDResource(nIDResource), m_pDocClass(pDocClass), m_pFrameClass(pFrameClass), m_pViewClass(pViewClass) {
    m_strDocStrings.LoadString(nIDResource);
}

CDocTemplate::~CDocTemplate() = default;

BOOL CDocTemplate::GetDocString(CString& rString, DocStringIndex index) const {
    // rString is overwritten even when the result is FALSE, so a caller cannot leave a default in
    // it.
    rString = AfxExtractSubString(m_strDocStrings, static_cast<int>(index));
    return !rString.IsEmpty();
}

CDocument* CDocTemplate::CreateNewDocument() {
    if (!m_pDocClass) return nullptr;
    CObject* obj = m_pDocClass->CreateObject();
    auto* doc = dynamic_cast<CDocument*>(obj);
    // Covers both a failed creation and a class that is not a document; deleting null does
    // nothing.
    if (!doc) {
        delete obj;
        return nullptr;
    }
    AddDocument(doc);
    return doc;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* pDoc, CFrameWnd* pOther) {
    if (!m_pFrameClass) return nullptr;
    // Lives only as long as this call, so what LoadFrame creates may read it during creation but
    // must not keep its address.
    CCreateContext context;
    context.m_pCurrentFrame = pOther;
    context.m_pCurrentDoc = pDoc;
    context.m_pNewViewClass = m_pViewClass;
    context.m_pNewDocTemplate = this;
    CObject* obj = m_pFrameClass->CreateObject();
    auto* frame = dynamic_cast<CFrameWnd*>(obj);
    if (!frame) {
        delete obj;
        return nullptr;
    }
    if (!frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context)) {
        // LoadFrame failed before the window existed: the frame is ours.
        if (!frame->m_hWnd) delete frame;
        return nullptr;
    }
    return frame;
}

void CDocTemplate::InitialUpdateFrame(CFrameWnd* pFrame, CDocument* pDoc, BOOL bMakeVisible) {
    if (pFrame) pFrame->InitialUpdateFrame(pDoc, bMakeVisible);
}

void CDocTemplate::AddDocument(CDocument* pDoc) { pDoc->m_pDocTemplate = this; }
void CDocTemplate::RemoveDocument(CDocument* pDoc) { pDoc->m_pDocTemplate = nullptr; }

void CDocTemplate::CloseAllDocuments(BOOL) {
    POSITION pos = GetFirstDocPosition();
    while (pos) {
        CDocument* doc = GetNextDoc(pos);
        if (doc) doc->OnCloseDocument();
        // Closing may delete the document, so the walk starts again from the front. If the same
        // document is still first, it outlived its closing, and the loop stops instead of closing
        // it forever. The test itself moves pos, hence the second fetch after it.
        pos = GetFirstDocPosition();
        if (pos && GetNextDoc(pos) == doc) break;
        pos = GetFirstDocPosition();
    }
}

CSingleDocTemplate::CSingleDocTemplate(UINT nIDResource, CRuntimeClass* pDocClass, CRuntimeClass* pFrameClass,
                                       CRuntimeClass* pViewClass)
    : CDocTemplate(nIDResource, pDocClass, pFrameClass, pViewClass) {}

CSingleDocTemplate::~CSingleDocTemplate() {
    if (m_pOnlyDoc) {
        CDocument* doc = m_pOnlyDoc;
        // Both links are cut before the delete, so the document's destructor does not call
        // RemoveDocument on a template that is being destroyed. A document without m_bAutoDelete
        // is left to its owner.
        m_pOnlyDoc = nullptr;
        doc->m_pDocTemplate = nullptr;
        if (doc->m_bAutoDelete) delete doc;
    }
}

void CSingleDocTemplate::AddDocument(CDocument* pDoc) {
    CDocTemplate::AddDocument(pDoc);
    m_pOnlyDoc = pDoc;
}

void CSingleDocTemplate::RemoveDocument(CDocument* pDoc) {
    CDocTemplate::RemoveDocument(pDoc);
    if (m_pOnlyDoc == pDoc) m_pOnlyDoc = nullptr;
}

POSITION CSingleDocTemplate::GetFirstDocPosition() const { return zelvsc::fw::FirstPosition(m_pOnlyDoc ? 1 : 0); }

CDocument* CSingleDocTemplate::GetNextDoc(POSITION& rPos) const {
    CDocument* d = rPos ? m_pOnlyDoc : nullptr;
    rPos = nullptr;
    return d;
}

void CSingleDocTemplate::SetDefaultTitle(CDocument* pDocument) {
    CString title;
    if (!GetDocString(title, docName) || title.IsEmpty()) {
        if (!title.LoadString(AFX_IDS_UNTITLED)) title = u"Untitled";
    }
    pDocument->SetTitle(title.c_str());
}

CDocument* CSingleDocTemplate::OpenDocumentFile(LPCWSTR lpszPathName, BOOL bMakeVisible) {
    CDocument* doc = m_pOnlyDoc;
    CFrameWnd* frame = nullptr;
    bool created = false;
    bool newFrame = false;
    if (doc) {
        // Asked before anything changes: on Cancel or a failed save the current document and its
        // frame stay as they are.
        if (!doc->SaveModified()) return nullptr;
        POSITION pos = doc->GetFirstViewPosition();
        if (pos) frame = doc->GetNextView(pos)->GetParentFrame();
        if (!frame) frame = dynamic_cast<CFrameWnd*>(AfxGetMainWnd());
    } else {
        doc = CreateNewDocument();
        if (!doc) return nullptr;
        created = true;
    }
    if (!frame) {
        BOOL autoDelete = doc->m_bAutoDelete;
        // Keeps the document alive if frame creation fails halfway, since OnCloseDocument deletes
        // it when this flag is set. The code below still uses doc.
        doc->m_bAutoDelete = FALSE;
        frame = CreateNewFrame(doc, nullptr);
        doc->m_bAutoDelete = autoDelete;
        if (!frame) {
            // Only a document made by this call is thrown away; a reused one stays with the
            // template.
            if (created) {
                RemoveDocument(doc);
                delete doc;
            }
            return nullptr;
        }
        newFrame = true;
        if (CWinApp* app = AfxGetApp(); app && !app->m_pMainWnd) app->m_pMainWnd = frame;
    }
    if (!lpszPathName) {
        SetDefaultTitle(doc);
        if (!doc->OnNewDocument()) {
            if (created && newFrame) frame->DestroyWindow();
            return nullptr;
        }
    } else {
        if (!doc->OnOpenDocument(lpszPathName)) {
            if (created && newFrame) frame->DestroyWindow();
            return nullptr;
        }
        // Comes after a successful load, so a file that failed to open changes neither the title
        // nor the recent files.
        doc->SetPathName(lpszPathName, TRUE);
    }
    // A new frame waits until the contents are in place, so its views start from the loaded
    // document.
    if (newFrame) InitialUpdateFrame(frame, doc, bMakeVisible);
    else frame->OnUpdateFrameTitle(TRUE);
    return doc;
}
