/*
 * Implements the object base of the component model: class names, assignment between objects,
 * string lists, collections of items, and components that own one another. Lists and collections
 * bracket bulk changes with BeginUpdate and EndUpdate, so that their listeners hear of one change
 * instead of many. Items and components keep a pointer to their container, and their destructors
 * use it to take themselves out. A component also tells its owner and its linked partners when it
 * goes, so that they can drop their pointers to it, which makes the order of unlinking and
 * notifying matter throughout.
 */
#include "Classes.h"

#include <algorithm>
#include <cxxabi.h>
#include <memory>

// ---------------------------------------------------------------------------------------------
// TObject, TPersistent

String TObject::ClassNameOf(const std::type_info& Type) {
    int status = 0;
    // The demangler returns memory from malloc, so the holder releases it with std::free. If
    // demangling fails, the raw type name is used.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(Type.name(), nullptr, nullptr, &status),
                                                std::free);
    String s = (status == 0 && name) ? String(name.get()) : String(Type.name());
    // Only the class's own name, as the component model shows it.
    auto colon = s.rfind("::");
    // Skips both colons, so a::b::TItem becomes TItem.
    return colon == String::npos ? s : s.substr(colon + 2);
}

String TObject::ClassName() const { return ClassNameOf(typeid(*this)); }

// Assignment is tried from both sides. A class overrides Assign for the sources it understands and
// passes the rest here; the source then gets its chance through AssignTo, whose default raises the
// error naming both classes.
void TPersistent::Assign(TPersistent* Source) {
    if (Source != nullptr)
        Source->AssignTo(this);
    else
        AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest) { Dest->AssignError(this); }

void TPersistent::AssignError(TPersistent* Source) {
    String sourceName = Source ? Source->ClassName() : String("nil");
    throw EConvertError("Cannot assign a " + sourceName + " to a " + ClassName());
}

// ---------------------------------------------------------------------------------------------
// TStrings

int TStrings::AddObject(const String& S, TObject* Obj) {
    // The count before the insertion is the position the new string takes.
    int index = Count();
    InsertObject(index, S, Obj);
    return index;
}

