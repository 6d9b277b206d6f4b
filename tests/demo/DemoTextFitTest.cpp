// Every text of the demo form is whole in its stored layout: the font's tight bounding box of
// each text, where its control draws it, lies inside the control, except that a control of
// fixed size may cut a text at its right edge.
#include "ExtCtrls.h"
#include "DemoOnRecordingEngine.h"
#include "RecordingEngine.h"
#include "StdCtrls.h"
#include "Streaming.h"
#include "UiTesting.h"
#include "Unit1.h"
#include "ZarnGrid.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

namespace {

struct TTextControl {
    TControl* Control;
    std::string Name;
    bool FixedSize; // true: it keeps its size whatever its text; false: it fits itself to it
};

std::string Describe(TControl* C) {
    if (!C->Name().empty()) return C->Name();
    std::string parent = C->Parent() ? Describe(C->Parent()) : std::string("?");
    if (auto* cell = dynamic_cast<TGridCell*>(C))
        return parent + " title \"" + (cell->Column() ? cell->Column()->Title() : String()) + "\"";
    return parent + " " + C->ClassName() + " \"" + C->Caption() + "\"";
}

// The labels, buttons, edits, group boxes and grid titles under Root, depth first.
void CollectTextControls(TWinControl* Root, std::vector<TTextControl>& Out) {
    for (int i = 0; i < Root->ControlCount(); ++i) {
        TControl* c = Root->Controls(i);
        if (auto* label = dynamic_cast<TLabel*>(c))
            Out.push_back({c, Describe(c), !label->AutoSize()});
        else if (dynamic_cast<TButton*>(c) || dynamic_cast<TEdit*>(c) || dynamic_cast<TGroupBox*>(c))
            Out.push_back({c, Describe(c), true});
        else if (auto* cell = dynamic_cast<TGridCell*>(c); cell && cell->IsTitleCell())
            Out.push_back({c, Describe(c), false}); // a title widens its column to its text
        if (auto* w = dynamic_cast<TWinControl*>(c)) CollectTextControls(w, Out);
    }
}

// What is wrong with the texts a control draws, or empty when each one is whole.
std::string CutTexts(const TTextControl& T) {
    std::ostringstream out;
    const QRect inside = T.Control->Handle()->rect();
    const std::vector<TDrawnText> texts = DrawnTexts(T.Control);
    // A label draws its caption in pieces of whole characters; what it leaves out can only be
    // the end, and only when its size is fixed.
    if (dynamic_cast<TLabel*>(T.Control)) {
        QString drawn;
        for (const TDrawnText& text : texts) drawn += text.Text;
        const QString caption = QString::fromStdString(T.Control->Caption());
        const bool whole = drawn == caption || (T.FixedSize && caption.startsWith(drawn));
        if (!whole)
            out << T.Name << ": draws \"" << drawn.toStdString() << "\" of \"" << caption.toStdString() << "\"\n";
    }
    for (const TDrawnText& text : texts) {
        if (text.Ink.isEmpty()) continue;
        std::vector<std::string> cuts;
        if (text.Ink.top() < inside.top()) cuts.push_back("at the top");
        if (text.Ink.bottom() > inside.bottom()) cuts.push_back("at the bottom");
        if (text.Ink.left() < inside.left()) cuts.push_back("at the left");
        if (text.Ink.right() > inside.right() && !T.FixedSize) cuts.push_back("at the right, though it sizes itself");
        for (const std::string& cut : cuts)
            out << T.Name << ": \"" << text.Text.toStdString() << "\" is cut " << cut << " (ink rows "
                << text.Ink.top() << ".." << text.Ink.bottom() << ", columns " << text.Ink.left() << ".."
                << text.Ink.right() << " in " << inside.width() << "x" << inside.height() << ")\n";
    }
    return out.str();
}

class DemoTextFitTest : public TDemoOnRecordingEngine {};

TEST_F(DemoTextFitTest, EveryTextOfTheStoredLayoutIsWhole) {
    Form = new TForm1(nullptr);
    ReadStoredDescription(Form);
    ShowAndActivate(Form);
    std::vector<TTextControl> controls;
    CollectTextControls(Form, controls);

    // The checker sees every kind of text the form has, so a kind it missed cannot pass unseen.
    auto count = [&](const std::function<bool(TControl*)>& Kind) {
        return std::count_if(controls.begin(), controls.end(), [&](const TTextControl& T) { return Kind(T.Control); });
    };
    EXPECT_EQ(count([](TControl* C) { return dynamic_cast<TLabel*>(C) != nullptr; }), 8);
    EXPECT_EQ(count([](TControl* C) { return dynamic_cast<TGroupBox*>(C) != nullptr; }), 1);
    EXPECT_EQ(count([](TControl* C) { return dynamic_cast<TGridCell*>(C) != nullptr; }), 13);
    EXPECT_GE(count([](TControl* C) { return dynamic_cast<TButton*>(C) != nullptr; }), 5);
    EXPECT_GE(count([](TControl* C) { return dynamic_cast<TEdit*>(C) != nullptr; }), 4);

    std::string failures;
    for (const TTextControl& t : controls) failures += CutTexts(t);
    EXPECT_EQ(failures, "");

    // The record count as "Add Datas" leaves it for the sample table.
    Form->Label2->SetCaption("60");
    EXPECT_EQ(CutTexts({Form->Label2, "Label2", false}), "");

    // The two lines that read wrongly when cut: every comma and the Q whole, and all of them drawn.
    for (TLabel* label : {Form->Label5, Form->Label6}) {
        SCOPED_TRACE(label->Name());
        QString drawn;
        for (const TDrawnText& text : DrawnTexts(label)) drawn += text.Text;
        EXPECT_EQ(drawn.toStdString(), label->Caption());
    }
}

// The checker itself: a button too low for its text has it cut at the top and bottom, and a
// label that sizes itself may not leave out the end of its caption, while a fixed one may.
TEST_F(DemoTextFitTest, TheCheckNamesControlsThatCutTheirText) {
    Form = new TForm1(nullptr);
    ReadStoredDescription(Form);
    ShowAndActivate(Form);
    Form->Button1->SetHeight(6);
    const std::string button = CutTexts({Form->Button1, "Button1", true});
    EXPECT_NE(button.find("Button1: \"Add Datas\" is cut at the top"), std::string::npos) << button;
    EXPECT_NE(button.find("Button1: \"Add Datas\" is cut at the bottom"), std::string::npos) << button;

    Form->Label1->SetWidth(40);
    const std::string label = CutTexts({Form->Label1, "Label1", false});
    EXPECT_EQ(label.rfind("Label1: draws \"Rec", 0), 0u) << label;
    EXPECT_EQ(CutTexts({Form->Label1, "Label1", true}), "");
}

} // namespace
