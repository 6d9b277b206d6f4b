// What the desktops of the load program did, as their logs tell it, and the proof against the
// table they leave: every acknowledged write is there unless a later acknowledged write or
// delete of that record may have replaced it; no stored value that nobody wrote; no record lost
// or doubled; every refusal in the engine's own words; no stale read: a page read never shows a
// value that a write acknowledged before the read began had replaced or deleted.
//
// Every write stores a value of its own (the same in two fields), so a stored value names the
// write that put it there. Writes change no key: a key names one record at a time. Times are
// CLOCK_MONOTONIC, one clock for every process of the machine: of two writes, the one that began
// after the other was acknowledged is the later one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct TLoadEvent {
    enum class TKind { Insert, Edit, Delete, Move, Page, Filter, Pending };
    TKind Kind = TKind::Page;
    bool Failed = false; // the engine refused (Message says why)
    int Process = 0;
    std::string Key, Value;
    int64_t Start = 0, End = 0; // nanoseconds
    std::string Message;

    bool IsWrite() const { return Kind == TKind::Insert || Kind == TKind::Edit || Kind == TKind::Delete; }
};

const char* KindName(TLoadEvent::TKind Kind);
// One line of a log (tab-separated, without its line end) and back.
std::string FormatEvent(const TLoadEvent& E);
std::optional<TLoadEvent> ParseEvent(const std::string& Line);

// What a failed event's message says in the engine's words: "key taken", "changed by another",
// "deleted by another", "busy", "outcome unknown", "stored, then failed", "connection lost",
// "server away" (the action found the connection lost and the server not back: it sent nothing);
// empty when the message is none of the engine's.
std::string RefusalKind(const TLoadEvent& E);

// The records a page read showed, as its log keeps them in its value ("key=company;" each).
std::vector<std::pair<std::string, std::string>> ShownRecords(const TLoadEvent& Page);

// What a write left behind as far as the data go: it stored, it may have, or it did not.
enum class TWriteEffect { Done, Maybe, None };
TWriteEffect EffectOf(const TLoadEvent& E);

struct TStoredRow {
    std::string Key, Company, Contact;
};

// Every fault found, each a sentence; empty when the logs and the table agree.
std::vector<std::string> CheckLoad(const std::vector<TLoadEvent>& Events,
                                   const std::vector<TStoredRow>& Table);
