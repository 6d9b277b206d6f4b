// Storage files another program damaged: random bytes, or a sound file with bytes changed or
// cut off. The engine refuses such a file unchanged or serves it without harm, and the check
// reports a fault whenever the engine could not open or read it.
//
// Input: the first byte chooses the form. Even: the rest is the file. Odd: the rest changes a
// sound file of the demo's table, three bytes per change (a 16-bit offset, a byte); with bit 1
// set, the first two bytes after it cut the file to that length first.
#include "FuzzSupport.h"
#include "IFileDataSet.h"
#include "StorageCheck.h"

namespace {

const String SchemaFile = fuzz::File("customer.SFD");

void RemoveStorage(const String& File) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(File + suffix);
}

// A sound file of the customer table with a few records, as the engine wrote it.
String SoundFile(const TSchema& Schema) {
    RemoveStorage(Schema.StorageFile);
    {
        IFileDataSetPtr e = CoFileDataSet::Create();
        e.SetSchemaFileName(SchemaFile);
        e.Open();
        const char* companies[] = {"Kauai Dive Shoppe", "Unisco", "過濾客戶", "", "Sight Diver"};
        for (int i = 0; i < 5; ++i) {
            e.Append();
            e.SetFieldValue("CustNo", Variant(int64_t(1221 + 10 * i)));
            e.SetFieldValue("Company", companies[i]);
            e.SetFieldValue("TaxRate", i % 2 ? "8.5" : "");
            e.SetFieldValue("LastInvoiceDate", "1995-02-0" + std::to_string(i + 1));
            e.Post();
        }
        e.GotoRecord(Variant(int64_t(2)));
        e.Delete();
        e.Close();
    }
    String bytes = fuzz::ReadFile(Schema.StorageFile);
    fuzz::Require(bytes.size() > 1024 && !std::filesystem::exists(Schema.StorageFile + "-wal"),
                  "the sound file is not whole");
    return bytes;
}

struct TSetup {
    TSchema Schema;
    String Sound;
    TSetup() {
        fuzz::WriteFile(SchemaFile, fuzz::ReadFile(ZARN_EXAMPLES_DIR "/customer.SFD"));
        Schema = LoadSchema(SchemaFile);
        CoInitialize();
        Sound = SoundFile(Schema);
    }
};

String FileFrom(const TSetup& Setup, const uint8_t* Data, size_t Size) {
    if (Size == 0) return String();
    uint8_t form = Data[0];
    ++Data, --Size;
    if (!(form & 1)) return String(reinterpret_cast<const char*>(Data), Size);
    String file = Setup.Sound;
    if ((form & 2) && Size >= 2) {
        file.resize(std::min<size_t>(file.size(), size_t(Data[0]) << 8 | Data[1]));
        Data += 2, Size -= 2;
    }
    for (; Size >= 3 && !file.empty(); Data += 3, Size -= 3)
        file[(size_t(Data[0]) << 8 | Data[1]) % file.size()] = static_cast<char>(Data[2]);
    return file;
}

// Reads every record of the view; false when the engine refused a step.
bool ReadsWhole(const IFileDataSetPtr& E, int64_t& Count) {
    Variant n;
    if (FAILED(E->RecordCount(&n))) return false;
    Count = n.AsInteger();
    Variant fields;
    if (FAILED(E->FieldCount(&fields))) return false;
    for (int64_t r = 1; r <= Count; ++r) {
        if (FAILED(E->GotoRecord(Variant(r)))) return false;
        for (int64_t f = 0; f < fields.AsInteger(); ++f) {
            Variant name, value;
            if (FAILED(E->FieldName(Variant(f), &name)) || FAILED(E->GetFieldValue(name, &value))) return false;
        }
    }
    return true;
}

// Where After first differs from Before, for a message.
String Difference(const String& Before, const String& After) {
    size_t at = 0;
    while (at < Before.size() && at < After.size() && Before[at] == After[at])
        ++at;
    return "the file had " + std::to_string(Before.size()) + " bytes, has " + std::to_string(After.size()) +
           ", first difference at byte " + std::to_string(at);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const TSetup setup;
    const String& storage = setup.Schema.StorageFile;
    RemoveStorage(storage);
    String bytes = FileFrom(setup, Data, Size);
    fuzz::WriteFile(storage, bytes);
    if (const char* dump = std::getenv("ZARN_FUZZ_DUMP")) fuzz::WriteFile(dump, bytes); // to look at by hand

    TStorageReport report = CheckStorage(setup.Schema);
    String after = fuzz::ReadFile(storage);
    fuzz::Require(after == bytes, "the check changed the file: " + Difference(bytes, after));

    IFileDataSetPtr e = CoFileDataSet::Create();
    e.SetSchemaFileName(SchemaFile);
    Variant opened;
    if (FAILED(e->Open(&opened))) {
        fuzz::Require(!report.Faults.empty(), "the engine refused a file the check calls sound");
        String now = fuzz::ReadFile(storage);
        fuzz::Require(!std::filesystem::exists(storage) || now == bytes,
                      "a refused file was changed (" + TakeErrorInfo() + "): " + Difference(bytes, now));
        return 0;
    }
    int64_t count = 0;
    bool whole = ReadsWhole(e, count);
    if (report.Faults.empty()) {
        fuzz::Require(whole, "the engine could not read a file the check calls sound");
        fuzz::Require(count == report.Records, "the engine and the check count different records");
    }
    // Writing into what it serves: each step may be refused, none may do harm.
    if (SUCCEEDED(e->Append())) {
        e->SetFieldValue(Variant("CustNo"), Variant(int64_t(9999)));
        e->SetFieldValue(Variant("Company"), Variant("new"));
        Variant posted;
        if (FAILED(e->Post(&posted))) e->Cancel();
    }
    if (SUCCEEDED(e->GotoRecord(Variant(int64_t(1)))) && SUCCEEDED(e->Edit())) {
        e->SetFieldValue(Variant("City"), Variant("Taipei"));
        Variant posted;
        if (FAILED(e->Post(&posted))) e->Cancel();
    }
    e->Last();
    e->Delete();
    ReadsWhole(e, count);
    e->Close();
    return 0;
}
