#pragma once
// The application object, document templates and the command line.

#include <framework/cmdtarget.h>
#include <framework/cstring.h>

#include <functional>
#include <memory>
#include <vector>

class CDocument;
class CFrameWnd;
class CWnd;
class CWinApp;

class CCommandLineInfo : public CObject {
public:
    CCommandLineInfo() = default;
    ~CCommandLineInfo() override = default;

    // Called for each argument after the program name. bFlag: the argument
    // began with "/" or "-" and pszParam is the rest; bLast: the last one.
    // Flags, any letter case: "p" print, "pt" print to, "dde",
    // "Automation", "Embedding", "Register" / "Regserver",
    // "Unregister" / "Unregserver"; an argument that is no flag is the file.
    virtual void ParseParam(const char16_t* pszParam, BOOL bFlag, BOOL bLast);

    enum {
        FileNew,
        FileOpen,
        FilePrint,
        FilePrintTo,
        FileDDE,
        AppRegister,
        AppUnregister,
        FileNothing = -1
    } m_nShellCommand = FileNew;
    BOOL m_bShowSplash = TRUE;
    BOOL m_bRunEmbedded = FALSE;
    BOOL m_bRunAutomated = FALSE;
    CString m_strFileName;
    CString m_strPrinterName;
    CString m_strDriverName;
    CString m_strPortName;
};

class CDocTemplate : public CCmdTarget {
    DECLARE_DYNAMIC(CDocTemplate)
public:
    enum DocStringIndex { windowTitle, docName, fileNewName, filterName, filterExt, regFileTypeId, regFileTypeName };
    ~CDocTemplate() override;

    virtual BOOL GetDocString(CString& rString, DocStringIndex index) const;
    virtual CDocument* OpenDocumentFile(LPCWSTR lpszPathName, BOOL bMakeVisible = TRUE) = 0;
    virtual CDocument* CreateNewDocument();
    virtual CFrameWnd* CreateNewFrame(CDocument* pDoc, CFrameWnd* pOther);
    virtual void InitialUpdateFrame(CFrameWnd* pFrame, CDocument* pDoc, BOOL bMakeVisible = TRUE);
    virtual void SetDefaultTitle(CDocument* pDocument) = 0;
    virtual POSITION GetFirstDocPosition() const = 0;
    virtual CDocument* GetNextDoc(POSITION& rPos) const = 0;
    virtual void AddDocument(CDocument* pDoc);
    virtual void RemoveDocument(CDocument* pDoc);
    virtual void CloseAllDocuments(BOOL bEndSession);

    UINT m_nIDResource;
    CRuntimeClass* m_pDocClass;
    CRuntimeClass* m_pFrameClass;
    CRuntimeClass* m_pViewClass;
    CString m_strDocStrings;

protected:
    CDocTemplate(UINT nIDResource, CRuntimeClass* pDocClass, CRuntimeClass* pFrameClass, CRuntimeClass* pViewClass);
};

// One document at a time: New and Open reuse it.
class CSingleDocTemplate : public CDocTemplate {
    DECLARE_DYNAMIC(CSingleDocTemplate)
public:
    CSingleDocTemplate(UINT nIDResource, CRuntimeClass* pDocClass, CRuntimeClass* pFrameClass,
                       CRuntimeClass* pViewClass);
    ~CSingleDocTemplate() override;

    // With no document yet: creates it, then its frame (LoadFrame with the
    // context), then runs OnNewDocument or OnOpenDocument, then the initial
    // update. Afterwards: reuses the document. Null on failure.
    CDocument* OpenDocumentFile(LPCWSTR lpszPathName, BOOL bMakeVisible = TRUE) override;
    void SetDefaultTitle(CDocument* pDocument) override;
    POSITION GetFirstDocPosition() const override;
    CDocument* GetNextDoc(POSITION& rPos) const override;
    void AddDocument(CDocument* pDoc) override;
    void RemoveDocument(CDocument* pDoc) override;

    CDocument* m_pOnlyDoc = nullptr;
};

