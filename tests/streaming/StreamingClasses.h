// Classes that publish one property of every kind the form-description reader knows, with a
// log of what happens to them while a description is read. The streaming tests and the
// form-description fuzz target share them.
#pragma once

#include "Streaming.h"

#include <vector>

namespace {

// Shared by the recorders and the root, in the order things happen. Nothing here empties it, so a
// test clears it before the part it compares. The unnamed namespace gives each source file that
// includes this header its own log and its own registration.
std::vector<String> Log;

// The name lists passed to RegisterEnum below follow the order of these values; a value added here
// needs its name at the same place there.
enum TTiming { tmNone, tmBefore, tmAfter };
enum TStyle { stBold, stItalic, stUnderline };
using TStyles = TSet<TStyle>;

// An integer type shown by name where it has one, as colours are.
struct TShade {
    int32_t Value = 0;
    TShade() = default;
    // Implicit, as is the conversion back, so a plain number can initialise a shade and a shade
    // can be used as a number.
    TShade(int32_t V) : Value(V) {}
    operator int32_t() const { return Value; }
};

} // namespace

// A specialisation must stand in a namespace enclosing its template, so the unnamed namespace is
// closed before it and opened again after it. It must also come before the registration below,
// which uses TShade properties.
template <>
struct TIntegerIdents<TShade> {
    static constexpr bool Defined = true;
    static const std::vector<TIdentMapEntry>& Map() {
        // Built on the first call, so it is ready even when asked for during static
        // initialisation. A value without an entry, such as 11002362, is written as a number.
        static const std::vector<TIdentMapEntry> map{{0x0000FF, "shRed"}, {0xFFFFFF, "shWhite"}};
        return map;
    }
};

namespace {

class TTestParam : public TCollectionItem {
public:
    using TCollectionItem::TCollectionItem;
    String Value;
};

class TTestItem : public TCollectionItem {
public:
    // The item owns its nested collection: it is created here and deleted in the destructor.
    explicit TTestItem(TCollection* C) : TCollectionItem(C), Params(new TOwnedCollection(this, ItemClassOf<TTestParam>())) {}
    ~TTestItem() override { delete Params; }
    TTiming Timing = tmNone;
    bool Enabled = false;
    String Descrip;
    TOwnedCollection* Params;
    // A handler must take exactly these parameters: TTestRoot::Run fits, TTestRoot::Fire does not.
    TEvent<TObject*, const String&, bool&> OnRun;
};

class TTestFont : public TPersistent {
public:
    int Size() const { return FSize; }
    void SetSize(int V) { FSize = V; }
    TStyles Style;
    TShade Shade = 0;

private:
    // Registered without a default, so Size is written even when it is still 8.
    int FSize = 8;
};

// Records what happens to it while a description is read.
class TRecorder : public TComponent {
public:
    explicit TRecorder(TComponent* AOwner) : TComponent(AOwner), Items(this, ItemClassOf<TTestItem>()) {}
    // The name is still there to log, because the base class is destroyed after this body.
    ~TRecorder() override { Log.push_back(Name() + " destroyed"); }

    bool Active() const { return FActive; }
    // Registered as the property's setter, so a value read from a description passes through here
    // and the log shows whether loading was still going on.
    void SetActive(bool V) {
        Log.push_back(Name() + ".Active := " + (V ? "True" : "False") +
                      (ComponentState().Contains(csLoading) ? " (loading)" : ""));
        FActive = V;
    }
    TRecorder* Link() const { return FLink; }
    void SetLink(TRecorder* V) {
        Log.push_back(Name() + ".Link := " + (V ? V->Name() : "nil"));
        FLink = V;
    }
    // This and the two getters below return members of the recorder. They are registered without a
    // setter, so a description fills the existing object, and the caller must not delete it.
    TStringList* Lines() { return &FLines; }
    TOwnedCollection* ItemsCollection() { return &Items; }
    TTestFont* Font() { return &FFont; }

    void Notification(TComponent* AComponent, TOperation Operation) override {
        TComponent::Notification(AComponent, Operation);
        // Removals and the recorder's own insertion are not logged.
        if (Operation == opInsert && AComponent != this)
            Log.push_back(Name() + " sees " + AComponent->Name() +
                          (ComponentState().Contains(csLoading) ? " inserted while loading" : " inserted"));
    }
    void Loaded() override {
        TComponent::Loaded();
        Log.push_back(Name() + " loaded");
    }

