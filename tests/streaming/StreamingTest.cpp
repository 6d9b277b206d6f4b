#include "Streaming.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

std::vector<String> Log;

enum TTiming { tmNone, tmBefore, tmAfter };
enum TStyle { stBold, stItalic, stUnderline };
using TStyles = TSet<TStyle>;

// An integer type shown by name where it has one, as colours are.
struct TShade {
    int32_t Value = 0;
    TShade() = default;
    TShade(int32_t V) : Value(V) {}
    operator int32_t() const { return Value; }
};

} // namespace

template <>
struct TIntegerIdents<TShade> {
    static constexpr bool Defined = true;
    static const std::vector<TIdentMapEntry>& Map() {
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
    explicit TTestItem(TCollection* C) : TCollectionItem(C), Params(new TOwnedCollection(this, ItemClassOf<TTestParam>())) {}
    ~TTestItem() override { delete Params; }
    TTiming Timing = tmNone;
    bool Enabled = false;
    String Descrip;
    TOwnedCollection* Params;
    TEvent<TObject*, const String&, bool&> OnRun;
};

class TTestFont : public TPersistent {
public:
    int Size() const { return FSize; }
    void SetSize(int V) { FSize = V; }
    TStyles Style;
    TShade Shade = 0;

private:
    int FSize = 8;
};

// Records what happens to it while a description is read.
class TRecorder : public TComponent {
public:
    explicit TRecorder(TComponent* AOwner) : TComponent(AOwner), Items(this, ItemClassOf<TTestItem>()) {}
    ~TRecorder() override { Log.push_back(Name() + " destroyed"); }

    bool Active() const { return FActive; }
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
    TStringList* Lines() { return &FLines; }
    TOwnedCollection* ItemsCollection() { return &Items; }
    TTestFont* Font() { return &FFont; }

    void Notification(TComponent* AComponent, TOperation Operation) override {
        TComponent::Notification(AComponent, Operation);
        if (Operation == opInsert && AComponent != this)
            Log.push_back(Name() + " sees " + AComponent->Name() +
                          (ComponentState().Contains(csLoading) ? " inserted while loading" : " inserted"));
    }
    void Loaded() override {
        TComponent::Loaded();
        Log.push_back(Name() + " loaded");
    }

    String Caption;
    bool Flag = false;
    int Count = 0;
    TShade Colour = 0xFFFFFF;
    TTiming Timing = tmNone;
    TBytes Data;
    TNotifyEvent OnFire;
    TOwnedCollection Items;

private:
    bool FActive = false;
    TRecorder* FLink = nullptr;
    TStringList FLines;
    TTestFont FFont;
};

// Publishes Count again with another default, and one property of its own.
class TDerivedRecorder : public TRecorder {
public:
    explicit TDerivedRecorder(TComponent* AOwner) : TRecorder(AOwner) { Count = 5; }
    String Extra;
};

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
    void Fire(TObject* Sender) { Log.push_back("Fire from " + static_cast<TComponent*>(Sender)->Name()); }
    void Run(TObject*, const String& User, bool&) { Log.push_back("Run by " + User); }
    TRecorder* First = nullptr;
    TOther* Other = nullptr;
    String Title;
};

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

// Every kind of value, written the way the writer writes it.
const char* const FullText = R"(object Root1: TTestRoot
  Title = '過濾客戶,CustNo,1,2,=,15,'
  object First: TRecorder
    Caption = 'it''s'#13#10'two lines'
    Active = True
    Flag = False
    Count = -12
    Colour = shRed
    Timing = tmAfter
    Font.Size = 8
    Font.Style = [stBold, stUnderline]
    Font.Shade = 11002362
    Lines.Strings = (
      '說明+,+欄位名稱'
      ''
      'last')
    Items = <
      item
        Timing = tmBefore
        Enabled = True
        Params = <
          item
            Value = 'p1'
          end>
        OnRun = Run
      end
      item
        Descrip = 'second'
        Params = <>
      end>
    Link = Second
    Data = {
      00FF10}
    OnFire = Fire
  end
  object Second: TRecorder
    Flag = True
    Font.Size = 10
    Font.Style = []
    Font.Shade = 0
    Items = <>
    Link = First
  end
