/*
 * Keeps a tree of menu items and turns it into a Qt menu each time a popup opens. Popup runs
 * OnPopup, drops the previous QMenu and has Fill build a new one from the visible items; a chosen
 * action leads back through Guard to its item's Click. Parents hold raw pointers to their items,
 * and an item's destructor both frees its children and unhooks it from its parent.
 */
#include "Menus.h"

#include "QtHost.h"

#include <QMenu>
#include <algorithm>

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}

TMenuItem::~TMenuItem() {
    Clear();
    if (FParent) FParent->Remove(this);
}

TMenuItem* TMenuItem::Items(int Index) const {
    if (Index < 0 || Index >= Count()) throw EListError("Menu index out of range (" + IntToStr(Index) + ")");
    return FItems[static_cast<size_t>(Index)];
}

int TMenuItem::IndexOf(const TMenuItem* Item) const {
    auto it = std::find(FItems.begin(), FItems.end(), Item);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TMenuItem::Add(TMenuItem* Item) { Insert(Count(), Item); }

void TMenuItem::Insert(int Index, TMenuItem* Item) {
    if (!Item) return;
    if (Item->FParent) throw EInvalidOperation("Menu inserted twice");
    // Index may equal Count(), which appends: with 3 items, 0 to 3 are accepted.
    if (Index < 0 || Index > Count()) throw EListError("Menu index out of range (" + IntToStr(Index) + ")");
    FItems.insert(FItems.begin() + Index, Item);
    Item->FParent = this;
}

void TMenuItem::Remove(TMenuItem* Item) {
    auto it = std::find(FItems.begin(), FItems.end(), Item);
    if (it == FItems.end()) return;
    FItems.erase(it);
    Item->FParent = nullptr;
}

// Detaches the item without freeing it, unlike Clear.
void TMenuItem::Delete(int Index) { Remove(Items(Index)); }

// Each deleted item removes itself from FItems in its destructor, which is what ends the loop.
void TMenuItem::Clear() {
    while (!FItems.empty()) delete FItems.back();
}

TPopupMenu* TMenuItem::GetParentMenu() const {
    const TMenuItem* root = this;
    while (root->FParent) root = root->FParent;
    return root->FMenu;
}

void TMenuItem::Click() { OnClick(this); }

// ---------------------------------------------------------------------------------------------

TPopupMenu::TPopupMenu(TComponent* AOwner)
    : TCustomPopupMenu(AOwner, [](TCustomPopupMenu* Menu, int X, int Y) { static_cast<TPopupMenu*>(Menu)->Popup(X, Y); }), FItems(new TMenuItem(nullptr)) {
    FItems->FMenu = this;
}

TPopupMenu::~TPopupMenu() {
    // The Qt actions hold raw item pointers, so they go before the items.
    delete FMenu;
    delete FItems;
}

namespace {

void Fill(QMenu* Menu, TMenuItem* Parent) {
    for (int i = 0; i < Parent->Count(); ++i) {
        TMenuItem* item = Parent->Items(i);
        if (!item->Visible()) continue;
        QString caption = QString::fromStdString(item->Caption());
        if (caption == "-") {
            Menu->addSeparator();
            continue;
        }
        if (item->Count() > 0) {
            QMenu* sub = Menu->addMenu(caption);
            sub->setEnabled(item->Enabled());
            Fill(sub, item);
            continue;
        }
        QAction* action = Menu->addAction(caption);
        action->setEnabled(item->Enabled());
        // A click toggles only the QAction; the item's Checked stays as it was.
        action->setCheckable(item->Checked());
        action->setChecked(item->Checked());
        QObject::connect(action, &QAction::triggered, [item] { TControlEvents::Guard([item] { item->Click(); }); });
    }
}

} // namespace

void TPopupMenu::Popup(int X, int Y) {
    // Runs before Fill, so a handler can still change the items about to be shown.
    OnPopup(this);
    delete FMenu;
    FMenu = new QMenu();
    Fill(FMenu, FItems);
    FPopupPoint = TPoint{X, Y};
    // Returns at once, so the menu has to live on in FMenu.
    FMenu->popup(QPoint(X, Y));
}

void TPopupMenu::Notification(TComponent* AComponent, TOperation Operation) {
    TCustomPopupMenu::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == PopupComponent()) SetPopupComponent(nullptr);
}