    String Caption;
    // Where a default is declared at registration, the initial value must equal it: a property at
    // its default is left out of the text, and the reader then leaves the initial value as it is.
    // Flag has no declared default and is written even when False.
    bool Flag = false;
    int Count = 0;
    TShade Colour = 0xFFFFFF;
    TTiming Timing = tmNone;
    TBytes Data;
    TNotifyEvent OnFire;
    TOwnedCollection Items;

private:
    bool FActive = false;
    // A reference, not ownership: the destructor does not delete it.
    TRecorder* FLink = nullptr;
    TStringList FLines;
    TTestFont FFont;
};

// Publishes Count again with another default, and one property of its own.
class TDerivedRecorder : public TRecorder {
public:
    // Matches the default of 5 with which this class publishes Count again.
    explicit TDerivedRecorder(TComponent* AOwner) : TRecorder(AOwner) { Count = 5; }
    String Extra;
};

// A component that is not a TRecorder, for references and fields that must refuse it.
class TOther : public TComponent {
public:
    using TComponent::TComponent;
};

class TTestRoot : public TComponent {
public:
    using TComponent::TComponent;
    void Loaded() override {
        TComponent::Loaded();
        Log.push_back("root loaded");
    }
    // The cast is unchecked, so the sender must be a TComponent.
    void Fire(TObject* Sender) { Log.push_back("Fire from " + static_cast<TComponent*>(Sender)->Name()); }
    void Run(TObject*, const String& User, bool&) { Log.push_back("Run by " + User); }
    // Published as fields: reading a component named First or Other stores its pointer here. The
    // root owns the component as its owner, not through this pointer.
    TRecorder* First = nullptr;
    TOther* Other = nullptr;
    String Title;
};

// Runs during static initialisation, before main. The operands are evaluated from left to right,
// so the enumerations come before the classes that publish them and TRecorder before
// TDerivedRecorder; a false result would skip all that follows. The order of the properties is
// also the order in which they are written.
const bool registered =
    RegisterEnum<TTiming>({"tmNone", "tmBefore", "tmAfter"}) &&
    RegisterEnum<TStyle>({"stBold", "stItalic", "stUnderline"}) &&
    RegisterClass<TTestParam, TCollectionItem>().Property("Value", &TTestParam::Value) &&
    RegisterClass<TTestItem, TCollectionItem>()
        .Property("Timing", &TTestItem::Timing, tmNone)
        .Property("Enabled", &TTestItem::Enabled, false)
        .Property("Descrip", &TTestItem::Descrip)
        .Property("Params", &TTestItem::Params)
        .Property("OnRun", &TTestItem::OnRun) &&
    RegisterClass<TTestFont, TPersistent>()
        .Property("Size", &TTestFont::Size, &TTestFont::SetSize)
        .Property("Style", &TTestFont::Style)
        .Property("Shade", &TTestFont::Shade) &&
    RegisterClass<TRecorder, TComponent>()
        .Property("Caption", &TRecorder::Caption)
        .Property("Active", &TRecorder::Active, &TRecorder::SetActive, false)
        .Property("Flag", &TRecorder::Flag)
        .Property("Count", &TRecorder::Count, 0)
        .Property("Colour", &TRecorder::Colour, TShade(0xFFFFFF))
        .Property("Timing", &TRecorder::Timing, tmNone)
        .Property("Font", &TRecorder::Font)
        .Property("Lines", &TRecorder::Lines)
        .Property("Items", &TRecorder::ItemsCollection)
        .Property("Link", &TRecorder::Link, &TRecorder::SetLink)
        .Property("Data", &TRecorder::Data)
        .Property("OnFire", &TRecorder::OnFire) &&
    RegisterClass<TDerivedRecorder, TRecorder>()
        .Property("Count", &TDerivedRecorder::Count, 5)
        .Property("Extra", &TDerivedRecorder::Extra) &&
    RegisterClass<TOther, TComponent>() &&
    RegisterClass<TTestRoot, TComponent>()
        .Property("Title", &TTestRoot::Title)
        .Field("First", &TTestRoot::First)
        .Field("Other", &TTestRoot::Other)
        .Method<&TTestRoot::Fire>("Fire")
        .Method<&TTestRoot::Run>("Run");

} // namespace
