// The component model: objects, persistent objects, string lists, collections, components.
#pragma once

#include "Events.h"
#include "SysUtils.h"

#include <cstdint>
#include <typeinfo>
#include <vector>

class TObject {
public:
    virtual ~TObject() = default;
    // The class's own name, as streaming and messages show it ("TStringList").
    String ClassName() const;
    static String ClassNameOf(const std::type_info& Type);
};

class TPersistent : public TObject {
public:
    // Copies Source into this object; classes that cannot take Source raise the
    // cannot-assign error (EConvertError).
    virtual void Assign(TPersistent* Source);
    virtual TPersistent* GetOwner() { return nullptr; }

protected:
    virtual void AssignTo(TPersistent* Dest);
    [[noreturn]] void AssignError(TPersistent* Source);
};

// ---------------------------------------------------------------------------------------------
// String lists: text lines, each with an optional object reference.

class TStrings : public TPersistent {
public:
    virtual int Count() const = 0;
    virtual String Get(int Index) const = 0;
    virtual TObject* GetObject(int Index) const = 0;
    virtual void Put(int Index, const String& S) = 0;
    virtual void PutObject(int Index, TObject* Obj) = 0;
    virtual void InsertObject(int Index, const String& S, TObject* Obj) = 0;
    virtual void Delete(int Index) = 0;
    virtual void Clear() = 0;

    String Strings(int Index) const { return Get(Index); }
    TObject* Objects(int Index) const { return GetObject(Index); }
    int Add(const String& S) { return AddObject(S, nullptr); }
    virtual int AddObject(const String& S, TObject* Obj);
    void Insert(int Index, const String& S) { InsertObject(Index, S, nullptr); }
    void AddStrings(const TStrings* Other);
    int IndexOf(const String& S) const;
    int IndexOfObject(const TObject* Obj) const;

    // Lines joined with line feeds, one per line (the last one ended too).
    String Text() const;
    void SetText(const String& Text);

    // Nested updates: change notifications are held back until the outermost EndUpdate.
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

    void Assign(TPersistent* Source) override;

protected:
    virtual void SetUpdateState(bool /*Updating*/) {}

private:
    int FUpdateCount = 0;
};

class TStringList : public TStrings {
public:
    TStringList() = default;
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;
    ~TStringList() override;

    int Count() const override { return static_cast<int>(FItems.size()); }
    String Get(int Index) const override;
    TObject* GetObject(int Index) const override;
    void Put(int Index, const String& S) override;
    void PutObject(int Index, TObject* Obj) override;
    void InsertObject(int Index, const String& S, TObject* Obj) override;
    void Delete(int Index) override;
    void Clear() override;

    // When set, the list frees the objects it holds as items are removed.
    bool OwnsObjects = false;
    TNotifyEvent OnChange;
    TNotifyEvent OnChanging;

protected:
    void SetUpdateState(bool Updating) override;
    void Changing();
    void Changed();

private:
    void CheckIndex(int Index, int Limit) const;
    struct Item {
        String S;
        TObject* Obj;
    };
    std::vector<Item> FItems;
};

// ---------------------------------------------------------------------------------------------
// Collections of items of one item class.

class TCollection;
class TCollectionItem;

// What a collection needs to create its items: the class name and a factory.
struct TCollectionItemClass {
    const std::type_info* Type = nullptr;
    TCollectionItem* (*Create)(TCollection*) = nullptr;
    String Name() const { return Type ? TObject::ClassNameOf(*Type) : String(); }
};

template <class T>
TCollectionItemClass ItemClassOf() {
    return TCollectionItemClass{&typeid(T), [](TCollection* C) -> TCollectionItem* { return new T(C); }};
}

class TCollectionItem : public TPersistent {
public:
    // The item adds itself to Collection (when given) as its last item.
    explicit TCollectionItem(TCollection* Collection);
    ~TCollectionItem() override;
    TCollectionItem(const TCollectionItem&) = delete;
    TCollectionItem& operator=(const TCollectionItem&) = delete;

    TCollection* Collection() const { return FCollection; }
    int Index() const;
    void SetIndex(int Value);
    int ID() const { return FID; }
    String DisplayName() const { return GetDisplayName(); }

