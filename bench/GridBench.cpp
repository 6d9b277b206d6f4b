// What a user waits for on a form: the demo's form (the 13-column grid, the bar, the bound
// edit) on the million-record table, beside QTableView over QSqlQueryModel on the same file;
// and "Add Datas" beside the engine alone doing the same posts. Every move includes the
// repaint of the grid or view, forced by grabbing its widget.
#include "BenchSupport.h"
#include "DBTables.h"
#include "DemoForm.h"
#include "ZarnLiveRefresh.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTableView>
#include <QTest>
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>

using namespace bench;

namespace {
constexpr int AddCount = 2000;

void BM_GridNextAtBottomRow(benchmark::State& State) {
    TDemo demo(BigTableDir());
    TNavBtn* next = demo.Form->ZarnFileDBNavigator1->FBtnNext;
    for (int i = 0; i < PageRows - 1; ++i)
        Click(next);
    demo.Repaint(demo.Grid());
    if (demo.CurrentRow() != PageRows - 1) State.SkipWithError("the current record is not on the bottom row");
    for (auto _ : State) {
        Click(next);
        demo.Repaint(demo.Grid());
    }
    if (demo.CurrentRow() != PageRows - 1 ||
        demo.Engine().RecNo().AsInteger() != static_cast<int64_t>(State.iterations()) + PageRows)
        State.SkipWithError("Next did not keep the current record on the bottom row");
}

void BM_GridLast(benchmark::State& State) {
    TDemo demo(BigTableDir());
    auto* bar = demo.Form->ZarnFileDBNavigator1;
    for (auto _ : State) {
        State.PauseTiming();
        Click(bar->FBtnFirst);
        demo.Repaint(demo.Grid());
        State.ResumeTiming();
        Click(bar->FBtnLast);
        demo.Repaint(demo.Grid());
    }
    if (demo.Engine().RecNo().AsInteger() != BigCount || demo.CurrentRow() != PageRows - 1)
        State.SkipWithError("Last did not reach the last record");
}

// Clicks alternate between a cell of the third row and one of the eighth.
void BM_GridClickRow(benchmark::State& State) {
    TDemo demo(BigTableDir());
    TColumnItem* column = demo.Grid()->Columns()->GetColumn(1);
    int row = 2;
    for (auto _ : State) {
        row = row == 2 ? 7 : 2;
        Click(column->GetDataCell(row));
        demo.Repaint(demo.Grid());
    }
    if (demo.CurrentRow() != row || demo.Engine().RecNo().AsInteger() != row + 1)
        State.SkipWithError("the click did not select its record");
}

// QTableView over QSqlQueryModel on the same file, the same rows and columns in view.
class TSqlView {
public:
    TSqlView() {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bench");
            db.setDatabaseName(QString::fromStdString((BigTableDir() / "customer.sqlite").string()));
            if (!db.open()) throw std::runtime_error(db.lastError().text().toStdString());
        }
        Model = std::make_unique<QSqlQueryModel>();
        Query();
        View = std::make_unique<QTableView>();
        View->setModel(Model.get());
        View->verticalHeader()->setDefaultSectionSize(26);
        View->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        View->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        View->resizeColumnsToContents();
        int width = View->verticalHeader()->sizeHint().width() + 2 * View->frameWidth() +
                    View->verticalScrollBar()->sizeHint().width();
        for (int c = 0; c < Model->columnCount(); ++c)
            width += View->columnWidth(c);
        View->resize(width,
                     View->horizontalHeader()->sizeHint().height() + PageRows * 26 + 2 * View->frameWidth());
        View->show();
        QApplication::setActiveWindow(View.get());
        View->setFocus();
        QApplication::processEvents();
    }
    ~TSqlView() {
        View.reset();
        Model.reset();
        QSqlDatabase::removeDatabase("bench");
    }
    void Query() {
        Model->setQuery(
            QSqlQuery("SELECT CustNo, Company, Addr1, Addr2, City, State, Zip, Country, Phone, FAX, "
                      "TaxRate, Contact, LastInvoiceDate FROM customer ORDER BY CustNo",
                      QSqlDatabase::database("bench")));
    }
    int BottomVisibleRow() const { return View->rowAt(View->viewport()->height() - 1); }
    void Repaint() const {
        QApplication::processEvents();
        benchmark::DoNotOptimize(View->grab());
    }
    std::unique_ptr<QSqlQueryModel> Model;
    std::unique_ptr<QTableView> View;
};

