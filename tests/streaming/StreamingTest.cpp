/*
 * Reads form descriptions written as text into components, and checks the components, the order of
 * what happened on the way, and the text written back from them. The tests with a bare
 * ReadComponent bind event names to published methods of the root and expect a fault to throw. The
 * later ones also hand over a TDesignInfo, which keeps what the components themselves cannot hold,
 * such as method names, the root's class name and values to write, and may gather faults. Log is
 * shared by the tests and the test classes, so a test that compares it needs it emptied first.
 */
#include "Streaming.h"
#include "StreamingClasses.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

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

// googletest builds a new fixture for each test, so Root starts without children every time. Log
// is no member and outlives the fixture, which is why it needs emptying by hand.
class StreamingTest : public ::testing::Test {
protected:
    // Runs after Root is built, so entries left by the test before, and by building Root, are both
    // gone when the body starts.
    void SetUp() override { Log.clear(); }
    TTestRoot Root{nullptr};
};

TEST_F(StreamingTest, ReadsEveryKindOfValue) {
    // First names Second in its Link before Second has been read, and Second names First back, so
    // this text also covers references in both directions.
    ReadComponent(&Root, FullText);
    ASSERT_EQ(Root.ComponentCount(), 2);
    auto* first = dynamic_cast<TRecorder*>(Root.Components(0));
    auto* second = dynamic_cast<TRecorder*>(Root.Components(1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(Root.Name(), "Root1");
    EXPECT_EQ(Root.Title, "過濾客戶,CustNo,1,2,=,15,");
    // The object's name matches a field of the root, and reading sets that field to the new
    // component.
    EXPECT_EQ(Root.First, first);
    // A doubled quote stands for one quote, #13#10 for the two characters of a line end, and
    // pieces written side by side join into one string.
    EXPECT_EQ(first->Caption, "it's\r\ntwo lines");
    EXPECT_TRUE(first->Active());
    EXPECT_EQ(first->Count, -12);
    // The text gives a name here, while Font.Shade below is given as a plain number; integer
    // properties of this kind take both.
    EXPECT_EQ(int32_t(first->Colour), 0x0000FF);
    EXPECT_EQ(first->Timing, tmAfter);
    EXPECT_EQ(first->Font()->Style, (TStyles{stBold, stUnderline}));
    EXPECT_EQ(int32_t(first->Font()->Shade), 11002362);
    // Text ends every line with a line feed, the last too, so three strings give three of them and
    // the empty one stays as an empty line. The plus and commas inside the quotes are plain
    // characters.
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
    // Two hexadecimal digits make one byte, so 00FF10 gives three bytes, and a zero byte does not
    // end the data.
    EXPECT_EQ(first->Data, (TBytes{0x00, 0xFF, 0x10}));
    EXPECT_EQ(second->Font()->Size(), 10);

    // Reading has filled the log already; without this the comparison below would see those
    // entries as well.
    Log.clear();
    // Calling the events shows that the names Fire and Run were bound to code. The item lies
    // inside a collection, yet its event is found among the same root's methods.
    first->OnFire(first);
    bool abort = false;
    item->OnRun(item, "Designer", abort);
    EXPECT_EQ(Log, (std::vector<String>{"Fire from First", "Run by Designer"}));
}

TEST_F(StreamingTest, WritingWhatWasReadGivesTheSameText) {
    ReadComponent(&Root, FullText);
    // Equality holds only while FullText keeps the writer's own layout: its order of properties,
    // its indentation, and no line for a value left at its default. A new property that is written
    // by default must be added to the text too.
    EXPECT_EQ(WriteComponent(&Root), FullText);
}

TEST_F(StreamingTest, WritesOnlyWhatDiffersFromTheDeclaredDefault) {
    Root.SetName("R");
    // Made with Root as its owner, the component is written as an object inside the root's.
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
    // Until now Count had the derived class's default and got no line. Zero differs from that
    // default, so a line must appear.
    d->Count = 0;
    String withCount = expected;
    // The position found is the start of the Font.Size line, so Count lands right after Flag,
    // where TRecorder has it, and not at the end beside Extra, which the derived class adds.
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
    // Active is set as soon as its line is read, so A logs it before B exists. When C arrives, B
    // hears of it before A: the latest component is told first. Link waits although its line
    // stands in A, because C comes later in the text. The loaded calls follow last, the root's
    // first and then the children's in stored order.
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
    // A csLoading flag left behind would make later assignments look like part of a load, as in
    // the entries marked (loading) above.
    for (int i = 0; i < Root.ComponentCount(); ++i)
        EXPECT_FALSE(Root.Components(i)->ComponentState().Contains(csLoading));
    EXPECT_FALSE(Root.ComponentState().Contains(csLoading));
}

TEST_F(StreamingTest, CreatesTheRootFromItsClassName) {
    // No root is passed in, so the class named on the first line decides what is created. There is
    // no owner either, so the caller holds the result and must free it.
    std::unique_ptr<TComponent> root(CreateComponentFromText(FullText, nullptr));
    ASSERT_NE(dynamic_cast<TTestRoot*>(root.get()), nullptr);
    EXPECT_EQ(root->ComponentCount(), 2);
    EXPECT_EQ(WriteComponent(root.get()), FullText);
}

struct TBadCase {
    // Becomes part of the test's name, so it must be unique in the list and made of characters
    // googletest accepts there, without spaces.
    const char* Name;
    const char* Text;
    // Compared whole, so adding a property to TRecorder or a value to an enumeration changes the
    // lists some of these messages end with.
    const char* Message;
};

// Not derived from StreamingTest, so the test below gets neither its Root nor its SetUp and does
// both itself.
class MalformedDescription : public ::testing::TestWithParam<TBadCase> {};

TEST_P(MalformedDescription, FailsNamingTheLineAndFreesWhatItCreated) {
    Log.clear();
    TTestRoot root(nullptr);
    try {
        ReadComponent(&root, GetParam().Text);
        // Reached only if the read returns normally. An exception of another type is not caught
        // below and fails the test through googletest.
        FAIL() << "no error";
    } catch (const EReadError& e) {
        EXPECT_EQ(String(e.what()), GetParam().Message);
    }
    // The root was made by the caller and survives the failure, but it must hold no child again.
    // First matters in FieldOfWrongClass, where a child of that name has a class the field cannot
    // take.
    EXPECT_EQ(root.ComponentCount(), 0);
    EXPECT_EQ(root.First, nullptr);
}

// Unknown references and methods are reported at the line that names them, though references are
// resolved after the objects are read, so that line has to be kept until then. DuplicateName holds
// because names are compared without regard to case: x clashes with X. The function at the end
// names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Streaming, MalformedDescription,
    ::testing::Values(
        TBadCase{"UnknownClass", "object R: TTestRoot\n  object X: TNoSuchClass\n  end\nend\n",
                 "Line 2: class TNoSuchClass is not registered"},
        TBadCase{"UnknownProperty",
                 "object R: TTestRoot\n  object X: TRecorder\n    Colour = 1\n    Nope = 1\n  end\nend\n",
                 "Line 4: unknown property Nope of class TRecorder; its properties are Caption, Active, "
                 "Flag, Count, "
                 "Colour, Timing, Font, Lines, Items, Link, Data, OnFire"},
        TBadCase{"UnknownSubProperty",
                 "object R: TTestRoot\n  object X: TRecorder\n    Font.Nope = 1\n  end\nend\n",
                 "Line 3: unknown property Nope of class TTestFont; its properties are Size, Style, Shade"},
        TBadCase{"WrongRootClass", "object R: TRecorder\nend\n",
                 "Line 1: the description is of class TRecorder, not TTestRoot"},
        TBadCase{"MissingEnd", "object R: TTestRoot\n  object X: TRecorder\n  end\n",
                 "Line 4: missing 'end' of object R"},
        TBadCase{"UnterminatedString", "object R: TTestRoot\n  Title = 'abc\nend\n", "Line 2: unterminated string"},
        TBadCase{"MissingEquals", "object R: TTestRoot\n  Title 'abc'\nend\n", "Line 2: expected '=' after Title"},
        TBadCase{"BadBoolean", "object R: TTestRoot\n  object X: TRecorder\n    Flag = 1\n  end\nend\n",
                 "Line 3: invalid value for X.Flag: expected True or False"},
        TBadCase{"BadEnumValue",
                 "object R: TTestRoot\n  object X: TRecorder\n    Timing = tmLater\n  end\nend\n",
                 "Line 3: invalid value for X.Timing: tmLater is not a value of TTiming; the values allowed "
                 "are tmNone, "
                 "tmBefore, tmAfter"},
        TBadCase{
            "BadSetElement",
            "object R: TTestRoot\n  object X: TRecorder\n    Font.Style = [stBold, stWide]\n  end\nend\n",
            "Line 3: invalid value for X.Font.Style: stWide is not a value of TStyle; the values allowed are "
            "stBold, stItalic, stUnderline"},
        TBadCase{"StringForNumber",
                 "object R: TTestRoot\n  object X: TRecorder\n    Count = '3'\n  end\nend\n",
                 "Line 3: invalid value for X.Count: expected a number"},
        TBadCase{"FloatNumber", "object R: TTestRoot\n  Title = 1.5\nend\n",
                 "Line 2: only whole numbers are supported"},
        TBadCase{
            "UnknownReference", "object R: TTestRoot\n  object X: TRecorder\n    Link = Nobody\n  end\nend\n",
            "Line 3: component Nobody named by X.Link does not exist; the form's TRecorder components are X"},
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

// The items read first are freed when the collection is given again; an event or reference
// they named must not be resolved into them afterwards.
TEST_F(StreamingTest, ACollectionGivenAgainReplacesTheItemsAndWhatTheyNamed) {
    ReadComponent(&Root, R"(object R: TTestRoot
  object A: TRecorder
    Items = <
      item
        OnRun = Run
      end>
    Items = <
      item
        Descrip = 'kept'
        Params = <
          item
            Value = 'p'
          end>
      end
      item
        OnRun = Run
      end>
  end
end
)");
    auto* a = dynamic_cast<TRecorder*>(Root.Components(0));
    ASSERT_TRUE(a);
    // The second list replaces the first; adding to it would give three items.
    ASSERT_EQ(a->Items.Count(), 2);
    auto* first = dynamic_cast<TTestItem*>(a->Items.Items(0));
    auto* second = dynamic_cast<TTestItem*>(a->Items.Items(1));
    EXPECT_EQ(first->Descrip, "kept");
    // The freed item stood at this index and named Run. This one names no event, so a binding kept
    // for the old item would show up here.
    EXPECT_FALSE(first->OnRun);
    bool abort = false;
    Log.clear();
    // The event named in the second list must still be bound, so dropping the old item's binding
    // may not drop this one.
    second->OnRun(second, "u", abort);
    EXPECT_EQ(Log, std::vector<String>{"Run by u"});
}

TEST_F(StreamingTest, FailedReadFreesTheComponentsItCreated) {
    // That Z is missing shows only when references are resolved, after A and B were both created,
    // so both have to be freed.
    EXPECT_THROW(ReadComponent(&Root, "object R: TTestRoot\n  object A: TRecorder\n  end\n  object B: TRecorder\n"
                                      "    Link = Z\n  end\nend\n"),
                 EReadError);
    // Components go in reverse order of creation, and no loaded entry appears, since a failed read
    // must not tell components that they are complete.
    EXPECT_EQ(Log, (std::vector<String>{"A sees B inserted while loading", "B destroyed", "A destroyed"}));
    EXPECT_EQ(Root.ComponentCount(), 0);
}

TEST_F(StreamingTest, NumbersInHexadecimalAndNamedIntegers) {
    // A dollar sign starts a hexadecimal number, so $10 is 16. The named value is given to a
    // property inside Font, so names work there as well.
    ReadComponent(&Root, "object R: TTestRoot\n  object X: TRecorder\n    Count = $10\n    Colour = $00B4F5F2\n"
                         "    Font.Shade = shWhite\n  end\nend\n");
    auto* x = dynamic_cast<TRecorder*>(Root.Components(0));
    EXPECT_EQ(x->Count, 16);
    EXPECT_EQ(int32_t(x->Colour), 0x00B4F5F2);
    EXPECT_EQ(int32_t(x->Font()->Shade), 0xFFFFFF);
}

TEST_F(StreamingTest, StringsWithControlCharactersAndQuotesRoundTrip) {
    // The empty string gets no line and comes back as the new root's initial value. Quotes are
    // doubled in the text, so the two in a''b become four, and the reversed pair \n\r must return
    // in that order, not turned into a usual line end.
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
    // The plus carries the string over to the next line, and #65 gives the letter A: a character
    // code is accepted for printable characters too.
    ReadComponent(&Root, "object R: TTestRoot\n  Title = 'ab' +\n    'cd'#65\nend\n");
    EXPECT_EQ(Root.Title, "abcdA");
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Reading and writing for a designer and a checker.

namespace {

TEST_F(StreamingTest, ADesignerReadsAnyFormClassAndWritesItBackWithItsMethodNames) {
    String text = FullText;
    // Changes the first occurrence, the root's class on the first line; 9 is the length of
    // TTestRoot. Read without a TDesignInfo, a class differing from the root's is an error, as
    // WrongRootClass shows.
    text.replace(text.find("TTestRoot"), 9, "TSomeoneElsesForm");
    TDesignInfo design;
    ReadComponent(&Root, text, design);
    EXPECT_EQ(design.RootClass, "TSomeoneElsesForm");
    auto* first = dynamic_cast<TRecorder*>(Root.Components(0));
    ASSERT_TRUE(first);
    // No code is bound: the events only name their methods.
    EXPECT_FALSE(first->OnFire);
    EXPECT_EQ(design.MethodName(first, "OnFire"), "Fire");
    // Method names are kept for collection items as well as components, and the property is found
    // whatever its case.
    EXPECT_EQ(design.MethodName(first->Items.Items(0), "onrun"), "Run");
    EXPECT_EQ(WriteComponent(&Root, design), text);

    // An empty name takes the event's line out of the text; the next call gives a method to an
    // item that had none.
    design.SetMethodName(first, "OnFire", "");
    design.SetMethodName(first->Items.Items(1), "OnRun", "SecondRun");
    String changed = text;
    // 18 is the length of the erased line with its line feed. The 20 below is likewise the length
    // of the Params line, so the new line goes after it; only the second item has an empty Params,
    // so the search finds that one.
    changed.erase(changed.find("    OnFire = Fire\n"), 18);
    changed.insert(changed.find("        Params = <>\n") + 20, "        OnRun = SecondRun\n");
    EXPECT_EQ(WriteComponent(&Root, design), changed);
}

TEST_F(StreamingTest, ACheckerGathersEveryFaultWithItsLineAndReadsTheRest) {
    std::vector<EReadError> faults;
    TDesignInfo design;
    // With a list set here, faults are added to it and reading goes on instead of throwing. The
    // list belongs to the caller and must outlive the read.
    design.Faults = &faults;
    ReadComponent(&Root,
                  "object R: TAnyForm\n"
                  "  object X: TRecorder\n"
                  "    Nope = 1\n"
                  "    Count = 7\n"
                  "    Timing = tmLater\n"
                  "    Link = Nobody\n"
                  "    OnFire = AnyMethodName\n"
                  "  end\n"
                  "  object Y: TNoSuchClass\n"
                  "    Count = 1\n"
                  "  end\n"
                  "  object Z: TRecorder\n"
                  "    Flag = 3\n"
                  "  end\n"
                  "end\n",
                  design);
    std::vector<std::pair<int, String>> got;
    // Cuts the list of allowed names after the semicolon; a message without one is kept whole,
    // because find then gives npos.
    for (const EReadError& e : faults)
        got.emplace_back(e.Line(), e.Fault().substr(0, e.Fault().find(';')));
    EXPECT_EQ(got, (std::vector<std::pair<int, String>>{
                       {3, "unknown property Nope of class TRecorder"},
                       {5, "invalid value for X.Timing: tmLater is not a value of TTiming"},
                       {9, "class TNoSuchClass is not registered"},
                       {13, "invalid value for Z.Flag: expected True or False"},
                       {6, "component Nobody named by X.Link does not exist"},
                   }));
    auto* x = dynamic_cast<TRecorder*>(Root.FindComponent("X"));
    ASSERT_TRUE(x);
    // Count stands after the faulty Nope line, so a fault costs only its own property. Z likewise
    // survives its bad Flag, while Y has no class to be created from.
    EXPECT_EQ(x->Count, 7);
    EXPECT_NE(Root.FindComponent("Z"), nullptr);
    EXPECT_EQ(Root.FindComponent("Y"), nullptr);
}

TEST_F(StreamingTest, AFaultOfAFileNamesTheFileAndTheLine) {
    EReadError e(12, "unknown property Nope of class TEdit", "forms/Main.dfm");
    EXPECT_EQ(String(e.what()), "forms/Main.dfm:12: unknown property Nope of class TEdit");
    EXPECT_EQ(String(EReadError(3, "x").what()), "Line 3: x");
}

TEST_F(StreamingTest, PastedComponentsTakeFreeNamesAndKeepTheirReferencesAndMethods) {
    TDesignInfo design;
    ReadComponent(&Root, FullText, design);
    auto* first = Root.FindComponent("First");
    String copied = WriteComponents(&Root, {first}, design);
    // The component is written on its own, without the root around it and starting at the margin;
    // 26 characters cover the first line, its line feed and the next indent.
    EXPECT_EQ(copied.substr(0, 26), "object First: TRecorder\n  ");
    // The same text twice, and the root already has a First. A plain read rejects a taken name, as
    // DuplicateName shows; pasting gives each copy the class name without its T and the first free
    // number.
    std::vector<TComponent*> pasted = ReadComponents(&Root, &Root, copied + copied, design);
    ASSERT_EQ(pasted.size(), 2u);
    EXPECT_EQ(pasted[0]->Name(), "Recorder1");
    EXPECT_EQ(pasted[1]->Name(), "Recorder2");
    auto* copy = dynamic_cast<TRecorder*>(pasted[0]);
    // Second is not in the pasted text, so the reference is looked up among the components already
    // in the root.
    EXPECT_EQ(copy->Link(), Root.FindComponent("Second"));
    EXPECT_EQ(design.MethodName(copy, "OnFire"), "Fire");
    EXPECT_EQ(copy->Count, -12);
    EXPECT_EQ(UniqueComponentName(&Root, "TRecorder"), "Recorder3");
}

TEST_F(StreamingTest, AWrittenValueStandsInForTheLiveOneUntilDropped) {
    TDesignInfo design;
    ReadComponent(&Root, FullText, design);
    auto* first = dynamic_cast<TRecorder*>(Root.FindComponent("First"));
    // The live value is now the default and would get no line; the written value set next puts
    // Active = True back in the text. Its name is matched without regard to case.
    first->SetActive(false);
    design.SetWrittenValue(first, "active", TScalar(true));
    EXPECT_EQ(WriteComponent(&Root, design), FullText);
    design.SetWrittenValue(first, "Active", std::nullopt);
    EXPECT_EQ(WriteComponent(&Root, design).find("    Active = True\n"), String::npos);
    design.SetWrittenValue(first, "Active", TScalar(true));
    // Drops all that was kept for this component, its method names as well as its written values.
    // Afterwards a missing value reads as null and a missing method as an empty name.
    design.Forget(first);
    EXPECT_EQ(design.WrittenValue(first, "Active"), nullptr);
    EXPECT_EQ(design.MethodName(first, "OnFire"), "");
}

} // namespace