class CWinApp : public CCmdTarget {
    DECLARE_DYNAMIC(CWinApp)
public:
    explicit CWinApp(LPCWSTR lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    // Runs the message loop until the main window closes; returns the exit code.
    virtual int Run();
    // Idle work: update handlers of the main frame; FALSE when done.
    virtual BOOL OnIdle(LONG lCount);

    void AddDocTemplate(CDocTemplate* pTemplate);  // the application owns it
    POSITION GetFirstDocTemplatePosition() const;
    CDocTemplate* GetNextDocTemplate(POSITION& pos) const;
    void ParseCommandLine(CCommandLineInfo& rCmdInfo);
    // FileNew: OnFileNew; FileOpen (also print and DDE, which only open):
    // OpenDocumentFile. AppRegister/AppUnregister and FileNothing: TRUE
    // without a document. FALSE when the document or frame failed.
    BOOL ProcessShellCommand(CCommandLineInfo& rCmdInfo);
    virtual CDocument* OpenDocumentFile(LPCWSTR lpszFileName);

    // Settings: under HKEY_CURRENT_USER\Software\<registry key>\<app title>.
    void SetRegistryKey(LPCWSTR lpszRegistryKey);
    // Loads the recent-file list (nMaxMRU entries, 0 for none) and the
    // print-preview page count.
    void LoadStdProfileSettings(UINT nMaxMRU = 4);
    void SaveStdProfileSettings();
    virtual void AddToRecentFileList(LPCWSTR lpszPathName);
    const std::vector<CString>& GetRecentFiles() const { return m_recentFiles; }
    UINT GetProfileInt(LPCWSTR lpszSection, LPCWSTR lpszEntry, int nDefault);
    BOOL WriteProfileInt(LPCWSTR lpszSection, LPCWSTR lpszEntry, int nValue);
    CString GetProfileString(LPCWSTR lpszSection, LPCWSTR lpszEntry, LPCWSTR lpszDefault = nullptr);
    BOOL WriteProfileString(LPCWSTR lpszSection, LPCWSTR lpszEntry, LPCWSTR lpszValue);

    HICON LoadIcon(UINT nIDResource) const;

    // Standard commands of the application.
    void OnFileNew();
    void OnFileOpen();
    void OnFilePrintSetup();
    void OnAppExit();
    BOOL OnOpenRecentFile(UINT nID);
    void OnUpdateRecentFileMenu(CCmdUI* pCmdUI);

    const char16_t* m_pszAppName = nullptr;
    const char16_t* m_pszRegistryKey = nullptr;
    const char16_t* m_pszProfileName = nullptr;
    CWnd* m_pMainWnd = nullptr;
    int m_nCmdShow = 1;
    UINT m_nMaxMRU = 0;
    UINT m_nNumPreviewPages = 0;  // the print preview's page count setting
    std::vector<CString> m_argv;  // the command line, program name first
    std::vector<CString> m_recentFiles;

    // Settings of the print jobs (printer choice), kept for the run.
    void* m_pPrinterSettings = nullptr;

protected:
    CString m_strAppName;
    CString m_strRegistryKey;
    std::vector<std::unique_ptr<CDocTemplate>> m_templates;

    DECLARE_MESSAGE_MAP()
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
LPCWSTR AfxGetAppName();
// OLE and control containers need no set-up here; both succeed.
BOOL AfxOleInit();
void AfxEnableControlContainer();

// The program's entry: makes the Qt application from argc/argv, stores the
// command line in the application object, runs InitInstance and, when it
// returns TRUE, Run; then ExitInstance. Returns the exit code.
int AfxWinMain(int argc, char** argv);

// Queues fn for the user-interface thread without waiting.
void AfxPostToUiThread(std::function<void()> fn);
// True on the user-interface thread (the Qt application object's); false on
// any other thread and while there is no application object.
bool AfxIsUiThread();
// Keeps the window alive during long work on the user-interface thread:
// handles the messages waiting there (posted work, painting, timers, window
// system events) except user input, which waits for the event loop, and
// returns without waiting for more. Does nothing on any other thread.
void AfxPumpMessagesExceptInput();
// Runs now the work already posted to the user-interface thread (by
// AfxPostToUiThread) and its other posted messages. Does nothing on any
// other thread.
void AfxDeliverPostedMessages();

// Hands the heap's free pages back to the system: called after a large
// structure (a command list, a report's pages) was freed, so that the
// process's memory goes down with what it holds.
void AfxReleaseFreeMemory();
