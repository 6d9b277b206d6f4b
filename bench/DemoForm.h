// The demo's form as the benchmarks drive it: open on a folder's table, shown and active, its
// clicks real mouse events and each repaint forced by grabbing the widget.
#pragma once

#include "BenchSupport.h"
#include "Unit1.h"

#include <QApplication>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <benchmark/benchmark.h>

namespace bench {
// The rows the demo's grid shows.
constexpr int PageRows = 10;

// The demo's form open on the table of Dir, shown and active.
class TDemo {
public:
    explicit TDemo(const fs::path& Dir) : FPrevious(fs::current_path()) {
        fs::current_path(Dir); // the form opens "customer.SFD" by its relative name
        Form = new TForm1(nullptr);
        Form->InitializeNewForm();
        Form->Show();
        QApplication::setActiveWindow(Form->Handle());
        QApplication::processEvents();
    }
    ~TDemo() {
        delete Form;
        QApplication::processEvents();
        fs::current_path(FPrevious);
    }
    TDemo(const TDemo&) = delete;
    TDemo& operator=(const TDemo&) = delete;

    TZarnFileDBGrid* Grid() const { return Form->ZarnFileDBGrid1; }
    const IFileDataSetPtr& Engine() const { return Form->TbMain->FEngine; }
    int CurrentRow() const { return Grid()->CurrentCell() ? Grid()->CurrentCell()->Row() : -1; }
    void Repaint(TControl* Control) const {
        QApplication::processEvents();
        benchmark::DoNotOptimize(Control->Handle()->grab());
    }
    TForm1* Form = nullptr;

private:
    fs::path FPrevious;
};

// The user drags the bar's thumb to Position and lets it go.
inline void DragThumb(TScrollBar* Bar, int Position) {
    auto* bar = static_cast<QScrollBar*>(Bar->Handle());
    bar->setSliderDown(true);
    bar->setSliderPosition(Position);
    bar->setSliderDown(false);
}

inline void Click(TControl* Control) {
    QWidget* w = Control->Handle();
    QPoint at = w->rect().center();
    QPointer<QWidget> alive(w);
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, at);
    if (alive) QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, at);
}
} // namespace bench
