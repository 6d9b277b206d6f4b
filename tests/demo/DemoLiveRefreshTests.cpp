// Two demos on one table, as on two desktops: what one stores shows in the other by itself,
// with no input there.
#include "DBTables.h"
#include "UiTesting.h"
#include "Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The event loop runs, as while the user does nothing, until Done or for at most a second.
bool IdleUntil(const std::function<bool()>& Done) {
    QElapsedTimer clock;
    clock.start();
    while (!Done()) {
        if (clock.elapsed() >= 1000) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

TEST(DemoLiveRefresh, WhatOneDemoStoresShowsInTheOtherWithinASecond) {
    char pattern[] = "/tmp/zarn-demo-live-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    fs::copy_file(fs::path(ZARN_DEMO_SOURCE_DIR) / "customer.SFD", dir / "customer.SFD");
    const fs::path previous = fs::current_path();
    fs::current_path(dir); // each form opens "customer.SFD" by its relative name
    RegisterAlias("DBDEMOS", ZARN_SAMPLE_DIR);
    {
        std::unique_ptr<TForm1> watching(new TForm1(nullptr)), storing(new TForm1(nullptr));
        watching->InitializeNewForm();
        storing->InitializeNewForm();
        ShowAndActivate(storing.get());
        EXPECT_TRUE(watching->TbMain->LiveRefresh()) << "on without a word in the stored form";
        TZarnFileDBGrid* grid = watching->ZarnFileDBGrid1;
        ASSERT_EQ(grid->GetRowCount(), 0);

        ClickAt(storing->Button1); // Add Datas
        ASSERT_EQ(storing->TbMain->FEngine.RecordCount(), 60);
        EXPECT_TRUE(IdleUntil([&] { return grid->GetRowCount() == 10; }));
        EXPECT_EQ(watching->TbMain->FEngine.RecordCount(), 60);

        // One customer's company changed on the storing desktop, in its grid as a user does.
        const String company = grid->Columns()->GetCell(1, 0)->CellText();
        const IFileDataSetPtr& e = storing->TbMain->FEngine;
        const int64_t at = grid->Columns()->GetCell(0, 0)->ShownRecordNo();
        e.GotoRecordNotify(at);
        e.Edit();
        e.SetFieldValue(grid->Columns()->GetColumn(1)->DataField(), company + " Ltd");
        e.Post();
        EXPECT_TRUE(
            IdleUntil([&] { return grid->Columns()->GetCell(1, 0)->CellText() == company + " Ltd"; }));
    }
    fs::current_path(previous);
    fs::remove_all(dir);
}

} // namespace
