// Popup menus and their items.
#pragma once

#include "Controls.h"

class QMenu;
class TPopupMenu;

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* AOwner);
    // Frees the items under it.
    ~TMenuItem() override;

    String Caption() const { return FCaption; }
    void SetCaption(const String& Value) { FCaption = Value; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value) { FEnabled = Value; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool Value) { FVisible = Value; }
    bool Checked() const { return FChecked; }
    void SetChecked(bool Value) { FChecked = Value; }

    int Count() const { return static_cast<int>(FItems.size()); }
    TMenuItem* Items(int Index) const;
    int IndexOf(const TMenuItem* Item) const;
    void Add(TMenuItem* Item);
    void Insert(int Index, TMenuItem* Item);
    void Remove(TMenuItem* Item);
    void Delete(int Index);
    void Clear();
    TMenuItem* Parent() const { return FParent; }
    // The popup menu this item belongs to, through its parents.
    TPopupMenu* GetParentMenu() const;

    virtual void Click();
    TNotifyEvent OnClick;

private:
    friend class TPopupMenu;
    String FCaption;
    bool FEnabled = true;
    bool FVisible = true;
    bool FChecked = false;
    TMenuItem* FParent = nullptr;
    TPopupMenu* FMenu = nullptr; // set on a menu's root item
    std::vector<TMenuItem*> FItems;
};

class TPopupMenu : public TCustomPopupMenu {
public:
    explicit TPopupMenu(TComponent* AOwner);
    ~TPopupMenu() override;

    // The root item; the menu's entries are its items.
    TMenuItem* Items() const { return FItems; }

    // Opens the menu at a screen point; an entry chosen later runs its item's Click.
    virtual void Popup(int X, int Y);
    TPoint PopupPoint() const { return FPopupPoint; }
    // The Qt menu shown by the last Popup.
    QMenu* Handle() const { return FMenu; }

    void Notification(TComponent* AComponent, TOperation Operation) override;
    TNotifyEvent OnPopup;

private:
    TMenuItem* FItems;
    TPoint FPopupPoint;
    QMenu* FMenu = nullptr;
};