void TStrings::AddStrings(const TStrings* Other) {
    // Counted once, so that adding a list to itself doubles it instead of never ending.
    const int n = Other->Count();
    // The catch blocks here, in SetText and in Assign keep the update count balanced; a count left
    // above zero would silence later notifications.
    BeginUpdate();
    try {
        for (int i = 0; i < n; ++i) AddObject(Other->Get(i), Other->GetObject(i));
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

int TStrings::IndexOf(const String& S) const {
    for (int i = 0; i < Count(); ++i)
        if (SameText(Get(i), S)) return i;
    return -1;
}

int TStrings::IndexOfObject(const TObject* Obj) const {
    for (int i = 0; i < Count(); ++i)
        if (GetObject(i) == Obj) return i;
    return -1;
}

// Every line ends with a newline, the last included: "a" and "b" give "a\nb\n", which SetText
// reads back as the same two lines.
String TStrings::Text() const {
    String r;
    for (int i = 0; i < Count(); ++i) {
        r += Get(i);
        r += '\n';
    }
    return r;
}

void TStrings::SetText(const String& Text) {
    BeginUpdate();
    try {
        Clear();
        size_t start = 0;
        while (start < Text.size()) {
            size_t end = Text.find('\n', start);
            // A last line without a newline runs to the end of the text. A final newline adds no
            // empty line, but two in a row do: "a\r\n\nb\n" gives "a", "" and "b".
            if (end == String::npos) end = Text.size();
            String line = Text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            Add(line);
            start = end + 1;
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStrings::BeginUpdate() {
    // Called while the count is still zero, because TStringList::Changing stays silent at any
    // other count. EndUpdate mirrors this by lowering the count first.
    if (FUpdateCount == 0) SetUpdateState(true);
    ++FUpdateCount;
}

void TStrings::EndUpdate() {
    // A surplus call is ignored, so the count cannot fall below zero.
    if (FUpdateCount == 0) return;
    --FUpdateCount;
    if (FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::Assign(TPersistent* Source) {
    if (auto* src = dynamic_cast<TStrings*>(Source)) {
        // Clearing first would empty the source too when a list is assigned to itself.
        if (src == this) return;
        BeginUpdate();
        try {
            Clear();
            AddStrings(src);
        } catch (...) {
            EndUpdate();
            throw;
        }
        EndUpdate();
        return;
    }
    TPersistent::Assign(Source);
}

// ---------------------------------------------------------------------------------------------
// TStringList

TStringList::~TStringList() {
    // The handlers go first, so that nothing the owned objects do to the list while being freed
    // can reach them.
    OnChange = nullptr;
    OnChanging = nullptr;
    if (OwnsObjects)
        for (auto& item : FItems) delete item.Obj;
}

void TStringList::CheckIndex(int Index, int Limit) const {
    if (Index < 0 || Index >= Limit) throw EStringListError("List index out of bounds (" + IntToStr(Index) + ")");
}

String TStringList::Get(int Index) const {
    CheckIndex(Index, Count());
    return FItems[Index].S;
}

TObject* TStringList::GetObject(int Index) const {
    CheckIndex(Index, Count());
    return FItems[Index].Obj;
}

void TStringList::Put(int Index, const String& S) {
    CheckIndex(Index, Count());
    Changing();
    FItems[Index].S = S;
    Changed();
}

void TStringList::PutObject(int Index, TObject* Obj) {
    CheckIndex(Index, Count());
    Changing();
    FItems[Index].Obj = Obj;
    Changed();
}

void TStringList::InsertObject(int Index, const String& S, TObject* Obj) {
    // The limit is one past the last index, so that Index equal to Count appends.
    CheckIndex(Index, Count() + 1);
    Changing();
    FItems.insert(FItems.begin() + Index, Item{S, Obj});
    Changed();
}

void TStringList::Delete(int Index) {
    CheckIndex(Index, Count());
    Changing();
    TObject* obj = FItems[Index].Obj;
    FItems.erase(FItems.begin() + Index);
    // Freed only after its entry is gone, so the object's destructor never finds itself in the
    // list.
    if (OwnsObjects) delete obj;
    Changed();
}

void TStringList::Clear() {
    if (FItems.empty()) return;
    Changing();
    // The entries move to a local vector first, so the list is already empty when the destructors
    // of owned objects run.
    std::vector<Item> old;
    old.swap(FItems);
    if (OwnsObjects)
        for (auto& item : old) delete item.Obj;
    Changed();
}

void TStringList::SetUpdateState(bool Updating) {
    if (Updating)
        Changing();
    else
        Changed();
}

void TStringList::Changing() {
    // Inside an update the count is above zero and single changes stay silent; only the outermost
    // BeginUpdate and EndUpdate get through.
    if (UpdateCount() == 0) OnChanging(this);
}

void TStringList::Changed() {
    if (UpdateCount() == 0) OnChange(this);
}

// ---------------------------------------------------------------------------------------------
// TCollectionItem, TCollection

TCollectionItem::TCollectionItem(TCollection* Collection) {
    if (Collection) Collection->InsertItem(this);
}

TCollectionItem::~TCollectionItem() {
    // Leaving the collection happens here, which is why Delete and Clear on the collection only
    // need to delete the item.
    if (FCollection) FCollection->RemoveItem(this);
}

int TCollectionItem::Index() const {
    if (!FCollection) return -1;
    auto& items = FCollection->FItems;
    auto it = std::find(items.begin(), items.end(), this);
    return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

void TCollectionItem::SetIndex(int Value) {
    int cur = Index();
    // An item without a collection has index -1 and is left alone, and so is one already in place;
    // neither notifies.
    if (cur < 0 || Value == cur) return;
    auto& items = FCollection->FItems;
    if (Value < 0 || Value >= static_cast<int>(items.size())) FCollection->IndexError(Value);
    // Value is the final position, counted after the removal: moving A to 2 in A, B, C, D leaves
    // B, C, D and then B, C, A, D.
    items.erase(items.begin() + cur);
    items.insert(items.begin() + Value, this);
    Changed(true);
}

String TCollectionItem::GetDisplayName() const { return ClassName(); }

void TCollectionItem::SetDisplayName(const String&) { Changed(false); }

TPersistent* TCollectionItem::GetOwner() { return FCollection; }

void TCollectionItem::Changed(bool AllItems) {
    // A null argument means that the whole collection changed, otherwise the one item is passed.
    if (FCollection && FCollection->UpdateCount() == 0) FCollection->Update(AllItems ? nullptr : this);
}

TCollection::TCollection(TCollectionItemClass ItemClass) : FItemClass(ItemClass) {}

TCollection::~TCollection() {
    // Clear raises this count to 2 and brings it back to 1, so it never reaches the zero that
    // would call Update.
    FUpdateCount = 1; // no update notifications while tearing down
    Clear();
}

TCollectionItem* TCollection::Add() {
    if (!FItemClass.Create) throw EListError("Collection has no item class");
    // The new item's constructor is expected to enter it in the collection through InsertItem, so
    // nothing is appended here.
    TCollectionItem* item = FItemClass.Create(this);
    Changed();
    return item;
}

TCollectionItem* TCollection::Insert(int Index) {
    // Checked first: a refused position must not leave a new item behind.
    if (Index < 0 || Index > Count()) IndexError(Index);
    TCollectionItem* item = Add();
    item->SetIndex(Index);
    return item;
}

void TCollection::Delete(int Index) {
    // Items raises on a bad index before anything is freed.
    delete Items(Index);
    Changed();
}

void TCollection::Clear() {
    if (FItems.empty()) return;
    // The loop ends because each item's destructor removes it from FItems. The bracket turns all
    // the removals into one notification.
    BeginUpdate();
    while (!FItems.empty()) delete FItems.back();
    EndUpdate();
}

TCollectionItem* TCollection::Items(int Index) const {
    if (Index < 0 || Index >= Count()) IndexError(Index);
    return FItems[Index];
}

// Copies the content of Value into the item already there; the pointer is not stored and the
// caller keeps Value.
void TCollection::SetItem(int Index, TCollectionItem* Value) { Items(Index)->Assign(Value); }

TCollectionItem* TCollection::FindItemID(int ID) const {
    for (auto* item : FItems)
        if (item->FID == ID) return item;
    return nullptr;
}

void TCollection::EndUpdate() {
    if (FUpdateCount == 0) return;
    if (--FUpdateCount == 0) Changed();
}

void TCollection::Assign(TPersistent* Source) {
    if (auto* src = dynamic_cast<TCollection*>(Source)) {
        if (src == this) return;
        BeginUpdate();
        try {
            Clear();
            // Items are not shared: this collection creates its own with its own item class, and
            // each copies the content of its counterpart.
            for (auto* item : src->FItems) Add()->Assign(item);
        } catch (...) {
            EndUpdate();
            throw;
        }
        EndUpdate();
        return;
    }
    TPersistent::Assign(Source);
}

void TCollection::Changed() {
    if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::InsertItem(TCollectionItem* Item) {
    FItems.push_back(Item);
    Item->FCollection = this;
    // The ID stays with the item when SetIndex moves it, so FindItemID still finds it where an
    // index would have changed.
    Item->FID = FNextID++;
}

void TCollection::RemoveItem(TCollectionItem* Item) {
    auto it = std::find(FItems.begin(), FItems.end(), Item);
    if (it != FItems.end()) FItems.erase(it);
    Item->FCollection = nullptr;
}

void TCollection::IndexError(int Index) const {
    throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
}

TOwnedCollection::TOwnedCollection(TPersistent* AOwner, TCollectionItemClass ItemClass)
    : TCollection(ItemClass), FOwner(AOwner) {}

// ---------------------------------------------------------------------------------------------
// TComponent

TComponent::TComponent(TComponent* AOwner) {
    if (!AOwner) return;
    try {
        AOwner->InsertComponent(this);
    } catch (...) {
        // A handler of the insertion notification raised. No destructor runs for an object
        // whose construction failed, so it leaves its owner here: otherwise the owner would
        // later free memory that is already gone. The first error is the one reported.
        if (TComponent* owner = FOwner) {
            // Components that heard of the insertion may have kept the pointer, so they are told
            // of the removal. An error raised by this second round is dropped.
            try {
                owner->Notification(this, opRemove);
            } catch (...) {
            }
            owner->Detach(this);
        }
        throw;
    }
}

TComponent::~TComponent() {
    // The order matters: the whole subtree is marked first, then linked partners are told, then
    // owned components are freed, and the owner hears last. When the owner itself is freeing this
    // component, FOwner is already null and the last step is skipped.
    Destroying();
    RemoveFreeNotifications();
    DestroyComponents();
    if (FOwner) FOwner->RemoveComponent(this);
}

TComponent* TComponent::Components(int Index) const {
    if (Index < 0 || Index >= ComponentCount())
        throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
    return FComponents[Index];
}

int TComponent::ComponentIndex() const {
    if (!FOwner) return -1;
    auto& list = FOwner->FComponents;
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

TComponent* TComponent::FindComponent(const String& AName) const {
    // Unnamed components are never found, so an owner may hold several of them.
    if (AName.empty()) return nullptr;
    for (auto* c : FComponents)
        if (SameText(c->FName, AName)) return c;
    return nullptr;
}

// Accepts ASCII letters, digits and underscores, with no digit in front: Edit1 and _x pass, 1Edit
// does not.
bool TComponent::IsValidIdent(const String& Ident) {
    if (Ident.empty()) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!alpha(Ident[0])) return false;
    for (char c : Ident)
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

void TComponent::SetName(const String& NewName) {
    if (FName == NewName) return;
    if (!NewName.empty() && !IsValidIdent(NewName))
        throw EComponentError("'" + NewName + "' is not a valid component name");
    if (FOwner && !NewName.empty()) {
        TComponent* other = FOwner->FindComponent(NewName);
        // Finding itself is no clash. An empty name skips the search and is allowed.
        if (other && other != this) throw EComponentError("A component named " + NewName + " already exists");
    }
    FName = NewName;
}

void TComponent::InsertComponent(TComponent* AComponent) {
    if (!AComponent) return;
    // The name is checked before the component leaves its old owner, so a refusal leaves it
    // where it was instead of owned by nobody.
    if (!AComponent->FName.empty()) {
        TComponent* other = FindComponent(AComponent->FName);
        if (other && other != AComponent)
            throw EComponentError("A component named " + AComponent->FName + " already exists");
    }
    // The old owner notifies its components and lets go before the new link is made, so a
    // component is never in two lists.
    if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
    FComponents.push_back(AComponent);
    AComponent->FOwner = this;
    // What is placed on a form being designed is designed too.
    if (FComponentState.Contains(csDesigning)) AComponent->SetDesigning(true);
    Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
    if (!AComponent || AComponent->FOwner != this) return;
    Notification(AComponent, opRemove);
    // A handler may have removed or destroyed it meanwhile; then it is no longer ours to touch.
    Detach(AComponent);
}

void TComponent::Detach(TComponent* AComponent) {
    // Searches by address alone and touches the component only if it is still listed, so a pointer
    // to one already destroyed does no harm here.
    auto it = std::find(FComponents.begin(), FComponents.end(), AComponent);
    if (it == FComponents.end()) return;
    FComponents.erase(it);
    AComponent->FOwner = nullptr;
}

void TComponent::DestroyComponents() {
    // Last created first; each is taken out of the list before it is freed, so it no longer
    // sees notifications while it goes.
    while (!FComponents.empty()) {
        TComponent* instance = FComponents.back();
        FComponents.pop_back();
        instance->FOwner = nullptr;
        delete instance;
    }
}

void TComponent::Destroying() {
    // A component already marked has passed the mark on, so the walk is not repeated when the
    // owned ones are destroyed in turn.
    if (FComponentState.Contains(csDestroying)) return;
    FComponentState.Include(csDestroying);
    for (auto* c : FComponents) c->Destroying();
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
    // Last first, over a copy of the list: a handler may destroy or remove components
    // (itself included) or create new ones. Each component still owned when its turn comes
    // is told exactly once; one that has gone meanwhile is not touched.
    const std::vector<TComponent*> targets = FComponents;
    for (size_t i = targets.size(); i-- > 0;) {
        TComponent* c = targets[i];
        // The old slot is tried first, as it usually still matches; the full search covers lists
        // that shifted. Only addresses are compared, so a destroyed component is not read.
        bool owned = (i < FComponents.size() && FComponents[i] == c) ||
                     std::find(FComponents.begin(), FComponents.end(), c) != FComponents.end();
        if (owned) c->Notification(AComponent, Operation);
    }
}

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

void TComponent::FreeNotification(TComponent* AComponent) {
    if (!AComponent || AComponent == this) return;
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
        FFreeNotifies.push_back(AComponent);
    // The link is kept on both sides, without duplicates, so whichever component is destroyed
    // first can tell the other and remove itself from its list.
    auto& theirs = AComponent->FFreeNotifies;
    if (std::find(theirs.begin(), theirs.end(), this) == theirs.end()) theirs.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
    if (!AComponent) return;
    std::erase(FFreeNotifies, AComponent);
    std::erase(AComponent->FFreeNotifies, this);
}

void TComponent::RemoveFreeNotifications() {
    // Each side is unlinked before it is told, so a handler cannot reach back into this list.
    while (!FFreeNotifies.empty()) {
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        std::erase(other->FFreeNotifies, this);
        // Partners are taken from the back until none is left, so a link added by a handler on the
        // way is also undone.
        other->Notification(this, opRemove);
    }
}

void TComponent::SetDesigning(bool Value, bool SetChildren) {
    if (Value)
        FComponentState.Include(csDesigning);
    else
        FComponentState.Exclude(csDesigning);
    // Without SetChildren only this component changes; with it the whole subtree below follows.
    if (SetChildren)
        for (auto* c : FComponents) c->SetDesigning(Value, true);
}