end
)";

class StreamingTest : public ::testing::Test {
protected:
    void SetUp() override { Log.clear(); }
    TTestRoot Root{nullptr};
};

TEST_F(StreamingTest, ReadsEveryKindOfValue) {
    ReadComponent(&Root, FullText);
    ASSERT_EQ(Root.ComponentCount(), 2);
    auto* first = dynamic_cast<TRecorder*>(Root.Components(0));
    auto* second = dynamic_cast<TRecorder*>(Root.Components(1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(Root.Name(), "Root1");
    EXPECT_EQ(Root.Title, "過濾客戶,CustNo,1,2,=,15,");
    EXPECT_EQ(Root.First, first);
    EXPECT_EQ(first->Caption, "it's\r\ntwo lines");
    EXPECT_TRUE(first->Active());
    EXPECT_EQ(first->Count, -12);
    EXPECT_EQ(int32_t(first->Colour), 0x0000FF);
    EXPECT_EQ(first->Timing, tmAfter);
    EXPECT_EQ(first->Font()->Style, (TStyles{stBold, stUnderline}));
    EXPECT_EQ(int32_t(first->Font()->Shade), 11002362);
    EXPECT_EQ(first->Lines()->Text(), "說明+,+欄位名稱\n\nlast\n");
    ASSERT_EQ(first->Items.Count(), 2);
    auto* item = dynamic_cast<TTestItem*>(first->Items.Items(0));
    EXPECT_EQ(item->Timing, tmBefore);
    EXPECT_TRUE(item->Enabled);
    ASSERT_EQ(item->Params->Count(), 1);
    EXPECT_EQ(dynamic_cast<TTestParam*>(item->Params->Items(0))->Value, "p1");
    EXPECT_EQ(dynamic_cast<TTestItem*>(first->Items.Items(1))->Descrip, "second");
    EXPECT_EQ(first->Link(), second);
    EXPECT_EQ(second->Link(), first);
    EXPECT_EQ(first->Data, (TBytes{0x00, 0xFF, 0x10}));
    EXPECT_EQ(second->Font()->Size(), 10);

    Log.clear();
    first->OnFire(first);
    bool abort = false;
    item->OnRun(item, "Designer", abort);
    EXPECT_EQ(Log, (std::vector<String>{"Fire from First", "Run by Designer"}));
}

TEST_F(StreamingTest, WritingWhatWasReadGivesTheSameText) {
    ReadComponent(&Root, FullText);
    EXPECT_EQ(WriteComponent(&Root), FullText);
}

TEST_F(StreamingTest, WritesOnlyWhatDiffersFromTheDeclaredDefault) {
    Root.SetName("R");
    auto* rec = new TRecorder(&Root);
    rec->SetName("Rec");
    // Defaults everywhere: the Boolean without a declared default, the font's properties and
    // the empty collection are still written; the empty string and the defaults are not.
    EXPECT_EQ(WriteComponent(&Root), "object R: TTestRoot\n"
                                     "  object Rec: TRecorder\n"
                                     "    Flag = False\n"
                                     "    Font.Size = 8\n"
                                     "    Font.Style = []\n"
                                     "    Font.Shade = 0\n"
                                     "    Items = <>\n"
                                     "  end\n"
                                     "end\n");
}

TEST_F(StreamingTest, APropertyPublishedAgainKeepsItsPlaceAndTakesTheNewDefault) {
    Root.SetName("R");
    auto* d = new TDerivedRecorder(&Root);
    d->SetName("D");
    d->Extra = "x";
    String expected = "object R: TTestRoot\n"
                      "  object D: TDerivedRecorder\n"
                      "    Flag = False\n"
                      "    Font.Size = 8\n"
                      "    Font.Style = []\n"
                      "    Font.Shade = 0\n"
                      "    Items = <>\n"
                      "    Extra = 'x'\n"
                      "  end\n"
                      "end\n";
    EXPECT_EQ(WriteComponent(&Root), expected);
    d->Count = 0;
    String withCount = expected;
    withCount.insert(withCount.find("    Font.Size"), "    Count = 0\n");
    EXPECT_EQ(WriteComponent(&Root), withCount);
}

TEST_F(StreamingTest, LoadsInStoredOrderWithNotificationsWhileLoading) {
    ReadComponent(&Root, R"(object Root1: TTestRoot
  object A: TRecorder
    Active = True
    Link = C
  end
  object B: TRecorder
    Active = True
  end
  object C: TRecorder
  end
end
)");
    EXPECT_EQ(Log, (std::vector<String>{
                       "A.Active := True (loading)",
                       "A sees B inserted while loading",
                       "B.Active := True (loading)",
                       "B sees C inserted while loading",
                       "A sees C inserted while loading",
                       "A.Link := C", // references once every component exists
                       "root loaded",
                       "A loaded",
                       "B loaded",
                       "C loaded",
                   }));
    for (int i = 0; i < Root.ComponentCount(); ++i)
        EXPECT_FALSE(Root.Components(i)->ComponentState().Contains(csLoading));
    EXPECT_FALSE(Root.ComponentState().Contains(csLoading));
}

TEST_F(StreamingTest, CreatesTheRootFromItsClassName) {
    std::unique_ptr<TComponent> root(CreateComponentFromText(FullText, nullptr));
    ASSERT_NE(dynamic_cast<TTestRoot*>(root.get()), nullptr);
    EXPECT_EQ(root->ComponentCount(), 2);
    EXPECT_EQ(WriteComponent(root.get()), FullText);
}

struct TBadCase {
    const char* Name;
    const char* Text;
    const char* Message;
};

class MalformedDescription : public ::testing::TestWithParam<TBadCase> {};

TEST_P(MalformedDescription, FailsNamingTheLineAndFreesWhatItCreated) {
    Log.clear();
    TTestRoot root(nullptr);
    try {
        ReadComponent(&root, GetParam().Text);
        FAIL() << "no error";
    } catch (const EReadError& e) {
        EXPECT_EQ(String(e.what()), GetParam().Message);
    }
    EXPECT_EQ(root.ComponentCount(), 0);
    EXPECT_EQ(root.First, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Streaming, MalformedDescription,
    ::testing::Values(
        TBadCase{"UnknownClass", "object R: TTestRoot\n  object X: TNoSuchClass\n  end\nend\n",
                 "Line 2: class TNoSuchClass is not registered"},
        TBadCase{"UnknownProperty", "object R: TTestRoot\n  object X: TRecorder\n    Colour = 1\n    Nope = 1\n  end\nend\n",
                 "Line 4: unknown property Nope of class TRecorder"},
        TBadCase{"UnknownSubProperty", "object R: TTestRoot\n  object X: TRecorder\n    Font.Nope = 1\n  end\nend\n",
                 "Line 3: unknown property Nope of class TTestFont"},
        TBadCase{"WrongRootClass", "object R: TRecorder\nend\n",
                 "Line 1: the description is of class TRecorder, not TTestRoot"},
        TBadCase{"MissingEnd", "object R: TTestRoot\n  object X: TRecorder\n  end\n",
                 "Line 4: missing 'end' of object R"},
        TBadCase{"UnterminatedString", "object R: TTestRoot\n  Title = 'abc\nend\n", "Line 2: unterminated string"},
        TBadCase{"MissingEquals", "object R: TTestRoot\n  Title 'abc'\nend\n", "Line 2: expected '=' after Title"},
        TBadCase{"BadBoolean", "object R: TTestRoot\n  object X: TRecorder\n    Flag = 1\n  end\nend\n",
                 "Line 3: invalid value for X.Flag: expected True or False"},
        TBadCase{"BadEnumValue", "object R: TTestRoot\n  object X: TRecorder\n    Timing = tmLater\n  end\nend\n",
                 "Line 3: invalid value for X.Timing: tmLater is not a value of TTiming"},
        TBadCase{"BadSetElement", "object R: TTestRoot\n  object X: TRecorder\n    Font.Style = [stBold, stWide]\n  end\nend\n",
                 "Line 3: invalid value for X.Font.Style: stWide is not a value of TStyle"},
        TBadCase{"StringForNumber", "object R: TTestRoot\n  object X: TRecorder\n    Count = '3'\n  end\nend\n",
                 "Line 3: invalid value for X.Count: expected a number"},
        TBadCase{"FloatNumber", "object R: TTestRoot\n  Title = 1.5\nend\n", "Line 2: only whole numbers are supported"},
        TBadCase{"UnknownReference", "object R: TTestRoot\n  object X: TRecorder\n    Link = Nobody\n  end\nend\n",
                 "Line 3: component Nobody named by X.Link does not exist"},
        TBadCase{"ReferenceOfWrongClass",
                 "object R: TTestRoot\n  object X: TRecorder\n    Link = Y\n  end\n  object Y: TOther\n  end\nend\n",
                 "Line 3: error reading X.Link: Invalid property value: Y is a TOther, not a TRecorder"},
        TBadCase{"UnknownMethod", "object R: TTestRoot\n  object X: TRecorder\n    OnFire = Missing\n  end\nend\n",
                 "Line 3: method Missing named by X.OnFire is not published by TTestRoot"},
        TBadCase{"MethodOfWrongSignature", "object R: TTestRoot\n  object X: TRecorder\n    OnFire = Run\n  end\nend\n",
                 "Line 3: error reading X.OnFire: Incompatible types: the method does not match the event's parameters"},
        TBadCase{"DuplicateName", "object R: TTestRoot\n  object X: TRecorder\n  end\n  object x: TRecorder\n  end\nend\n",
                 "Line 4: error creating x: A component named x already exists"},
        TBadCase{"FieldOfWrongClass", "object R: TTestRoot\n  object First: TOther\n  end\nend\n",
                 "Line 2: error reading First: Invalid property value: First is a TOther, not a TRecorder"},
        TBadCase{"BadCollectionItem", "object R: TTestRoot\n  object X: TRecorder\n    Items = <\n      item\n        Timing = 3\n      end>\n  end\nend\n",
                 "Line 5: invalid value for X.Items[0].Timing: expected a name"},
        TBadCase{"TextAfterEnd", "object R: TTestRoot\nend\nobject S: TTestRoot\nend\n", "Line 3: text after the final 'end'"}),
    [](const auto& Info) { return String(Info.param.Name); });

TEST_F(StreamingTest, FailedReadFreesTheComponentsItCreated) {
    EXPECT_THROW(ReadComponent(&Root, "object R: TTestRoot\n  object A: TRecorder\n  end\n  object B: TRecorder\n"
                                      "    Link = Z\n  end\nend\n"),
                 EReadError);
    EXPECT_EQ(Log, (std::vector<String>{"A sees B inserted while loading", "B destroyed", "A destroyed"}));
    EXPECT_EQ(Root.ComponentCount(), 0);
}

TEST_F(StreamingTest, NumbersInHexadecimalAndNamedIntegers) {
    ReadComponent(&Root, "object R: TTestRoot\n  object X: TRecorder\n    Count = $10\n    Colour = $00B4F5F2\n"
                         "    Font.Shade = shWhite\n  end\nend\n");
    auto* x = dynamic_cast<TRecorder*>(Root.Components(0));
    EXPECT_EQ(x->Count, 16);
    EXPECT_EQ(int32_t(x->Colour), 0x00B4F5F2);
    EXPECT_EQ(int32_t(x->Font()->Shade), 0xFFFFFF);
}

TEST_F(StreamingTest, StringsWithControlCharactersAndQuotesRoundTrip) {
    const std::vector<String> samples{"", "'", "a''b", "\t", "x\ry", "資料已經被修改!! 是否要儲存 ??", "要修改\n\r準備"};
    for (const String& s : samples) {
        TTestRoot root(nullptr);
        root.SetName("R");
        root.Title = s;
        String text = WriteComponent(&root);
        TTestRoot back(nullptr);
        ReadComponent(&back, text);
        EXPECT_EQ(back.Title, s) << text;
    }
}

TEST_F(StreamingTest, LongStringsMayBeContinuedWithPlus) {
    ReadComponent(&Root, "object R: TTestRoot\n  Title = 'ab' +\n    'cd'#65\nend\n");
    EXPECT_EQ(Root.Title, "abcdA");
}

} // namespace
