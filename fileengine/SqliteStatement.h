// SQLite statements as the file storage and its scans use them: a prepared statement finalised
// with its owner, the wait for a lock another program holds, and values bound by their field's
// type.
#pragma once

#include "Storage.h"

#include <array>
#include <charconv>
#include <chrono>
#include <functional>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

// How a statement waits for a lock that another program holds (SQLite's busy handler on one
// connection). It gives up only when the lock is held too long: when no other program committed
// anything for TooLong. A commit that waits for a busy disk keeps the write lock for a second or
// two, and the writers waiting for it take it in turn, in no set order; a writer behind several
// of them waits its turn however long that takes, up to Longest in all.
class TLockWait {
public:
    static constexpr std::chrono::milliseconds TooLong{5000};
    static constexpr std::chrono::milliseconds Longest{60000};

    TLockWait() = default;
    TLockWait(const TLockWait&) = delete;
    TLockWait& operator=(const TLockWait&) = delete;

    // Becomes Db's busy handler.
    void Attach(sqlite3* Db);
    // The clock the waits are measured by; a test may give its own.
    std::function<std::chrono::steady_clock::time_point()> Clock = std::chrono::steady_clock::now;

private:
    static int Handler(void* Wait, int Tries);
    // Whether to try again, at the Tries-th call of a wait (0 at its first), with the table's
    // data version as the connection found it at its last try.
    bool TryAgain(int Tries, unsigned DataVersion);

    sqlite3* FDb = nullptr;
    std::chrono::steady_clock::time_point FBegan, FLastCommit;
    unsigned FDataVersion = 0;
};

// A prepared statement, finalised with its owner.
class TStatement {
public:
    TStatement() = default;
    TStatement(sqlite3* Db, const String& Sql);
    TStatement(TStatement&& O) noexcept;
    TStatement& operator=(TStatement&& O) noexcept;
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;
    ~TStatement();

    TStatement& Bind(int Index, int64_t Value);
    TStatement& Bind(int Index, const String& Value);
    TStatement& BindNull(int Index);
    // A pointer that only a function of this program that asks for Type can read.
    TStatement& BindPointer(int Index, void* Pointer, const char* Type);
    // True while a row is there; a failure raises EEngineError.
    bool Step();
    void Reset();
    int64_t Int(int Col) const;
    std::string_view Text(int Col) const; // empty for NULL
    bool IsNull(int Col) const;
    bool IsInteger(int Col) const;
    // The column's value, read with sqlite3_value_*: one look-up of the column for all of them.
    sqlite3_value* Value(int Col) const;
    bool Prepared() const { return FStmt != nullptr; }

private:
    sqlite3* FDb = nullptr;
    sqlite3_stmt* FStmt = nullptr;
};

// Whole numbers are written out as SQLite would write them.
inline std::string_view WholeText(int64_t Number, std::array<char, 24>& Room) {
    char* end = std::to_chars(Room.data(), Room.data() + Room.size(), Number).ptr;
    return {Room.data(), static_cast<size_t>(end - Room.data())};
}

// Binds a field's value at At: an empty text as NULL, a whole number of a whole-number field as
// an integer, anything else as text.
void BindFieldValue(TStatement& S, int At, const TFieldDef& Field, const String& Value);
