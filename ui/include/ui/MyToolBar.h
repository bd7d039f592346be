#pragma once
// CMyToolBar: the toolbar that paints its own non-client area and a flat
// button-face background behind its gripper.

#include <framework/bars.h>

class CMyToolBar : public CToolBar {
    DECLARE_DYNAMIC(CMyToolBar)
public:
    CMyToolBar();
    ~CMyToolBar() override;

    void DoPaint(CDC* pDC) override;
    void DrawGripper(CDC* pDC, const CRect& rect) override;
    void OnNcPaint() override;

protected:
    void EraseNonClient();
};
