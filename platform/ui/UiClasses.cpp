// The published properties of the standard controls, and how they nest in a description.
#include "Buttons.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Menus.h"
#include "StdCtrls.h"

namespace {

// Used as a Stored condition for the Font properties in Declare. It is true once the control has
// stopped taking its parent's font, so a font that merely repeats the parent's is not stored with
// the control. It takes a plain TControl so that one function serves labels, edits, panels and
// forms alike.
bool ParentFontOff(TControl* C) { return !C->ParentFont(); }
// The same test for Color. A control whose ParentColor is on gets its colour again from whatever
// parent it is placed in, so storing the colour would only pin down a borrowed value.
bool ParentColorOff(TControl* C) { return !C->ParentColor(); }

// Child controls are written inside their parent; menu items inside their menu or item.
void DeclareNesting(TClassInfo& control, TClassInfo& win, TClassInfo& menu, TClassInfo& item) {
    // The casts in these hooks are unchecked. This one sits on TControl's class info, so it must
    // be called only with a TControl or a descendant; the win, menu and item hooks have the same
    // precondition for their own classes. A control without a parent gives null.
    control.GetParentComponent = [](TComponent* C) -> TComponent* { return static_cast<TControl*>(C)->Parent(); };
    control.SetParentComponent = [](TComponent* Child, TComponent* Parent) {
        // Only a windowed control can hold others. The dynamic_cast turns a null parent, or one of
        // another kind such as a menu, into a no-op that leaves the child's present parent as it
        // was.
        if (auto* win = dynamic_cast<TWinControl*>(Parent)) static_cast<TControl*>(Child)->SetParent(win);
    };
    // The hook appends to Children and does not clear it, so the caller decides what the list
    // holds beforehand.
    win.GetChildren = [](TComponent* C, TComponent* Root, std::vector<TComponent*>& Children) {
        auto* w = static_cast<TWinControl*>(C);
        // Children come out in the index order of Controls, and only those owned by Root. With a
        // form as Root, a button on a panel is listed if the form owns it and skipped if the panel
        // itself owns it. The walk covers one level; deeper controls are reported when their own
        // parent is asked.
        for (int i = 0; i < w->ControlCount(); ++i)
            if (w->Controls(i)->Owner() == Root) Children.push_back(w->Controls(i));
    };
    // Shared by the menu and item hooks, which differ only in the item they start from. The lambda
    // captures nothing and is copied into both, so the hooks stay usable after this function has
    // returned. It applies the same owner test as the control hook.
    auto items = [](TMenuItem* Parent, TComponent* Root, std::vector<TComponent*>& Children) {
        for (int i = 0; i < Parent->Count(); ++i)
            if (Parent->Items(i)->Owner() == Root) Children.push_back(Parent->Items(i));
    };
    // A popup menu keeps its entries under a root item. Listing the root's children as the menu's
    // own keeps that root out of the description.
    menu.GetChildren = [items](TComponent* C, TComponent* Root, std::vector<TComponent*>& Children) {
        items(static_cast<TPopupMenu*>(C)->Items(), Root, Children);
    };
    item.GetChildren = [items](TComponent* C, TComponent* Root, std::vector<TComponent*>& Children) {
        items(static_cast<TMenuItem*>(C), Root, Children);
    };
    // The inverse of the menu's GetChildren: an item directly under the root must name the menu as
    // its parent, not the root. With root R, item A under R and item B under A, A gives the menu
    // and B gives A.
    item.GetParentComponent = [](TComponent* C) -> TComponent* {
        TMenuItem* parent = static_cast<TMenuItem*>(C)->Parent();
        // The inner test covers an item tree that belongs to no menu. The comparison is then with
        // null, which a non-null parent never equals, so the parent item itself is returned. An
        // item with no parent skips the test and gives null.
        if (parent && parent == (parent->GetParentMenu() ? parent->GetParentMenu()->Items() : nullptr))
            return parent->GetParentMenu();
        return parent;
    };
    // Puts back what GetParentComponent reports: a menu as parent means its root item, an item as
    // parent means a submenu entry. A parent of neither kind, or null, adds the item nowhere.
    item.SetParentComponent = [](TComponent* Child, TComponent* Parent) {
        auto* it = static_cast<TMenuItem*>(Child);
        if (auto* m = dynamic_cast<TPopupMenu*>(Parent)) m->Items()->Add(it);
        if (auto* p = dynamic_cast<TMenuItem*>(Parent)) p->Add(it);
    };
}

// Registers enums, then classes, then the nesting hooks. Each base class registered here comes
// before the classes that name it as their base; keep to that when adding one. Nothing here checks
// for a second run, so it should be reached only through RegisterUiClasses.
void Declare() {
    // The names carry no values, so their position in the list is all that ties them to the
    // enumerators: alTop stands at index 1. A name added or moved here has to match the order of
    // the enum itself.
    RegisterEnum<TAlign>({"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient"});
    RegisterEnum<TAlignment>({"taLeftJustify", "taRightJustify", "taCenter"});
    RegisterEnum<TBevelCut>({"bvNone", "bvLowered", "bvRaised"});
    RegisterEnum<TComboBoxStyle>({"csDropDown", "csDropDownList"});
    RegisterEnum<TFontStyle>({"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"});

    // The controls publish Font with a getter and no setter. A font is therefore filled in through
    // these properties of the object the control already has, not replaced by another.
    RegisterClass<TFont, TPersistent>()
        .Property("Charset", &TFont::Charset, &TFont::SetCharset)
        .Property("Color", &TFont::Color, &TFont::SetColor)
        .Property("Height", &TFont::Height, &TFont::SetHeight)
        .Property("Name", &TFont::Name, &TFont::SetName)
        .Property("Style", &TFont::Style, &TFont::SetStyle);
    RegisterClass<TBitmap, TPersistent>().Property("Data", &TBitmap::Data, &TBitmap::SetData);

    // The four bounds are registered once here, and the controls below do not repeat them; they
    // reach them through their base classes. The class info is kept because the nesting hooks are
    // attached to it at the end.
    TClassInfo& control = RegisterClass<TControl, TComponent>()
                              .Property("Left", &TControl::Left, &TControl::SetLeft)
                              .Property("Top", &TControl::Top, &TControl::SetTop)
                              .Property("Width", &TControl::Width, &TControl::SetWidth)
                              .Property("Height", &TControl::Height, &TControl::SetHeight)
                              .Info();
    // Adds no properties, but its class info is needed to carry GetChildren.
    TClassInfo& win = RegisterClass<TWinControl, TControl>().Info();
    // Classes without properties of their own still have to be registered as links in the chain.
    // TPanel reaches the bounds and the nesting hooks by way of TCustomPanel, TCustomControl,
    // TWinControl and TControl.
    RegisterClass<TCustomControl, TWinControl>();
    RegisterClass<TScrollingWinControl, TWinControl>();

    // A fourth argument to Property is the default. It should equal what a new object starts with,
    // because a value left out of a description leaves the object as constructed. Color has no
    // default here since a label follows its parent: with ParentColor at true, ParentColorOff is
    // false and no colour is stored.
    RegisterClass<TLabel, TControl>()
        .Property("Align", &TLabel::Align, &TLabel::SetAlign, alNone)
        .Property("Alignment", &TLabel::Alignment, &TLabel::SetAlignment, taLeftJustify)
        .Property("AutoSize", &TLabel::AutoSize, &TLabel::SetAutoSize, true)
        .Property("Caption", &TLabel::Caption, &TLabel::SetCaption)
        .Property("Color", &TLabel::Color, &TLabel::SetColor).Stored(ParentColorOff)
        .Property("Enabled", &TLabel::Enabled, &TLabel::SetEnabled, true)
        .Property("Font", &TLabel::Font).Stored(ParentFontOff)
        .Property("ParentColor", &TLabel::ParentColor, &TLabel::SetParentColor, true)
        .Property("ParentFont", &TLabel::ParentFont, &TLabel::SetParentFont, true)
        .Property("PopupMenu", &TLabel::PopupMenu, &TLabel::SetPopupMenu)
        .Property("Transparent", &TLabel::Transparent, &TLabel::SetTransparent, false)
        .Property("Visible", &TLabel::Visible, &TLabel::SetVisible, true)
        .Property("WordWrap", &TLabel::WordWrap, &TLabel::SetWordWrap, false)
        .Property("OnClick", &TLabel::OnClick)
        .Property("OnMouseDown", &TLabel::OnMouseDown)
        .Property("OnMouseUp", &TLabel::OnMouseUp);

    // Unlike a label, an edit has ParentColor off by default. ParentColorOff is then true for an
    // untouched edit, and it is the clWindow default that marks its colour as nothing special.
    RegisterClass<TEdit, TWinControl>()
        .Property("Color", &TEdit::Color, &TEdit::SetColor, clWindow).Stored(ParentColorOff)
        .Property("Enabled", &TEdit::Enabled, &TEdit::SetEnabled, true)
        .Property("Font", &TEdit::Font).Stored(ParentFontOff)
        .Property("ImeName", &TEdit::ImeName, &TEdit::SetImeName)
        .Property("MaxLength", &TEdit::MaxLength, &TEdit::SetMaxLength, 0)
        .Property("ParentColor", &TEdit::ParentColor, &TEdit::SetParentColor, false)
        .Property("ParentFont", &TEdit::ParentFont, &TEdit::SetParentFont, true)
        .Property("PopupMenu", &TEdit::PopupMenu, &TEdit::SetPopupMenu)
        .Property("ReadOnly", &TEdit::ReadOnly, &TEdit::SetReadOnly, false)
        .Property("TabOrder", &TEdit::TabOrder, &TEdit::SetTabOrder, -1)
        .Property("TabStop", &TEdit::TabStop, &TEdit::SetTabStop, true)
        .Property("Text", &TEdit::Text, &TEdit::SetText)
        .Property("Visible", &TEdit::Visible, &TEdit::SetVisible, true)
        .Property("OnChange", &TEdit::OnChange)
        .Property("OnClick", &TEdit::OnClick)
        .Property("OnEnter", &TEdit::OnEnter)
        .Property("OnExit", &TEdit::OnExit)
        .Property("OnKeyDown", &TEdit::OnKeyDown)
        .Property("OnKeyPress", &TEdit::OnKeyPress)
        .Property("OnKeyUp", &TEdit::OnKeyUp);

    // ItemIndex is declared after Items because an index other than -1 means something only once
    // the list is filled. Keep the two in this order if properties are added.
    RegisterClass<TComboBox, TWinControl>()
        .Property("Style", &TComboBox::Style, &TComboBox::SetStyle, csDropDown)
        .Property("Color", &TComboBox::Color, &TComboBox::SetColor, clWindow).Stored(ParentColorOff)
        .Property("DropDownCount", &TComboBox::DropDownCount, &TComboBox::SetDropDownCount, 8)
        .Property("Enabled", &TComboBox::Enabled, &TComboBox::SetEnabled, true)
        .Property("Font", &TComboBox::Font).Stored(ParentFontOff)
        .Property("ImeName", &TComboBox::ImeName, &TComboBox::SetImeName)
        .Property("MaxLength", &TComboBox::MaxLength, &TComboBox::SetMaxLength, 0)
        .Property("ParentColor", &TComboBox::ParentColor, &TComboBox::SetParentColor, false)
        .Property("ParentFont", &TComboBox::ParentFont, &TComboBox::SetParentFont, true)
        .Property("PopupMenu", &TComboBox::PopupMenu, &TComboBox::SetPopupMenu)
        .Property("TabOrder", &TComboBox::TabOrder, &TComboBox::SetTabOrder, -1)
        .Property("TabStop", &TComboBox::TabStop, &TComboBox::SetTabStop, true)
        .Property("Text", &TComboBox::Text, &TComboBox::SetText)
        .Property("Visible", &TComboBox::Visible, &TComboBox::SetVisible, true)
        .Property("OnChange", &TComboBox::OnChange)
        .Property("OnEnter", &TComboBox::OnEnter)
        .Property("OnExit", &TComboBox::OnExit)
        .Property("OnKeyDown", &TComboBox::OnKeyDown)
        .Property("OnKeyPress", &TComboBox::OnKeyPress)
        .Property("Items", &TComboBox::Items)
        .Property("ItemIndex", &TComboBox::ItemIndex, &TComboBox::SetItemIndex, -1);

    RegisterClass<TButton, TWinControl>()
        .Property("Caption", &TButton::Caption, &TButton::SetCaption)
        .Property("Enabled", &TButton::Enabled, &TButton::SetEnabled, true)
        .Property("Font", &TButton::Font).Stored(ParentFontOff)
        .Property("ParentFont", &TButton::ParentFont, &TButton::SetParentFont, true)
        .Property("PopupMenu", &TButton::PopupMenu, &TButton::SetPopupMenu)
        .Property("TabOrder", &TButton::TabOrder, &TButton::SetTabOrder, -1)
        .Property("TabStop", &TButton::TabStop, &TButton::SetTabStop, true)
        .Property("Visible", &TButton::Visible, &TButton::SetVisible, true)
        .Property("OnClick", &TButton::OnClick)
        .Property("OnEnter", &TButton::OnEnter)
        .Property("OnExit", &TButton::OnExit)
        .Property("OnKeyDown", &TButton::OnKeyDown)
        .Property("OnKeyPress", &TButton::OnKeyPress);
    // Names TButton as its base, so only what a bitmap button adds is listed. Glyph has a getter
    // alone, like Font, and its picture goes through the Data property of TBitmap.
    RegisterClass<TBitBtn, TButton>()
        .Property("Glyph", &TBitBtn::Glyph)
        .Property("NumGlyphs", &TBitBtn::NumGlyphs, &TBitBtn::SetNumGlyphs, 1);

    // Colour works as for a label: ParentColor defaults to true and Color has no default. TabStop
    // defaults to false, where the edit, combo box and button have true.
    RegisterClass<TGroupBox, TWinControl>()
        .Property("Align", &TGroupBox::Align, &TGroupBox::SetAlign, alNone)
        .Property("Caption", &TGroupBox::Caption, &TGroupBox::SetCaption)
        .Property("Color", &TGroupBox::Color, &TGroupBox::SetColor).Stored(ParentColorOff)
        .Property("Enabled", &TGroupBox::Enabled, &TGroupBox::SetEnabled, true)
        .Property("Font", &TGroupBox::Font).Stored(ParentFontOff)
        .Property("ParentColor", &TGroupBox::ParentColor, &TGroupBox::SetParentColor, true)
        .Property("ParentFont", &TGroupBox::ParentFont, &TGroupBox::SetParentFont, true)
        .Property("PopupMenu", &TGroupBox::PopupMenu, &TGroupBox::SetPopupMenu)
        .Property("TabOrder", &TGroupBox::TabOrder, &TGroupBox::SetTabOrder, -1)
        .Property("TabStop", &TGroupBox::TabStop, &TGroupBox::SetTabStop, false)
        .Property("Visible", &TGroupBox::Visible, &TGroupBox::SetVisible, true)
        .Property("OnClick", &TGroupBox::OnClick)
        .Property("OnEnter", &TGroupBox::OnEnter)
        .Property("OnExit", &TGroupBox::OnExit);

    RegisterClass<TCustomPanel, TCustomControl>();
    // Defaults belong to the class, not to the property name: Alignment is taCenter here but
    // taLeftJustify for a label. Colour follows the edit's pattern, with ParentColor off and a
    // fixed default, clBtnFace.
    RegisterClass<TPanel, TCustomPanel>()
        .Property("Align", &TPanel::Align, &TPanel::SetAlign, alNone)
        .Property("Alignment", &TPanel::Alignment, &TPanel::SetAlignment, taCenter)
        .Property("BevelInner", &TPanel::BevelInner, &TPanel::SetBevelInner, bvNone)
        .Property("BevelOuter", &TPanel::BevelOuter, &TPanel::SetBevelOuter, bvRaised)
        .Property("BevelWidth", &TPanel::BevelWidth, &TPanel::SetBevelWidth, 1)
        .Property("BorderWidth", &TPanel::BorderWidth, &TPanel::SetBorderWidth, 0)
        .Property("Caption", &TPanel::Caption, &TPanel::SetCaption)
        .Property("Color", &TPanel::Color, &TPanel::SetColor, clBtnFace).Stored(ParentColorOff)
        .Property("Enabled", &TPanel::Enabled, &TPanel::SetEnabled, true)
        .Property("Font", &TPanel::Font).Stored(ParentFontOff)
        .Property("ParentColor", &TPanel::ParentColor, &TPanel::SetParentColor, false)
        .Property("ParentFont", &TPanel::ParentFont, &TPanel::SetParentFont, true)
        .Property("PopupMenu", &TPanel::PopupMenu, &TPanel::SetPopupMenu)
        .Property("TabOrder", &TPanel::TabOrder, &TPanel::SetTabOrder, -1)
        .Property("TabStop", &TPanel::TabStop, &TPanel::SetTabStop, false)
        .Property("Visible", &TPanel::Visible, &TPanel::SetVisible, true)
        .Property("OnClick", &TPanel::OnClick)
        .Property("OnEnter", &TPanel::OnEnter)
        .Property("OnExit", &TPanel::OnExit)
        .Property("OnMouseDown", &TPanel::OnMouseDown)
        .Property("OnMouseUp", &TPanel::OnMouseUp)
        .Property("OnResize", &TPanel::OnResize);

    RegisterClass<TCustomForm, TScrollingWinControl>();
    // ParentFont defaults to false, so for an untouched form ParentFontOff gives true and the font
    // is stored. Visible defaults to false, where the controls above have true, so a form stays
    // hidden until something shows it.
    RegisterClass<TForm, TCustomForm>()
        .Property("Caption", &TForm::Caption, &TForm::SetCaption)
        .Property("Color", &TForm::Color, &TForm::SetColor, clBtnFace)
        .Property("Font", &TForm::Font).Stored(ParentFontOff)
        .Property("ParentFont", &TForm::ParentFont, &TForm::SetParentFont, false)
        .Property("PopupMenu", &TForm::PopupMenu, &TForm::SetPopupMenu)
        .Property("Visible", &TForm::Visible, &TForm::SetVisible, false)
        .Property("OnClick", &TForm::OnClick)
        .Property("OnClose", &TForm::OnClose)
        .Property("OnCreate", &TForm::OnCreate)
        .Property("OnKeyDown", &TForm::OnKeyDown)
        .Property("OnKeyPress", &TForm::OnKeyPress)
        .Property("OnResize", &TForm::OnResize)
        .Property("OnShow", &TForm::OnShow);

    // Menus and their items descend from TComponent directly, so the hooks on TControl do not
    // reach them and they need their own. The items are not published as a property; they travel
    // as children through those hooks.
    TClassInfo& menu = RegisterClass<TPopupMenu, TComponent>()
                           .Property("AutoPopup", &TPopupMenu::AutoPopup, &TPopupMenu::SetAutoPopup, true)
                           .Property("OnPopup", &TPopupMenu::OnPopup)
                           .Info();
    TClassInfo& item = RegisterClass<TMenuItem, TComponent>()
                           .Property("Caption", &TMenuItem::Caption, &TMenuItem::SetCaption)
                           .Property("Checked", &TMenuItem::Checked, &TMenuItem::SetChecked, false)
                           .Property("Enabled", &TMenuItem::Enabled, &TMenuItem::SetEnabled, true)
                           .Property("Visible", &TMenuItem::Visible, &TMenuItem::SetVisible, true)
                           .Property("OnClick", &TMenuItem::OnClick)
                           .Info();

    // The references to control and win were taken before many other classes were registered, so
    // RegisterClass must hand out class infos that stay in place as the registry grows.
    DeclareNesting(control, win, menu, item);
}

} // namespace

// May be called any number of times: the static is initialized on the first call only, and later
// calls do nothing. The comma expression is there because Declare returns nothing and the static
// needs a value. Should Declare throw, the static stays uninitialized and the next call runs it
// again.
void RegisterUiClasses() {
    static const bool declared = (Declare(), true);
    (void)declared;
}