    virtual String GetDisplayName() const;
    virtual void SetDisplayName(const String& Value);
    TPersistent* GetOwner() override;

protected:
    void Changed(bool AllItems);

private:
    friend class TCollection;
    TCollection* FCollection = nullptr;
    int FID = 0;
};

class TCollection : public TPersistent {
public:
    explicit TCollection(TCollectionItemClass ItemClass);
    ~TCollection() override;
    TCollection(const TCollection&) = delete;
    TCollection& operator=(const TCollection&) = delete;

    TCollectionItem* Add();
    TCollectionItem* Insert(int Index);
    void Delete(int Index);
    void Clear();
    int Count() const { return static_cast<int>(FItems.size()); }
    TCollectionItem* Items(int Index) const;
    // Items(Index)->Assign(Value), as the indexed property's writer does.
    void SetItem(int Index, TCollectionItem* Value);
    TCollectionItem* FindItemID(int ID) const;
    const TCollectionItemClass& ItemClass() const { return FItemClass; }
    TPersistent* Owner() { return GetOwner(); }

    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

    // Replaces the items by copies of Source's items.
    void Assign(TPersistent* Source) override;

protected:
    virtual void Update(TCollectionItem* /*Item*/) {}
    void Changed();

private:
    friend class TCollectionItem;
    void InsertItem(TCollectionItem* Item);
    void RemoveItem(TCollectionItem* Item);
    [[noreturn]] void IndexError(int Index) const;

    TCollectionItemClass FItemClass;
    std::vector<TCollectionItem*> FItems;
    int FNextID = 0;
    int FUpdateCount = 0;
};

class TOwnedCollection : public TCollection {
public:
    TOwnedCollection(TPersistent* AOwner, TCollectionItemClass ItemClass);
    TPersistent* GetOwner() override { return FOwner; }

private:
    TPersistent* FOwner;
};

// ---------------------------------------------------------------------------------------------
// Components: owned, named, notified of each other's insertion and removal.

enum TOperation { opInsert, opRemove };

enum TComponentStateFlag : unsigned {
    csLoading = 1u << 0,
    csReading = 1u << 1,
    csWriting = 1u << 2,
    csDestroying = 1u << 3,
    csDesigning = 1u << 4,
};

class TComponentState {
public:
    bool Contains(TComponentStateFlag F) const { return (FBits & F) != 0; }
    void Include(TComponentStateFlag F) { FBits |= F; }
    void Exclude(TComponentStateFlag F) { FBits &= ~static_cast<unsigned>(F); }
    bool Empty() const { return FBits == 0; }

private:
    unsigned FBits = 0;
};

class TComponent : public TPersistent {
public:
    // Inserts the new component into AOwner (when given), which notifies every component
    // AOwner owns with opInsert.
    explicit TComponent(TComponent* AOwner);
    // Destroys the owned components, then leaves the owner, which notifies the rest with opRemove.
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int Index) const;
    int ComponentIndex() const;
    TComponent* FindComponent(const String& AName) const;

    const String& Name() const { return FName; }
    // A valid identifier (or empty), unique among the owner's components (case-insensitive).
    virtual void SetName(const String& NewName);

    const TComponentState& ComponentState() const { return FComponentState; }

    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);
    void DestroyComponents();
    // Marks this component (and what it owns) as being destroyed; idempotent.
    void Destroying();

    // Called for every insertion into and removal from this component's owner chain.
    // The default passes the notification on to every owned component.
    virtual void Notification(TComponent* AComponent, TOperation Operation);
    // Called once a stored description has been read; clears the loading state.
    virtual void Loaded();

    // Asks to be told (Notification with opRemove) when AComponent is destroyed, whoever owns
    // it; AComponent is told the same of this component. Both links end with either side.
    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);

    // Used by the form reader: the component is being loaded from a stored description.
    void BeginLoading() { FComponentState.Include(csLoading); }
    void SetDesigning(bool Value, bool SetChildren = true);

    TPersistent* GetOwner() override { return FOwner; }

    static bool IsValidIdent(const String& Ident);

private:
    // Takes AComponent out of the list without notifying anyone.
    void Detach(TComponent* AComponent);

    void RemoveFreeNotifications();

    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
    String FName;
    TComponentState FComponentState;
};