void BM_TableViewNextAtBottomRow(benchmark::State& State) {
    TSqlView v;
    v.View->setCurrentIndex(v.Model->index(v.BottomVisibleRow(), 0));
    v.Repaint();
    if (v.BottomVisibleRow() != PageRows - 1) State.SkipWithError("the view does not show ten rows");
    for (auto _ : State) {
        QTest::keyClick(v.View.get(), Qt::Key_Down);
        v.Repaint();
    }
    if (v.View->currentIndex().row() != v.BottomVisibleRow())
        State.SkipWithError("Down did not keep the current index on the bottom row");
}

void BM_TableViewLast(benchmark::State& State) {
    TSqlView v;
    for (auto _ : State) {
        State.PauseTiming();
        v.Query(); // from the top, nothing fetched past the first rows
        v.View->setCurrentIndex(v.Model->index(0, 0));
        v.Repaint();
        State.ResumeTiming();
        // Ctrl+End goes to the last row the model has fetched: the rows up to the table's end
        // are fetched first, as the view would fetch them while scrolling there.
        while (v.Model->canFetchMore())
            v.Model->fetchMore();
        QTest::keyClick(v.View.get(), Qt::Key_End, Qt::ControlModifier);
        v.Repaint();
    }
    if (v.View->currentIndex().row() != BigCount - 1)
        State.SkipWithError("Ctrl+End did not reach the last row");
}

// The grid's record bar dragged to the middle of the table and back to the top, each with the
// repaint: a page read each way.
void BM_GridScrollToMiddle(benchmark::State& State) {
    TDemo demo(BigTableDir());
    TScrollBar* bar = demo.Grid()->RecordBar();
    const int middle = static_cast<int>(BigCount / 2);
    for (auto _ : State) {
        State.PauseTiming();
        DragThumb(bar, 1);
        demo.Repaint(demo.Grid());
        State.ResumeTiming();
        DragThumb(bar, middle);
        demo.Repaint(demo.Grid());
    }
    if (demo.Engine().RecNo().AsInteger() != middle || bar->Position() != middle)
        State.SkipWithError("the drag did not reach the middle record");
}

// QTableView scrolled to the middle row: the model fetches the rows up to it first, as the view
// fetches them while its scroll bar is dragged there.
void BM_TableViewScrollToMiddle(benchmark::State& State) {
    TSqlView v;
    const int middle = static_cast<int>(BigCount / 2) - 1;
    for (auto _ : State) {
        State.PauseTiming();
        v.Query(); // from the top, nothing fetched past the first rows
        v.Repaint();
        State.ResumeTiming();
        while (v.Model->rowCount() <= middle && v.Model->canFetchMore())
            v.Model->fetchMore();
        QApplication::processEvents(); // the view takes the rows in
        v.View->scrollTo(v.Model->index(middle, 0), QAbstractItemView::PositionAtTop);
        v.Repaint();
    }
    const QRect shown = v.View->visualRect(v.Model->index(middle, 0));
    if (!shown.isValid() || !v.View->viewport()->rect().intersects(shown))
        State.SkipWithError(
            ("the view does not show the middle row; its top row is " + std::to_string(v.View->rowAt(0)))
                .c_str());
}

