#pragma once
// The objects behind GDI handles, and the state of a device context.

#include <framework/dc.h>
#include <framework/gdi.h>

#include "handle_table.h"

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QTransform>
#include <QWidget>

#include <QFontMetrics>
#include <QHash>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPrinter;

namespace zelvsc::fw {

enum class GdiKind { Pen, Brush, Font, Bitmap };

struct DcState;

// Drawing on a bitmap compatible with a printer, kept as the calls made, in
// the bitmap's pixels: copying the bitmap out plays them onto the target,
// so that a page composed off-screen keeps the printer's resolution. Each
// call refers to the mapping and clip it was made with.
struct Recording {
    struct State {
        QTransform world;
        bool hasClip;
        QRegion clip;
    };
    struct Op {
        int state;
        std::function<void(QPainter&)> paint;
        // The font a text call draws in. Play sets it only when it is not
        // the font already set: a painter on a printer resolves every font
        // it is given for the device anew, and looks up its glyphs anew.
        std::optional<QFont> font;
    };
    QSize size;
    std::vector<State> states;
    std::vector<Op> ops;

    int StateOf(const DcState& s);
    // Plays everything recorded so far: the rectangle from, in pixels of
    // the recording, scaled into the rectangle to of p's current mapping
    // and clipped to it.
    void Play(QPainter& p, const QRect& to, const QRect& from) const;
};

struct GdiData {
    explicit GdiData(GdiKind k) : kind(k) {}
    GdiKind kind;
    bool stock = false;
    int selected = 0;            // contexts that have it selected
    bool deletePending = false;  // deleted while selected: freed when released
    // pens and brushes
    int style = 0;
    int width = 1;
    COLORREF color = 0;
    // fonts
    LOGFONTW lf{};
    // bitmaps
    QImage image;
    bool dib = false;
    // set for a bitmap compatible with a printer
    std::shared_ptr<Recording> recording;
};

// The GDI objects alive (stock ones included); DeleteObject frees them.
OwnedHandles<GdiData, HGDIOBJ>& GdiObjects();
inline GdiData* FindGdi(HGDIOBJ h) { return GdiObjects().Find(h); }
inline HGDIOBJ NewGdi(std::unique_ptr<GdiData> d) { return GdiObjects().Add(std::move(d)); }
HGDIOBJ StockHandle(int nIndex);
CGdiObject* StockObject(int nIndex);
void ReleaseSelection(HGDIOBJ h);

struct IconData {
    QIcon icon;
    QSize size;
};
// The icons alive; DestroyIcon frees them.
OwnedHandles<IconData, HICON>& Icons();

// A font as drawn: the Qt font and the cell metrics GDI would report.
struct FontMetricsGdi {
    QFont font;
    int cellHeight;
    int ascent;
};
FontMetricsGdi ResolveFont(const LOGFONTW& lf);

// A resolved font kept for the thread's later texts in the same font, with
// its metrics and the widths of texts measured in it.
struct CachedFont {
    explicit CachedFont(const FontMetricsGdi& g) : gdi(g), metrics(g.font) {}
    FontMetricsGdi gdi;
    QFontMetrics metrics;
    int Advance(const QString& text) const;

private:
    mutable QHash<QString, int> m_widths;
    // Widths of single Latin-1 characters (a hex dump draws digit by
    // digit), -1 until measured.
    mutable std::array<int, 256> m_latin1 = MakeUnmeasured();
    static std::array<int, 256> MakeUnmeasured() {
        std::array<int, 256> widths;
        widths.fill(-1);
        return widths;
    }
};
// The reference stays valid until the next call on the same thread.
const CachedFont& CachedFontOf(const LOGFONTW& lf);
LOGFONTW DefaultGuiLogFont();

struct DcState {
    enum class Kind { Memory, Window, Printer, Scratch } kind = Kind::Scratch;
    std::unique_ptr<QPainter> painter;  // open on `device` between Begin and End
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
    QRegion clip;  // device coordinates
    bool pageOpen = false;
    // the selected bitmap's recording, which drawing goes to instead of the painter
    Recording* rec = nullptr;

    QTransform World() const;
    QSize DeviceSize() const;
    void Begin(QPaintDevice* dev);
    void End();
    void Apply();
    QImage* TargetImage();

    // Runs paint with the context's mapping and clip on its painter, or
    // records it when a recording bitmap is selected.
    template <class F>
    bool Paint(F&& paint) {
        if (rec) {
            rec->ops.push_back(Recording::Op{rec->StateOf(*this),
                                             std::function<void(QPainter&)>(std::forward<F>(paint)), std::nullopt});
            return true;
        }
        if (!painter) return false;
        Apply();
        paint(*painter);
        return true;
    }
    // Paint for text drawn in font, which is set on the painter first.
    template <class F>
    bool PaintText(const QFont& font, F&& paint) {
        if (rec) {
            rec->ops.push_back(
                Recording::Op{rec->StateOf(*this), std::function<void(QPainter&)>(std::forward<F>(paint)), font});
            return true;
        }
        if (!painter) return false;
        Apply();
        painter->setFont(font);
        paint(*painter);
        return true;
    }
};

}  // namespace zelvsc::fw
