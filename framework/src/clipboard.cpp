/*
 * Provides the Win32 global memory and clipboard calls over QClipboard, for plain text only.
 * Memory handles lead to heap blocks in one table, and the clipboard calls pass data in and out
 * through such blocks. OpenClipboard must come before reading, setting or emptying. The open state
 * and the handles given out sit in one static record, so the clipboard is held against other
 * owners in this process only.
 */
#include "fw_private.h"
#include "handle_table.h"

#include <framework/clipboard.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstring>
#include <vector>

using namespace zelvsc::fw;

namespace {

struct Block {
    std::vector<char> bytes;
    UINT flags = 0;
    int locks = 0;
};

// The memory blocks alive; GlobalFree frees them.
OwnedHandles<Block, HGLOBAL>& Blocks() {
    // Never deleted, so handles still work while other static objects are destroyed at exit.
    static auto* blocks = new OwnedHandles<Block, HGLOBAL>;
    return *blocks;
}

struct ClipState {
    bool open = false;
    HWND owner = nullptr;
    std::vector<HGLOBAL> handedOut;  // blocks of GetClipboardData, owned by the clipboard
};

ClipState& S() {
    static ClipState s;
    return s;
}

void FreeHandedOut() {
    for (HGLOBAL h : S().handedOut) GlobalFree(h);
    S().handedOut.clear();
}

QClipboard* Clip() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

HGLOBAL Hand(const QByteArray& data, size_t terminator) {
    // GlobalAlloc fills with zeros, so the extra bytes form the terminator: "ab" as UTF-16 takes 4
    // bytes plus 2.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, static_cast<SIZE_T>(data.size()) + terminator);
    if (!h) return nullptr;
    std::memcpy(Blocks().Find(h)->bytes.data(), data.constData(), static_cast<size_t>(data.size()));
    S().handedOut.push_back(h);
    return h;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    auto b = std::make_unique<Block>();
    try {
        b->bytes.assign(dwBytes, 0);
    } catch (...) {
        return nullptr;
    }
    b->flags = uFlags;
    return Blocks().Add(std::move(b));
}

LPVOID GlobalLock(HGLOBAL hMem) {
    Block* b = Blocks().Find(hMem);
    if (!b || b->bytes.empty()) return nullptr;
    ++b->locks;
    return b->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL hMem) {
    Block* b = Blocks().Find(hMem);
    if (!b || b->locks == 0) return FALSE;
    // TRUE means still locked: after two locks the first unlock gives TRUE and the last gives
    // FALSE, the same value as a failure.
    return --b->locks > 0;
}

SIZE_T GlobalSize(HGLOBAL hMem) {
    Block* b = Blocks().Find(hMem);
    return b ? b->bytes.size() : 0;
}

HGLOBAL GlobalFree(HGLOBAL hMem) { return Blocks().Free(hMem) ? nullptr : hMem; }

BOOL OpenClipboard(HWND hWndNewOwner) {
    ClipState& s = S();
    // The same owner may open again, but opens are not counted: one CloseClipboard ends them all.
    if (s.open && s.owner != hWndNewOwner) return FALSE;
    if (!Clip()) return FALSE;
    s.open = true;
    s.owner = hWndNewOwner;
    return TRUE;
}

BOOL CloseClipboard() {
    ClipState& s = S();
    if (!s.open) return FALSE;
    FreeHandedOut();
    s.open = false;
    s.owner = nullptr;
    return TRUE;
}

BOOL EmptyClipboard() {
    ClipState& s = S();
    QClipboard* c = Clip();
    if (!s.open || !c) return FALSE;
    FreeHandedOut();
    c->clear(QClipboard::Clipboard);
    return TRUE;
}

// On success the block is copied and freed, so the returned handle only signals success and must
// not be used again. On failure the caller still owns the block.
HANDLE SetClipboardData(UINT uFormat, HANDLE hMem) {
    ClipState& s = S();
    QClipboard* c = Clip();
    Block* b = Blocks().Find(static_cast<HGLOBAL>(hMem));
    if (!s.open || !c || !b) return nullptr;
    auto* mime = new QMimeData;
    // setMimeData replaces the whole contents, so formats other than plain text are carried over
    // first.
    if (const QMimeData* old = c->mimeData(QClipboard::Clipboard))
        for (const QString& f : old->formats())
            if (f != QLatin1String("text/plain") && !f.startsWith(QLatin1String("text/plain;")))
                mime->setData(f, old->data(f));
    if (uFormat == CF_TEXT) {
        size_t n = 0;
        while (n < b->bytes.size() && b->bytes[n]) ++n;
        mime->setData(QStringLiteral("text/plain"), QByteArray(b->bytes.data(), static_cast<qsizetype>(n)));
    } else if (uFormat == CF_UNICODETEXT) {
        // Stops at a null unit or at the block's end; a 5-byte block yields at most 2 units, and
        // the odd byte is ignored.
        size_t n = 0;
        const auto* w = reinterpret_cast<const char16_t*>(b->bytes.data());
        while (2 * (n + 1) <= b->bytes.size() && w[n]) ++n;
        mime->setText(QString::fromUtf16(w, static_cast<qsizetype>(n)));
    } else {
        delete mime;
        return nullptr;
    }
    c->setMimeData(mime, QClipboard::Clipboard);
    GlobalFree(static_cast<HGLOBAL>(hMem));
    return hMem;
}

HANDLE GetClipboardData(UINT uFormat) {
    ClipState& s = S();
    QClipboard* c = Clip();
    if (!s.open || !c) return nullptr;
    const QMimeData* m = c->mimeData(QClipboard::Clipboard);
    if (!m) return nullptr;
    // Handles from an earlier call end here, so a caller must copy the data before it asks again,
    // empties or closes the clipboard.
    FreeHandedOut();
    if (uFormat == CF_TEXT) {
        QByteArray data;
        if (m->hasFormat(QStringLiteral("text/plain"))) data = m->data(QStringLiteral("text/plain"));
        else if (m->hasText()) data = m->text().toUtf8();
        else return nullptr;
        return Hand(data, 1);
    }
    if (uFormat == CF_UNICODETEXT) {
        if (!m->hasText()) return nullptr;
        QString t = m->text();
        QByteArray data(reinterpret_cast<const char*>(t.utf16()), t.size() * 2);
        return Hand(data, 2);
    }
    return nullptr;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    QClipboard* c = Clip();
    if (!c) return FALSE;
    const QMimeData* m = c->mimeData(QClipboard::Clipboard);
    if (!m) return FALSE;
    if (format == CF_TEXT || format == CF_UNICODETEXT)
        return m->hasText() || m->hasFormat(QStringLiteral("text/plain"));
    return FALSE;
}
