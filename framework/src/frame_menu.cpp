/*
 * Builds a frame's menu bar and keyboard shortcuts from resource tables. Ordinary items and
 * shortcuts both take their QAction from the frame's EnsureCommandAction, so one command has one
 * action and one state. The recent-file entries are the exception: they are made anew each time a
 * menu opens, beside a placeholder that marks their position. Opening a menu first rebuilds those
 * entries and then refreshes the state of all shared actions.
 */
#include "fw_private.h"

#include <framework/app.h>
#include <framework/frame.h>
#include <framework/resources.h>

#include <QAction>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>

namespace zelvsc::fw {
// Defined in frame.cpp; the two signatures have to match or linking fails.
QKeySequence KeyOf(const AccelResource& a);

namespace {

// The menus' style: a greyed item can be the current one, under the mouse
// and under the arrow keys, so that its prompt shows in the status bar as
// an enabled item's does. Choosing it still does nothing. The base is the
// application's style.
class MenuStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_Menu_AllowActiveAndDisabled) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Gives all menus of one owner the same style object. QWidget::setStyle does not take ownership,
// so the style is parented to the owner, which also lets the next call find it.
void UseMenuStyle(QMenu* menu, QWidget* owner) {
    auto* style = owner->findChild<MenuStyle*>(QString(), Qt::FindDirectChildrenOnly);
    if (!style) {
        style = new MenuStyle;
        style->setParent(owner);
    }
    menu->setStyle(style);
}

// The recent-file entries replace the placeholder item each time its menu
// opens; with no entry the placeholder shows, greyed.
void RefreshRecentFiles(CFrameWnd* frame, QMenu* menu) {
    CWinApp* app = AfxGetApp();
    QAction* placeholder = nullptr;
    QList<QAction*> stale;
    for (QAction* a : menu->actions()) {
        QVariant id = a->property("zelCommandId");
        if (!id.isValid()) continue;
        UINT n = id.toUInt();
        if (n == ID_FILE_MRU_FILE1 && a->property("zelPlaceholder").toBool()) placeholder = a;
        else if (n >= ID_FILE_MRU_FILE1 && n <= ID_FILE_MRU_FILE16 && a->property("zelRecent").toBool()) stale << a;
    }
    // A menu without the placeholder has no recent-file list and stays as it is.
    if (!placeholder) return;
    for (QAction* a : stale) {
        menu->removeAction(a);
        delete a;
    }
    const auto& files = app ? app->GetRecentFiles() : std::vector<CString>();
    placeholder->setVisible(files.empty());
    placeholder->setEnabled(false);
    // Read after the old entries are gone, so the position is current. Every new entry goes in
    // front of the same following action, which keeps the files in order; when the placeholder is
    // last, the null makes insertAction append.
    QList<QAction*> all = menu->actions();
    int at = static_cast<int>(all.indexOf(placeholder)) + 1;
    QAction* before = at < all.size() ? all[at] : nullptr;
    for (size_t i = 0; i < files.size(); ++i) {
        // The ids run on from the first: the third file, i = 2, gets ID_FILE_MRU_FILE1 + 2 and the
        // label "&3 name". They must not pass ID_FILE_MRU_FILE16, the last id cleared at the next
        // opening.
        UINT id = ID_FILE_MRU_FILE1 + static_cast<UINT>(i);
        auto* a = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(Q(files[i])), menu);
        a->setProperty("zelCommandId", id);
        a->setProperty("zelRecent", true);
        QObject::connect(a, &QAction::triggered, a, [frame, id] { frame->OnCommand(id); });
        // Enabled by the update handlers along the route, as every item is
        // (the document disables them while it must not be opened again).
        CCmdUI ui;
        // These actions are not in the frame's command map, so OnUpdateCmdUI does not reach them
        // and their state is settled here.
        ui.m_nID = id;
        ui.DoUpdate(frame, TRUE);
        a->setEnabled(!ui.m_bEnableChanged || ui.m_bEnabled);
        menu->insertAction(before, a);
    }
}

// Walks the resource tree, calling itself for each popup. The placeholder is tested before
// ordinary commands because it needs an action of its own, which can be hidden without touching a
// shared one.
void AddItems(CFrameWnd* frame, QMenu* menu, const std::vector<MenuItemResource>& items) {
    for (const MenuItemResource& item : items) {
        if (item.nFlags & MF_SEPARATOR) {
            menu->addSeparator();
        } else if (item.nFlags & MF_POPUP) {
            QMenu* sub = menu->addMenu(Q(item.text));
            UseMenuStyle(sub, frame->GetWidget());
            AddItems(frame, sub, item.popup);
            QObject::connect(sub, &QMenu::aboutToShow, sub, [frame, sub] {
                RefreshRecentFiles(frame, sub);
                frame->OnUpdateCmdUI();
            });
        } else if (item.nID == ID_FILE_MRU_FILE1) {
            auto* a = new QAction(Q(item.text), menu);
            a->setProperty("zelCommandId", item.nID);
            a->setProperty("zelPlaceholder", true);
            a->setEnabled(false);
            menu->addAction(a);
        } else {
            QAction* a = frame->EnsureCommandAction(item.nID);
            if (!a) continue;
            a->setText(Q(item.text));
            a->setProperty("zelCommandId", item.nID);
            // Only the starting state; an update handler can enable the item when the menu opens.
            if (item.nFlags & (MF_GRAYED | MF_DISABLED)) a->setEnabled(false);
            menu->addAction(a);
        }
    }
}

}  // namespace
}  // namespace zelvsc::fw

using namespace zelvsc::fw;

// Does nothing without a menu resource or a widget. A top-level entry that is no popup becomes a
// command directly on the bar, and separators there are skipped.
void CFrameWnd::BuildMenu(UINT nIDResource) {
    const MenuResource* res = AfxFindMenu(nIDResource);
    auto* mw = static_cast<QMainWindow*>(m_pWidget);
    if (!res || !mw) return;
    QMenuBar* bar = mw->menuBar();
    // Keeps the bar inside the window on platforms with a system-wide menu bar, since
    // GetClientRect subtracts its height.
    bar->setNativeMenuBar(false);
    for (const MenuItemResource& top : res->items) {
        if (top.nFlags & MF_POPUP) {
            QMenu* menu = bar->addMenu(Q(top.text));
            UseMenuStyle(menu, mw);
            AddItems(this, menu, top.popup);
            QObject::connect(menu, &QMenu::aboutToShow, menu, [this, menu] {
                RefreshRecentFiles(this, menu);
                OnUpdateCmdUI();
            });
        } else if (!(top.nFlags & MF_SEPARATOR)) {
            QAction* a = EnsureCommandAction(top.nID);
            if (!a) continue;
            a->setText(Q(top.text));
            bar->addAction(a);
        }
    }
}

void CFrameWnd::BuildAccelerators(UINT nIDResource) {
    const std::vector<AccelResource>* table = AfxFindAccelerators(nIDResource);
    if (!table) return;
    // setShortcuts replaces the whole list, so the keys are gathered per command first. With
    // Ctrl+C and Ctrl+Insert on one command, setting them one by one would leave only the last.
    std::map<UINT, QList<QKeySequence>> keys;
    for (const AccelResource& a : *table) {
        QKeySequence k = KeyOf(a);
        if (!k.isEmpty()) keys[a.cmd] << k;
    }
    for (auto& [id, list] : keys)
        if (QAction* a = EnsureCommandAction(id)) a->setShortcuts(list);
}
