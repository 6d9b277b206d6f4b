// Labels, edit boxes, combo boxes, buttons and group boxes.
#pragma once

#include "Controls.h"

class QLabel;
class QLineEdit;
class QComboBox;
class QPushButton;
class QScrollBar;

class TLabel : public TControl {
public:
    explicit TLabel(TComponent* AOwner);

    // Sizes the label to its caption (not while a description is read).
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value);
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool Value);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool Value);
    void Loaded() override;

protected:
    void TextChanged() override;
    void ApplyFont() override;
    bool OwnBackground() const override { return !FTransparent; }

private:
    void AdjustBounds();
    void UpdateAlignment();
    QLabel* Label() const;
    bool FAutoSize = true;
    TAlignment FAlignment = taLeftJustify;
    bool FWordWrap = false;
    bool FTransparent = false;
};

class TEdit : public TWinControl {
public:
    explicit TEdit(TComponent* AOwner);

    // 0: no limit.
    int MaxLength() const { return FMaxLength; }
    void SetMaxLength(int Value);
    bool ReadOnly() const;
    void SetReadOnly(bool Value);
    // Selection in characters.
    int SelStart() const;
    void SetSelStart(int Value);
    int SelLength() const;
    void SetSelLength(int Value);
    String SelText() const;
    void SelectAll();
    void Clear() { SetText(""); }
    // The input method of the desktop platform; kept for stored forms, no effect here.
    String ImeName() const { return FImeName; }
    void SetImeName(const String& Value) { FImeName = Value; }

    TNotifyEvent OnChange;

protected:
    TEdit(TComponent* AOwner, QWidget* Widget);
    String GetText() const override;
    void TextChanged() override;
    void ApplyColor() override;
    virtual void Change();

private:
    QLineEdit* Edit() const;
    int FMaxLength = 0;
    String FImeName;
};

enum TComboBoxStyle { csDropDown, csDropDownList };

class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent* AOwner);
    ~TComboBox() override;

    TStrings* Items() const { return FItems.get(); }
    void SetItems(TStrings* Value) { FItems->Assign(Value); }
    int ItemIndex() const;
    void SetItemIndex(int Value);
    TComboBoxStyle Style() const { return FStyle; }
    void SetStyle(TComboBoxStyle Value);
    int DropDownCount() const;
    void SetDropDownCount(int Value);
    int MaxLength() const { return FMaxLength; }
    void SetMaxLength(int Value);
    bool DroppedDown() const;
    void SetDroppedDown(bool Value);
    String ImeName() const { return FImeName; }
    void SetImeName(const String& Value) { FImeName = Value; }
    void Clear();

    // The user typed into the box or chose an entry (not when the program sets them).
    TNotifyEvent OnChange;

protected:
    String GetText() const override;
    void TextChanged() override;
    void ApplyColor() override;
    bool ClickOnMouseUp() const override { return false; }
    virtual void Change();

private:
    QComboBox* Combo() const;
    void ItemsChanged(TObject* Sender);
    void ConnectEdit();
    QLineEdit* FConnectedEdit = nullptr;
    std::unique_ptr<TStringList> FItems;
    TComboBoxStyle FStyle = csDropDown;
    int FMaxLength = 0;
    String FImeName;
};

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* AOwner);
    // Clicks the button as the user would.
    void Click() override;

protected:
    TButton(TComponent* AOwner, QPushButton* Widget);
    void TextChanged() override;
    bool ClickOnMouseUp() const override { return false; }
    QPushButton* Button() const;
};

class TGroupBox : public TWinControl {
public:
    explicit TGroupBox(TComponent* AOwner);

protected:
    void TextChanged() override;
    void AdjustClientRect(TRect& R) const override;
};

enum TScrollBarKind { sbHorizontal, sbVertical };

// A scroll bar of its own: a position between Min and Max that the user moves by dragging the
// thumb, clicking the track or an arrow, or turning the wheel over it.
class TScrollBar : public TWinControl {
public:
    explicit TScrollBar(TComponent* AOwner, TScrollBarKind Kind = sbHorizontal);

    TScrollBarKind Kind() const { return FKind; }
    int Min() const;
    int Max() const;
    int Position() const;
    // Range and position at once; the program's own settings raise no OnChange.
    void SetParams(int APosition, int AMin, int AMax);
    void SetPosition(int Value) { SetParams(Value, Min(), Max()); }
    // The thumb's share of the range, which is also the move of a click on the track.
    int PageSize() const;
    void SetPageSize(int Value);

    // The user moved the bar; Position holds the new place.
    TNotifyEvent OnChange;

protected:
    bool ClickOnMouseUp() const override { return false; }

private:
    QScrollBar* Bar() const;
    TScrollBarKind FKind;
};