// The 2,000 records "Add Datas" copies, as the CSV file it reads.
fs::path AddDatasSource() {
    fs::path file = CacheDir / "adddatas" / "customers.csv";
    if (fs::exists(file)) return file;
    fs::create_directories(file.parent_path());
    std::ofstream out(file.string() + ".new", std::ios::binary);
    const auto& names = FieldNames();
    for (size_t i = 0; i < names.size(); ++i)
        out << (i ? "," : "") << names[i];
    out << "\r\n";
    for (int64_t key = 1; key <= AddCount; ++key) {
        auto values = SampleRecord(key);
        for (size_t i = 0; i < values.size(); ++i)
            out << (i ? "," : "") << values[i];
        out << "\r\n";
    }
    out.close();
    fs::rename(file.string() + ".new", file);
    return file;
}

// An empty table in a folder of its own, as a fresh demo starts.
fs::path EmptyTable(const char* Name) {
    fs::path dir = CacheDir / Name;
    fs::remove_all(dir);
    SchemaIn(dir);
    return dir;
}

void BM_DemoAddDatas(benchmark::State& State) {
    fs::path source = AddDatasSource();
    RegisterAlias("DBDEMOS", source.parent_path().string());
    for (auto _ : State) {
        State.PauseTiming();
        auto demo = std::make_unique<TDemo>(EmptyTable("adddatas-demo"));
        demo->Form->Table1->SetTableName(source.filename().string());
        sync(); // earlier writes must not slow this run's syncs
        State.ResumeTiming();
        Click(demo->Form->Button1);
        demo->Repaint(demo->Form);
        State.PauseTiming();
        if (demo->Engine().RecordCount().AsInteger() != AddCount)
            State.SkipWithError("not every row was added");
        demo.reset();
        State.ResumeTiming();
    }
    State.SetItemsProcessed(State.iterations() * AddCount);
}

void BM_EngineAddSeries(benchmark::State& State) {
    std::vector<std::vector<String>> rows;
    for (int64_t key = 1; key <= AddCount; ++key)
        rows.push_back(SampleRecord(key));
    std::vector<Variant> names(FieldNames().begin(), FieldNames().end());
    for (auto _ : State) {
        State.PauseTiming();
        IFileDataSetPtr e = OpenEngine(SchemaIn(EmptyTable("adddatas-engine")));
        sync();
        State.ResumeTiming();
        for (const auto& values : rows) {
            e.Append();
            for (size_t i = 0; i < names.size(); ++i)
                e.SetFieldValue(names[i], values[i]);
            e.Post();
        }
        State.PauseTiming();
        if (e.RecordCount().AsInteger() != AddCount) State.SkipWithError("not every record was added");
        e.Close();
        State.ResumeTiming();
    }
    State.SetItemsProcessed(State.iterations() * AddCount);
}
} // namespace

// What the live refresh costs a form that browses while nobody else writes: one look (is it
// allowed now, the engine asked whether changes wait, the file's data version read), made a few
// times a second; "share" is the part of one core that LookInterval's looks take.
void BM_LiveRefreshLook(benchmark::State& State) {
    const fs::path dir = CacheDir / "live-refresh-look";
    fs::remove_all(dir);
    {
        IFileDataSetPtr e = OpenEngine(SchemaIn(dir));
        const std::vector<String>& names = FieldNames();
        for (int64_t key = 1; key <= 100; ++key) {
            const std::vector<String> values = SampleRecord(key);
            e.Append();
            for (size_t f = 0; f < names.size(); ++f)
                e.SetFieldValue(names[f], values[f]);
            e.Post();
        }
    }
    TDemo demo(dir);
    TZarnLiveRefresh look(demo.Form->TbMain);
    for (auto _ : State)
        if (look.Look()) State.SkipWithError("a look took changes in, though nobody wrote");
    State.counters["share"] =
        benchmark::Counter(static_cast<double>(State.iterations()) * TZarnLiveRefresh::LookInterval / 1000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_LiveRefreshLook)->Unit(benchmark::kNanosecond)->UseRealTime();
BENCHMARK(BM_GridNextAtBottomRow)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TableViewNextAtBottomRow)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GridLast)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_TableViewLast)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GridScrollToMiddle)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_TableViewScrollToMiddle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GridClickRow)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Posting waits for the disk: rounds taken alternately, median kept.
BENCHMARK(BM_DemoAddDatas)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_EngineAddSeries)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
