#pragma once
// The objects behind GDI handles, and the state of a device context.

#include <framework/dc.h>
#include <framework/gdi.h>

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPicture>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QTransform>
#include <QWidget>

#include <memory>
#include <vector>

class QPrinter;

namespace zel::fw {

enum class GdiKind { Pen, Brush, Font, Bitmap };

struct GdiData {
    explicit GdiData(GdiKind k) : kind(k) {}
    GdiKind kind;
    bool stock = false;
    int selected = 0;           // contexts that have it selected
    bool deletePending = false; // deleted while selected: freed when released
    // pens and brushes
    int style = 0;
    int width = 1;
    COLORREF color = 0;
    // fonts
    LOGFONTW lf{};
    // bitmaps
    QImage image;
    bool dib = false;
    // A bitmap compatible with a printer records its drawing as vectors, so
    // that a page composed off-screen keeps the printer's resolution when
    // it is copied out; pictureSize is its size in pixels of the recording.
    std::shared_ptr<QPicture> picture;
    QSize pictureSize;
    // What was recorded before the last copies out, oldest first.
    std::vector<QPicture> earlier;
};

inline GdiData* G(HGDIOBJ h) { return reinterpret_cast<GdiData*>(h); }
inline HGDIOBJ H(GdiData* d) { return reinterpret_cast<HGDIOBJ>(d); }
HGDIOBJ NewGdi(GdiData* d);
HGDIOBJ StockHandle(int nIndex);
CGdiObject* StockObject(int nIndex);
void ReleaseSelection(HGDIOBJ h);

struct IconData {
    QIcon icon;
    QSize size;
};
inline IconData* I(HICON h) { return reinterpret_cast<IconData*>(h); }

// A font as drawn: the Qt font and the cell metrics GDI would report.
struct FontMetricsGdi {
    QFont font;
    int cellHeight;
    int ascent;
};
FontMetricsGdi ResolveFont(const LOGFONTW& lf);
LOGFONTW DefaultGuiLogFont();

struct DcSaved {
    HGDIOBJ obj[4];
    CGdiObject* wrap[4];
    COLORREF text, bk;
    int bkMode, mapMode;
    CSize winExt, vpExt;
    CPoint winOrg, vpOrg;
    bool hasClip;
    QRegion clip;
};

struct DcState {
    enum class Kind { Memory, Window, Printer, Scratch } kind = Kind::Scratch;
    QPainter* painter = nullptr;
    bool ownPainter = false;
    QPaintDevice* device = nullptr;
    QImage scratch;
    QPointer<QWidget> widget;
    QPrinter* printer = nullptr;
    // selected objects: 0 pen, 1 brush, 2 font, 3 bitmap
    HGDIOBJ obj[4] = {nullptr, nullptr, nullptr, nullptr};
    CGdiObject* wrap[4] = {nullptr, nullptr, nullptr, nullptr};
    COLORREF text = RGB(0, 0, 0);
    COLORREF bk = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    int mapMode = MM_TEXT;
    CSize winExt{1, 1}, vpExt{1, 1};
    CPoint winOrg, vpOrg;
    CPoint pos;
    int dpiX = 96, dpiY = 96;
    bool hasClip = false;
    QRegion clip;   // device coordinates
    std::vector<DcSaved> saves;
    bool pageOpen = false;

    QTransform World() const;
    QSize DeviceSize() const;
    void Begin(QPaintDevice* dev);
    void End();
    void Apply();
    QImage* TargetImage();
};

}  // namespace zel::fw
