// A second program on the same table, for the tests that need two processes. It reports
// through its standard output, one line per finished step, and never sleeps.
//   fileengine_helper post-loop SCHEMA FIRSTKEY   posts records FIRSTKEY, FIRSTKEY+1, ... and
//                                                 prints each key after its Post returned
//   fileengine_helper post-count SCHEMA FIRSTKEY COUNT  posts COUNT records from FIRSTKEY on as
//                                                 fast as it can, goes on after a refusal, and
//                                                 prints "failed KEY: message" for each refusal,
//                                                 then "posted N" with the number stored
//   fileengine_helper set SCHEMA KEY FIELD VALUE  changes one field of one record
//   fileengine_helper delete SCHEMA KEY           deletes one record
//   fileengine_helper append SCHEMA KEY COMPANY   adds one record
//   fileengine_helper empty SCHEMA                deletes every record
//   fileengine_helper contend SCHEMA ID ROUNDS    with others on the same table: each round adds
//                                                 1 to the TaxRate of record (round % 5) + 1 and
//                                                 tries to add record 1000 + round; prints "ok",
//                                                 "refused" or "duplicate" with the key per try
#include "IFileDataSet.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {
void Say(const std::string& Line) {
    std::string l = Line + "\n";
    if (write(STDOUT_FILENO, l.data(), l.size()) != static_cast<ssize_t>(l.size())) _exit(3);
}

IFileDataSetPtr OpenOn(const char* Schema, const char* Key) {
    CoInitialize();
    IFileDataSetPtr e = CoFileDataSet::Create();
    e.SetSchemaFileName(Schema);
    e.Open();
    if (Key) {
        e.AddFilterCommand(std::string("key,CustNo,1,20,=,") + Key + ",");
        e.SetFiltered(true);
        if (e.RecordCount() != 1) throw Exception(std::string("no record ") + Key);
    }
    return e;
}
} // namespace

int main(int argc, char** argv) {
    try {
        std::string cmd = argc > 1 ? argv[1] : "";
        if (cmd == "post-loop" && argc == 4) {
            IFileDataSetPtr e = OpenOn(argv[2], nullptr);
            for (int64_t key = std::stoll(argv[3]); key < std::stoll(argv[3]) + 1000000; ++key) {
                e.Append();
                e.SetFieldValue("CustNo", Variant(key));
                e.SetFieldValue("Company", "posted by the helper");
                e.Post();
                Say(std::to_string(key));
            }
            return 0;
        }
        if (cmd == "post-count" && argc == 5) {
            IFileDataSetPtr e = OpenOn(argv[2], nullptr);
            const int64_t first = std::stoll(argv[3]), count = std::stoll(argv[4]);
            int64_t posted = 0;
            for (int64_t key = first; key < first + count; ++key) {
                try {
                    e.Append();
                    e.SetFieldValue("CustNo", Variant(key));
                    e.SetFieldValue("Company", "posted by the helper");
                    e.Post();
                    ++posted;
                } catch (const std::exception& x) {
                    e.Cancel();
                    Say("failed " + std::to_string(key) + ": " + x.what());
                }
            }
            Say("posted " + std::to_string(posted));
            return 0;
        }
        if (cmd == "set" && argc == 6) {
            IFileDataSetPtr e = OpenOn(argv[2], argv[3]);
            e.Edit();
            e.SetFieldValue(argv[4], argv[5]);
            e.Post();
            Say("done");
            return 0;
        }
        if (cmd == "delete" && argc == 4) {
            IFileDataSetPtr e = OpenOn(argv[2], argv[3]);
            e.Delete();
            Say("done");
            return 0;
        }
        if (cmd == "append" && argc == 5) {
            IFileDataSetPtr e = OpenOn(argv[2], nullptr);
            e.Append();
            e.SetFieldValue("CustNo", argv[3]);
            e.SetFieldValue("Company", argv[4]);
            e.Post();
            Say("done");
            return 0;
        }
        if (cmd == "empty" && argc == 3) {
            IFileDataSetPtr e = OpenOn(argv[2], nullptr);
            while (e.RecordCount() != 0)
                e.Delete();
            Say("done");
            return 0;
        }
        if (cmd == "contend" && argc == 5) {
            IFileDataSetPtr e = OpenOn(argv[2], nullptr);
            std::string id = argv[3];
            for (int round = 0; round < std::stoi(argv[4]); ++round) {
                e.ProcessPending();
                int64_t key = round % 5 + 1;
                e.GotoRecord(Variant(key)); // records 1..5 come first in key order
                try {
                    e.Edit();
                    int64_t count = std::stoll(e.GetFieldValue("TaxRate").AsString());
                    e.SetFieldValue("TaxRate", Variant(count + 1));
                    e.Post();
                    Say("ok " + std::to_string(key));
                } catch (const std::exception& x) {
                    e.Cancel();
                    // Only the refusal of the contract is a refusal; anything else ends the run.
                    if (std::string(x.what()).find("another user changed this record") == std::string::npos)
                        throw;
                    Say("refused " + std::to_string(key));
                }
                std::string added = std::to_string(1000 + round);
                try {
                    e.Append();
                    e.SetFieldValue("CustNo", added);
                    e.SetFieldValue("Company", "added by " + id);
                    e.Post();
                    Say("ok " + added);
                } catch (const std::exception& x) {
                    e.Cancel();
                    if (std::string(x.what()).find("is already used by another record") == std::string::npos)
                        throw;
                    Say("duplicate " + added);
                }
            }
            return 0;
        }
        std::fprintf(stderr,
                     "usage: fileengine_helper post-loop|post-count|set|delete|append|empty|contend SCHEMA ...\n");
        return 2;
    } catch (const std::exception& x) {
        std::fprintf(stderr, "fileengine_helper: %s\n", x.what());
        return 1;
    }
}
