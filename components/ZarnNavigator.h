// The navigator bar: ten fixed buttons that move through and edit the engine's records.
#pragma once

#include <optional>

#include "Buttons.h"
#include "ExtCtrls.h"
#include "Graphics.h"
#include "ZarnDataBinding.h"

// Sender (the pressed button), BtnName (the button's fixed name).
using TNavBtnPressedEvent = TEvent<TComponent*, const String&>;

// A glyph button of fixed size; the glyph holds the normal and the disabled image side by side.
class TNavBtn : public TBitBtn {
public:
    explicit TNavBtn(TComponent* AOwner);
};

class TZarnFileDBNavigator : public TPanel, public TZarnDataLink {
public:
    explicit TZarnFileDBNavigator(TComponent* AOwner);
    ~TZarnFileDBNavigator() override;

    void Notification(TComponent* AComponent, TOperation Operation) override;

    bool ConfirmDelete() const { return FConfirmDelete; }
    void SetConfirmDelete(bool Value) { FConfirmDelete = Value; }
    TZarnFileDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TZarnFileDataSource* Value);

    // Enabled of the ten buttons, in button order.
    void SetBtnsEnabled(bool First, bool Prior, bool Next, bool Last, bool Add, bool Edit, bool Delete,
                        bool Query, bool Save, bool Cancel);

    const std::type_info& LinkClass() const override { return typeid(TZarnFileDBNavigator); }
    // The buttons follow the engine's state and position.
    void RefreshButtons(const IFileDataSetPtr& Engine) override;

    // Picture properties read the button's own glyph; writing copies into it.
    TBitmap* BtnFirstPic() const { return FBtnFirst->Glyph(); }
    void SetBtnFirstPic(TBitmap* Value) { FBtnFirst->Glyph()->Assign(Value); }
    TBitmap* BtnPriorPic() const { return FBtnPrior->Glyph(); }
    void SetBtnPriorPic(TBitmap* Value) { FBtnPrior->Glyph()->Assign(Value); }
    TBitmap* BtnNextPic() const { return FBtnNext->Glyph(); }
    void SetBtnNextPic(TBitmap* Value) { FBtnNext->Glyph()->Assign(Value); }
    TBitmap* BtnLastPic() const { return FBtnLast->Glyph(); }
    void SetBtnLastPic(TBitmap* Value) { FBtnLast->Glyph()->Assign(Value); }
    TBitmap* BtnAddPic() const { return FBtnAdd->Glyph(); }
    void SetBtnAddPic(TBitmap* Value) { FBtnAdd->Glyph()->Assign(Value); }
    TBitmap* BtnEditPic() const { return FBtnEdit->Glyph(); }
    void SetBtnEditPic(TBitmap* Value) { FBtnEdit->Glyph()->Assign(Value); }
    TBitmap* BtnDeletePic() const { return FBtnDelete->Glyph(); }
    void SetBtnDeletePic(TBitmap* Value) { FBtnDelete->Glyph()->Assign(Value); }
    TBitmap* BtnQueryPic() const { return FBtnQuery->Glyph(); }
    void SetBtnQueryPic(TBitmap* Value) { FBtnQuery->Glyph()->Assign(Value); }
    TBitmap* BtnSavePic() const { return FBtnSave->Glyph(); }
    void SetBtnSavePic(TBitmap* Value) { FBtnSave->Glyph()->Assign(Value); }
    TBitmap* BtnCancelPic() const { return FBtnCancel->Glyph(); }
    void SetBtnCancelPic(TBitmap* Value) { FBtnCancel->Glyph()->Assign(Value); }

    // Caption properties read and write the button's caption.
    String BtnFirstCaption() const { return FBtnFirst->Caption(); }
    void SetBtnFirstCaption(const String& Value) { FBtnFirst->SetCaption(Value); }
    String BtnPriorCaption() const { return FBtnPrior->Caption(); }
    void SetBtnPriorCaption(const String& Value) { FBtnPrior->SetCaption(Value); }
    String BtnNextCaption() const { return FBtnNext->Caption(); }
    void SetBtnNextCaption(const String& Value) { FBtnNext->SetCaption(Value); }
    String BtnLastCaption() const { return FBtnLast->Caption(); }
    void SetBtnLastCaption(const String& Value) { FBtnLast->SetCaption(Value); }
    String BtnAddCaption() const { return FBtnAdd->Caption(); }
    void SetBtnAddCaption(const String& Value) { FBtnAdd->SetCaption(Value); }
    String BtnEditCaption() const { return FBtnEdit->Caption(); }
    void SetBtnEditCaption(const String& Value) { FBtnEdit->SetCaption(Value); }
    String BtnDeleteCaption() const { return FBtnDelete->Caption(); }
    void SetBtnDeleteCaption(const String& Value) { FBtnDelete->SetCaption(Value); }
    String BtnQueryCaption() const { return FBtnQuery->Caption(); }
    void SetBtnQueryCaption(const String& Value) { FBtnQuery->SetCaption(Value); }
    String BtnSaveCaption() const { return FBtnSave->Caption(); }
    void SetBtnSaveCaption(const String& Value) { FBtnSave->SetCaption(Value); }
    String BtnCancelCaption() const { return FBtnCancel->Caption(); }
    void SetBtnCancelCaption(const String& Value) { FBtnCancel->SetCaption(Value); }

    const TNavBtnPressedEvent& OnBeforeNavBtnClick() const { return FOnBeforeNavBtnClick; }
    void SetOnBeforeNavBtnClick(const TNavBtnPressedEvent& Value) { FOnBeforeNavBtnClick = Value; }
    const TNavBtnPressedEvent& OnAfterNavBtnClick() const { return FOnAfterNavBtnClick; }
    void SetOnAfterNavBtnClick(const TNavBtnPressedEvent& Value) { FOnAfterNavBtnClick = Value; }

    // The buttons, in button order (First ... Cancel).
    TNavBtn* Button(int Index) const;

    // The ten buttons, made by the bar with no owner and freed by it.
    TNavBtn* FBtnFirst = nullptr;
    TNavBtn* FBtnPrior = nullptr;
    TNavBtn* FBtnNext = nullptr;
    TNavBtn* FBtnLast = nullptr;
    TNavBtn* FBtnAdd = nullptr;
    TNavBtn* FBtnEdit = nullptr;
    TNavBtn* FBtnDelete = nullptr;
    TNavBtn* FBtnQuery = nullptr;
    TNavBtn* FBtnSave = nullptr;
    TNavBtn* FBtnCancel = nullptr;

    void BtnFirstClick(TObject* Sender);
    void BtnPriorClick(TObject* Sender);
    void BtnNextClick(TObject* Sender);
    void BtnLastClick(TObject* Sender);
    void BtnAddClick(TObject* Sender);
    void BtnEditClick(TObject* Sender);
    void BtnDeleteClick(TObject* Sender);
    void BtnQueryClick(TObject* Sender);
    void BtnSaveClick(TObject* Sender);
    void BtnCancelClick(TObject* Sender);

protected:
    // The bar keeps its height of 31 whatever it is given.
    void Resize() override;

private:
    enum class TMoveRefresh { No, Yes };
    // The frame every button shares: preparation, before-event, action, after-event and, for
    // the four moves, the navigator refresh.
    template <class Action>
    void Press(TNavBtn* Btn, const char* BtnName, std::optional<TNavMove> Prepare, TMoveRefresh Refresh, Action&& Act);

    bool FConfirmDelete = true;
    TZarnFileDataSource* FDataSource = nullptr;
    TNavBtnPressedEvent FOnBeforeNavBtnClick;
    TNavBtnPressedEvent FOnAfterNavBtnClick;
};
